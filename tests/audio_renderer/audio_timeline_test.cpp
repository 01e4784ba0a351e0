#include "filters/audio_renderer/audio_timeline.h"

#include <gtest/gtest.h>

#include <optional>

namespace tessaro::audio {
namespace {

constexpr REFERENCE_TIME kMs = kUnitsPerMs;
constexpr REFERENCE_TIME kSecond = kUnitsPerSecond;
// 48 kHz stereo float: 48 frames of 8 bytes in a millisecond.
constexpr uint32_t kRate = 48000;
constexpr uint32_t kFrame = 8;

size_t Bytes(REFERENCE_TIME t) {
  return static_cast<size_t>(t / kMs) * 48 * kFrame;
}

// Writes what `place` asks for of a sample of `length` bytes.
void Apply(AudioTimeline& timeline, const AudioTimeline::Placement& place, size_t length) {
  if (place.drop) return;
  timeline.Wrote(place.silence);
  timeline.Wrote(length - place.skip);
}

TEST(AudioTimeline, TheFirstSampleAnchorsWhereItWillBeHeard) {
  struct Case {
    const char* name;
    std::optional<REFERENCE_TIME> start;
    std::optional<REFERENCE_TIME> heardAt;  // none while not running
    REFERENCE_TIME silence;
    REFERENCE_TIME skip;
    bool drop;
    REFERENCE_TIME end;  // written end once placed and written
  };
  const REFERENCE_TIME t = 5 * kSecond;
  const Case cases[] = {
      {"no time stamp", std::nullopt, t, 0, 0, false, 20 * kMs},
      {"paused: at its own time", t, std::nullopt, 0, 0, false, t + 20 * kMs},
      {"on time", t, t, 0, 0, false, t + 20 * kMs},
      {"early within the tolerance", t + 15 * kMs, t, 0, 0, false, t + 35 * kMs},
      {"early: silence until its time", t + 50 * kMs, t, 50 * kMs, 0, false, t + 70 * kMs},
      {"early by the fill limit", t + kSecond, t, kSecond, 0, false, t + kSecond + 20 * kMs},
      {"early beyond the fill limit: a new start", t + 2 * kSecond, t, 0, 0, false,
       t + 2 * kSecond + 20 * kMs},
      {"partly past: its past is cut", t - 5 * kMs, t, 0, 5 * kMs, false, t + 15 * kMs},
      {"wholly past: dropped", t - 30 * kMs, t, 0, 30 * kMs, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioTimeline timeline;
    timeline.SetFormat(kRate, kFrame);
    auto place = timeline.Anchor(c.start ? &*c.start : nullptr, Bytes(20 * kMs),
                                 c.heardAt ? &*c.heardAt : nullptr);
    EXPECT_EQ(place.silence, Bytes(c.silence));
    EXPECT_EQ(place.skip, Bytes(c.skip));
    EXPECT_EQ(place.drop, c.drop);
    EXPECT_EQ(timeline.Anchored(), !c.drop);
    Apply(timeline, place, Bytes(20 * kMs));
    if (!c.drop) {
      EXPECT_EQ(timeline.WrittenEnd(), c.end);
    }
  }
}

TEST(AudioTimeline, LaterSamplesFillGapsTrimOverlapsAndFollowJumps) {
  struct Case {
    const char* name;
    REFERENCE_TIME start;  // after 100 ms written from 1 s
    REFERENCE_TIME length;
    REFERENCE_TIME silence;
    REFERENCE_TIME skip;
    bool drop;
    REFERENCE_TIME end;
  };
  const REFERENCE_TIME t = kSecond, next = t + 100 * kMs;
  const Case cases[] = {
      {"contiguous", next, 50 * kMs, 0, 0, false, next + 50 * kMs},
      {"late stamp within the tolerance", next + 15 * kMs, 50 * kMs, 0, 0, false, next + 50 * kMs},
      {"early stamp within the tolerance", next - 15 * kMs, 50 * kMs, 0, 0, false, next + 50 * kMs},
      {"gap filled", next + 40 * kMs, 50 * kMs, 40 * kMs, 0, false, next + 90 * kMs},
      {"gap of the fill limit filled", next + kSecond, 50 * kMs, kSecond, 0, false,
       next + kSecond + 50 * kMs},
      {"discontinuity: the time line jumps", next + 5 * kSecond, 50 * kMs, 0, 0, false,
       next + 5 * kSecond + 50 * kMs},
      {"overlap trimmed", next - 30 * kMs, 50 * kMs, 0, 30 * kMs, false, next + 20 * kMs},
      {"wholly overlapped: dropped", next - 60 * kMs, 50 * kMs, 0, 60 * kMs, true, next},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioTimeline timeline;
    timeline.SetFormat(kRate, kFrame);
    Apply(timeline, timeline.Anchor(&t, Bytes(100 * kMs), nullptr), Bytes(100 * kMs));
    ASSERT_EQ(timeline.WrittenEnd(), next);
    auto place = timeline.Continue(c.start, Bytes(c.length));
    EXPECT_EQ(place.silence, Bytes(c.silence));
    EXPECT_EQ(place.skip, Bytes(c.skip));
    EXPECT_EQ(place.drop, c.drop);
    Apply(timeline, place, Bytes(c.length));
    EXPECT_EQ(timeline.WrittenEnd(), c.end);
  }
}

TEST(AudioTimeline, RoundsToWholeFramesWithoutDrift) {
  AudioTimeline timeline;
  timeline.SetFormat(44100, 4);
  EXPECT_EQ(timeline.TimeToBytes(kMs), 44u * 4);                      // 44.1 frames
  EXPECT_EQ(timeline.BytesToTime(44 * 4 + 3), 44 * kSecond / 44100);  // a partial frame is none
  // One frame at a time is 226.76 units each; the written end comes from the total, so a
  // second of single frames ends exactly a second after the anchor.
  REFERENCE_TIME t = 3 * kSecond;
  timeline.Anchor(&t, 4, nullptr);
  for (int i = 0; i < 44100; ++i) timeline.Wrote(4);
  EXPECT_EQ(timeline.WrittenEnd(), t + kSecond);
  // A new format forgets the anchor.
  timeline.SetFormat(kRate, kFrame);
  EXPECT_FALSE(timeline.Anchored());
}

TEST(AudioTimeline, PlayedPositionAndLateness) {
  AudioTimeline timeline;
  timeline.SetFormat(kRate, kFrame);
  EXPECT_FALSE(timeline.Played(0));
  EXPECT_FALSE(timeline.Lagging(10 * kSecond, 0));
  const REFERENCE_TIME t = kSecond;
  timeline.Anchor(&t, Bytes(200 * kMs), nullptr);
  timeline.Wrote(Bytes(200 * kMs));
  // The server holds the last 150 ms: 50 ms have been heard.
  EXPECT_EQ(timeline.Played(150 * kMs), t + 50 * kMs);
  // It holds more than was written since the anchor: older audio is still playing.
  EXPECT_FALSE(timeline.Played(250 * kMs));

  // 100 ms queued: what is written now is heard at 1.1 s of stream time.
  struct Case {
    REFERENCE_TIME now;
    bool lagging;
  };
  for (Case c : {Case{t + 150 * kMs, false}, Case{t + 200 * kMs, false}, Case{t + 201 * kMs, true},
                 Case{t, false}}) {
    EXPECT_EQ(timeline.Lagging(c.now, 100 * kMs), c.lagging) << c.now;
  }
  timeline.Reset();
  EXPECT_FALSE(timeline.Lagging(t + 10 * kSecond, 100 * kMs));

  EXPECT_FALSE(AudioTimeline::TooLate(t - 100 * kMs, t));
  EXPECT_TRUE(AudioTimeline::TooLate(t - 100 * kMs - 1, t));
  EXPECT_FALSE(AudioTimeline::TooLate(t + 20 * kMs, t));
}

}  // namespace
}  // namespace tessaro::audio

// The splitter and decoder modules in real graphs, loaded from Filters/ as the player loads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "filters/lav_settings.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/load_filter.h"
#include "support/fixtures.h"
#include "support/null_renderers.h"
#include "support/playback.h"

namespace tessaro::filters {
namespace {

using namespace tessaro::dshow;
using testing::Fixture;
using testing::ProbedVideoFrames;
using testing::kGuardScale;
using testing::Load;
using testing::NullRenderer;
using testing::Pin;
using testing::Playback;

// Each fixture plays from load to end with default settings. IMediaSeeking reports duration in 100
// ns units, so dividing by 1e7 gives seconds: 20'000'000 becomes 2.0, and anything within 0.1 s of
// the expected length passes.
TEST(LavFilters, GoodFixturesPlayToTheEnd) {
  // `frames` is the exact video frame count expected, 0 for the audio-only files; `audio` turns on
  // the check of the sound renderer; `seconds` is both the container duration and the length of
  // sound expected.
  struct Case {
    const char* name;
    int frames;
    bool audio;
    double seconds;
  } cases[] = {
      {"h264_aac.mkv", 50, true, 2.0}, {"h264_aac.mp4", 50, true, 2.0},
      {"hevc.mkv", 50, false, 2.0},    {"vp9_opus.webm", 50, true, 2.0},
      {"mpeg2.ts", 50, true, 2.0},     {"tone.mp3", 0, true, 2.0},
      {"tone.flac", 0, true, 2.0},     {"nonsquare.avi", 25, false, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Playback p(Fixture(c.name));
    ASSERT_EQ(p.loadResult, S_OK);
    int64_t duration = 0;
    ASSERT_EQ(p.graph.As<IMediaSeeking>()->GetDuration(&duration), S_OK);
    EXPECT_NEAR(duration / 1e7, c.seconds, 0.1);
    ASSERT_TRUE(p.PlayToEnd());
    EXPECT_EQ(p.videoOut->Count(), c.frames);
    EXPECT_TRUE(p.videoOut->Monotonic());
    if (c.audio) {
      AM_MEDIA_TYPE mt = p.audioOut->Type();
      const auto* wfx = mt.FormatAs<WAVEFORMATEX>();
      ASSERT_TRUE(wfx);
      // Bytes divided by nBlockAlign gives sample frames, and dividing that by nSamplesPerSec
      // gives seconds. For example, 352'800 bytes of 16-bit stereo at 44100 Hz is 352'800 / 4 /
      // 44100 = 2.0 s, and the tolerance here is tighter than for the duration.
      double seconds =
          static_cast<double>(p.audioOut->Bytes()) / wfx->nBlockAlign / wfx->nSamplesPerSec;
      EXPECT_NEAR(seconds, c.seconds, 0.05);
      // Buffers follow each other without gaps or overlaps.
      auto starts = p.audioOut->Starts();
      EXPECT_TRUE(p.audioOut->Monotonic());
      // At least three buffers are required so that the ordering check above compares more than
      // one pair; the first buffer must start at zero.
      ASSERT_GT(starts.size(), 2u);
      EXPECT_NEAR(starts.front() / 1e7, 0.0, 0.05);
    }
  }
}

// Pictures that change size and sound that changes rate and channels where two parts of a
// stream meet (each part 2 s, the second from 2.08 s on): the decoders announce the new type, get
// buffers for it, and decode every frame.
TEST(LavFilters, FormatChangesMidStreamDecodeEveryFrame) {
  // The expected values describe the last media type the renderer saw, which after a mid-stream
  // change is the second part's.
  struct Case {
    const char* name;
    int32_t height, rate, channels;  // of the second part; 0 where the file has no such stream
    int32_t aspectX, aspectY;        // the second part's picture aspect; 0 where not checked
  } cases[] = {
      {"size_up.ts", 720, 0, 0, 0, 0},
      {"size_down.ts", 240, 0, 0, 0, 0},
      {"size_up.mkv", 720, 0, 0, 16, 9},
      {"size_down.mkv", 240, 0, 0, 4, 3},
      {"aspect_change.mkv", 240, 0, 0, 16, 9},
      {"pixfmt_change.mkv", 240, 0, 0, 4, 3},
      {"rate_change_mp2.mkv", 0, 48000, 1, 0, 0},
      {"rate_change_aac.ts", 0, 44100, 2, 0, 0},
  };
  // Frames stamped at or after 2 s are counted as the second part; the test expects exactly 50 of
  // them, so a frame lost or duplicated near the join shows up here as well as in the total.
  constexpr REFERENCE_TIME kJoin = 2 * kUnitsPerSecond;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = Fixture(c.name);
    Playback p(file);
    ASSERT_EQ(p.loadResult, S_OK);
    // Eight files decode through a format change, so the play-to-end timeout is raised and scaled
    // for slower builds.
    ASSERT_TRUE(p.PlayToEnd(10'000 * kGuardScale));
    if (c.height) {
      const auto starts = p.videoOut->Starts();
      // The total comes from probing the file rather than from a fixed number, because the first
      // part's frame count differs between fixtures.
      EXPECT_EQ(p.videoOut->Count(), ProbedVideoFrames(file));
      EXPECT_EQ(std::count_if(starts.begin(), starts.end(), [&](auto t) { return t >= kJoin; }),
                50);  // 2 s at 25 frames a second
      EXPECT_TRUE(p.videoOut->Monotonic());
      // Read after playback, the renderer's type is the one announced at the change, so a decoder
      // that kept the old format fails on the height.
      const AM_MEDIA_TYPE type = p.videoOut->Type();
      const auto* vih = type.FormatAs<VIDEOINFOHEADER2>();
      ASSERT_TRUE(vih);
      EXPECT_EQ(vih->bmiHeader.biHeight, c.height);
      if (c.aspectX) {
        EXPECT_EQ(vih->dwPictAspectRatioX, static_cast<uint32_t>(c.aspectX));
        EXPECT_EQ(vih->dwPictAspectRatioY, static_cast<uint32_t>(c.aspectY));
      }
    }
    if (c.rate) {
      const AM_MEDIA_TYPE type = p.audioOut->Type();
      const auto* wfx = type.FormatAs<WAVEFORMATEX>();
      ASSERT_TRUE(wfx);
      EXPECT_EQ(wfx->nSamplesPerSec, static_cast<uint32_t>(c.rate));
      EXPECT_EQ(wfx->nChannels, c.channels);
      // Both parts in time order, the second to its end.
      auto starts = p.audioOut->Starts();
      ASSERT_GT(starts.size(), 2u);
      EXPECT_TRUE(p.audioOut->Monotonic());
      EXPECT_NEAR(starts.front() / 1e7, 0.0, 0.05);
      // The second part runs from 2.08 s for 2 s, so the last buffer must start near its end;
      // stopping early at the join would fail here.
      EXPECT_NEAR(starts.back() / 1e7, 4.05, 0.05);
    }
  }
}

TEST(LavFilters, NonSquarePixelsGiveThePictureAspect) {
  Playback p(Fixture("nonsquare.avi"));
  ASSERT_EQ(p.loadResult, S_OK);
  AM_MEDIA_TYPE mt = p.videoOut->Type();
  const auto* vih = mt.FormatAs<VIDEOINFOHEADER2>();
  ASSERT_TRUE(vih);
  // 352x288 with 16:11 pixels is a 16:9 picture.
  EXPECT_EQ(vih->dwPictAspectRatioX * 9, vih->dwPictAspectRatioY * 16);
  // The stored width is kept; the shape comes only from the aspect fields, not from a stretched
  // width.
  EXPECT_EQ(vih->bmiHeader.biWidth, 352);
}

// The decoder is given the enabled pixel formats in order, and the renderer ends up with the first
// one it offers.
TEST(LavFilters, OutputFormatsFollowTheEnabledOrder) {
  struct Case {
    std::vector<int32_t> enabled;
    GUID expected;
  } cases[] = {
      {{LAVOutPixFmt_NV12, LAVOutPixFmt_RGB32}, MEDIASUBTYPE_NV12},
      {{LAVOutPixFmt_RGB32, LAVOutPixFmt_NV12}, MEDIASUBTYPE_RGB32},
      {{LAVOutPixFmt_YV12, LAVOutPixFmt_RGB24}, MEDIASUBTYPE_RGB24},  // YV12 is never offered
  };
  for (const auto& c : cases) {
    Playback p(Fixture("video_only.mkv"), c.enabled);
    ASSERT_EQ(p.loadResult, S_OK);
    EXPECT_EQ(p.videoOut->Type().subtype, c.expected);
    // Keeping the first sample's bytes lets the test compare its size with the image size the
    // chosen format declares, catching a buffer laid out for another subtype.
    p.videoOut->KeepFirstSample();
    ASSERT_TRUE(p.PlayToEnd());
    EXPECT_EQ(p.videoOut->Count(), 50);
    AM_MEDIA_TYPE mt = p.videoOut->Type();
    const auto* vih = mt.FormatAs<VIDEOINFOHEADER2>();
    ASSERT_TRUE(vih);
    EXPECT_EQ(p.videoOut->FirstSample().size(), vih->bmiHeader.biSizeImage);
  }
}

TEST(LavFilters, BadInputFailsCleanly) {
  {
    Playback text(Fixture("text.mkv"));
    EXPECT_TRUE(FAILED(text.loadResult));
  }
  {
    Playback missing("/nonexistent/film.mkv");
    EXPECT_TRUE(FAILED(missing.loadResult));
  }
  for (const char* name : {"truncated.mkv", "damaged.mkv"}) {
    SCOPED_TRACE(name);
    Playback p(Fixture(name));
    if (FAILED(p.loadResult)) continue;  // refusing is a clean failure too
    EXPECT_TRUE(p.PlayToEnd());
    // A damaged file may lose frames, but playback must still reach the end and produce no more
    // than 50.
    EXPECT_LE(p.videoOut->Count(), 50);
  }
}

// The third argument makes Russian the preferred audio language, so the Russian track is enabled
// instead of the first.
TEST(LavFilters, StreamSelectionAndPreferredLanguage) {
  Playback p(Fixture("langs.mkv"), {}, "rus");
  ASSERT_EQ(p.loadResult, S_OK);
  auto select = p.splitter.As<IAMStreamSelect>();
  uint32_t count = 0;
  ASSERT_EQ(select->Count(&count), S_OK);
  ASSERT_EQ(count, 5u);  // video, two audio, one subtitle, "No subtitles"
  struct Row {
    uint32_t group;
    bool enabled;
    const char* nameContains;
  } rows[] = {{0, true, "h264"},
              {1, false, "English [eng]"},
              {1, true, "Русский [rus]"},
              {2, true, "subrip"},
              {2, false, "No subtitles"}};
  for (uint32_t i = 0; i < count; ++i) {
    // Group starts at 9, a value no row expects, so an Info call that leaves it unwritten fails
    // the comparison.
    uint32_t flags = 0, group = 9;
    std::string name;
    ASSERT_EQ(select->Info(static_cast<int32_t>(i), nullptr, &flags, nullptr, &group, &name,
                           nullptr, nullptr),
              S_OK);
    EXPECT_EQ(group, rows[i].group) << i;
    EXPECT_EQ((flags & AMSTREAMSELECTINFO_ENABLED) != 0, rows[i].enabled) << i;
    EXPECT_NE(name.find(rows[i].nameContains), std::string::npos) << name;
  }
  // Index 5 is one past the last stream; the splitter answers S_FALSE rather than an error.
  EXPECT_EQ(select->Info(5, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            S_FALSE);

  // The rus track is 44100 Hz; switching to eng while paused mid-file plays on at 48000 Hz.
  auto control = p.graph.As<IMediaControl>();
  ASSERT_TRUE(SUCCEEDED(control->Pause()));
  OAFilterState state = 0;
  // GetState waits up to 5000 ms for the pause to complete, so the audio type read next is the one
  // actually negotiated.
  control->GetState(5000, &state);
  EXPECT_EQ(p.audioOut->Type().FormatAs<WAVEFORMATEX>()->nSamplesPerSec, 44100u);
  // Index 1 is the English row; enabling it switches the audio group from Russian while paused,
  // and the renderer must follow from 44100 to 48000 Hz.
  ASSERT_EQ(select->Enable(1, AMSTREAMSELECTENABLE_ENABLE), S_OK);
  uint32_t flags = 0;
  select->Info(1, nullptr, &flags, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(flags & AMSTREAMSELECTINFO_ENABLED);
  ASSERT_TRUE(p.PlayToEnd());
  EXPECT_EQ(p.audioOut->Type().FormatAs<WAVEFORMATEX>()->nSamplesPerSec, 48000u);
  EXPECT_EQ(p.videoOut->Count(), 50);
}

TEST(LavFilters, KeyFrameSeekStartsAtTheKeyFrame) {
  Playback p(Fixture("h264_aac.mkv"));
  ASSERT_EQ(p.loadResult, S_OK);
  auto control = p.graph.As<IMediaControl>();
  auto seeking = p.graph.As<IMediaSeeking>();
  ASSERT_TRUE(SUCCEEDED(control->Pause()));
  OAFilterState state = 0;
  control->GetState(5000, &state);
  p.videoOut->Clear();
  // Position is 1.3 s in 100 ns units; with ReturnTime the call writes back the key frame actually
  // chosen, expected between 1.0 and 1.03 s.
  int64_t pos = 1300 * kUnitsPerMs, stop = 0;
  ASSERT_EQ(
      seeking->SetPositions(
          &pos, AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame | AM_SEEKING_ReturnTime,
          &stop, AM_SEEKING_NoPositioning),
      S_OK);
  // Key frames every second; positions count from the file's first time stamp, which the
  // audio's encoder delay puts a little before the video.
  EXPECT_GE(pos, kUnitsPerSecond);
  EXPECT_LE(pos, kUnitsPerSecond + 30 * kUnitsPerMs);
  ASSERT_TRUE(p.PlayToEnd());
  EXPECT_EQ(p.videoOut->Count(), 25);  // from 1.0 s to the end at 25 fps
  ASSERT_FALSE(p.videoOut->Starts().empty());
  // Time stamps after a seek count from the new start, so the first frame delivered is stamped 0.
  EXPECT_EQ(p.videoOut->Starts().front(), 0);
}

// Slots the player's call sequences address by number.
template <class M>
int Slot(M method) {
  // A pointer to member function is two words here, a function word and an adjustment. For a
  // virtual member, the first word holds 1 plus the byte offset in the vtable: slot 3 on a 64-bit
  // build is offset 24, stored as 25, and (25 - 1) / 8 gives 3.
  static_assert(sizeof(M) == 2 * sizeof(void*));
  uintptr_t ptr;
  std::memcpy(&ptr, &method, sizeof ptr);
  return static_cast<int>((ptr - 1) / sizeof(void*));  // a virtual member: 1 + vtable offset
}

// Slots count from the vtable's start, so each number includes every virtual method declared
// before it in the interface and its bases; reordering or inserting a method shifts every later
// slot.
TEST(LavFilters, SettingsSlotsMatchTheCallSequences) {
  EXPECT_EQ(Slot(&ILAVFSettings::SetRuntimeConfig), 3);
  EXPECT_EQ(Slot(&ILAVFSettings::SetPreferredLanguages), 5);
  EXPECT_EQ(Slot(&ILAVFSettings::SetSubtitleMode), 9);
  EXPECT_EQ(Slot(&ILAVFSettings::SetMaxQueueMemSize), 32);
  EXPECT_EQ(Slot(&ILAVFSettings::SetTrayIcon), 34);
  EXPECT_EQ(Slot(&ILAVFSettings::SetPreferHighQualityAudioStreams), 36);
  EXPECT_EQ(Slot(&ILAVVideoSettings::SetFormatConfiguration), 5);
  EXPECT_EQ(Slot(&ILAVVideoSettings::SetNumThreads), 6);
  EXPECT_EQ(Slot(&ILAVVideoSettings::SetPixelFormat), 11);
  EXPECT_EQ(Slot(&ILAVVideoSettings::SetHWAccel), 21);
  EXPECT_EQ(Slot(&ILAVVideoSettings::SetHWAccelCodec), 23);
  EXPECT_EQ(Slot(&ILAVVideoSettings::SetHWAccelResolutionFlags), 39);
  EXPECT_EQ(Slot(&ILAVVideoSettings::SetTrayIcon), 44);
  EXPECT_EQ(Slot(&ILAVAudioSettings::SetFormatConfiguration), 7);
  EXPECT_EQ(Slot(&ILAVAudioSettings::SetAutoAVSync), 13);
  EXPECT_EQ(Slot(&ILAVAudioSettings::SetTrayIcon), 36);
}

}  // namespace
}  // namespace tessaro::filters

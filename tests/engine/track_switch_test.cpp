// Switching the audio track in the middle of a file, through the real player: playback goes on
// from the same point with the picture in step and the new track's sound, and ends at the end.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "engine/ds_player.h"
#include "engine/end_watcher.h"
#include "engine/event_pump.h"
#include "engine/player_test_access.h"
#include "support/fixtures.h"
#include "support/pulse_server.h"
#include "support/wait.h"

namespace tessaro {
namespace {

using Access = TPlayerTestAccess;

// The file's first audio track is a 500 Hz tone, the second a 3 kHz one.
constexpr double kFirstTone = 500, kSecondTone = 3000;
constexpr int kFirstTrack = 1, kSecondTrack = 2;  // entries: video, first audio, second audio
constexpr int32_t kSwitchAtMs = 4000, kFileMs = 10'000;

class TrackSwitchTest : public ::testing::TestWithParam<bool> {};

TEST_P(TrackSwitchTest, PlaysOnFromTheSamePointWithTheNewTrack) {
  const bool whilePaused = GetParam();
  testing::PrivateServer server;
  testing::Monitor monitor(server);
  ASSERT_TRUE(monitor.ok());
  QWindow tv;
  tv.resize(320, 240);
  test::EndWatcher owner;
  std::unique_ptr<TDSPlayer> p;
  {
    testing::UsingServer use(server);
    p = std::make_unique<TDSPlayer>(&owner, &tv, TESSARO_FILTERS_DIR, &tv);
  }
  tv.show();
  ASSERT_TRUE(Access::AudioRendererFilter(*p));
  video::TVideoRenderer* r = Access::Renderer(*p);
  // The stream time of the last picture presented.
  std::atomic<dshow::REFERENCE_TIME> shown{-1};
  r->SetFrameObserver([&](const uint8_t*, int32_t, dshow::REFERENCE_TIME start) { shown = start; });

  ASSERT_TRUE(p->OpenFile(testing::Fixture("two_tracks.mkv")));
  ASSERT_EQ(p->StreamsCount, 3);
  p->Play();
  ASSERT_TRUE(test::PumpUntil([&] { return p->GetPosition() >= kSwitchAtMs; },
                              test::WallClockLimit(std::chrono::milliseconds(8000))));
  const size_t beforeSwitch = monitor.Size();
  const auto firstTrack =
      monitor.Samples(beforeSwitch - testing::kMonitorRate / 2, testing::kMonitorRate / 2);
  if (whilePaused) {
    p->Pause();
    test::PumpFor(std::chrono::milliseconds(300));
  }
  const int32_t posBefore = p->GetPosition();
  const int64_t droppedBefore = r->FramesDropped();
  p->SelectStream(kSecondTrack);
  const int32_t posAfter = p->GetPosition();
  if (whilePaused) {
    test::PumpFor(std::chrono::milliseconds(300));
    EXPECT_NEAR(p->GetPosition(), posBefore, 100) << "paused, the position stays";
    p->Play();
  }
  EXPECT_NEAR(posAfter, posBefore, 100);

  // The position then advances with the wall clock, and the pictures shown are those of it.
  QElapsedTimer wall;
  wall.start();
  owner.clock = &wall;
  const int32_t pos0 = p->GetPosition();
  test::PumpFor(std::chrono::milliseconds(2000));
  const int32_t pos1 = p->GetPosition();
  const int64_t elapsed = wall.elapsed();
  EXPECT_NEAR(pos1 - pos0, elapsed, 100);
  EXPECT_NEAR(shown.load() / dshow::kUnitsPerMs, pos1, 150 * test::kSanitizerSlowdown);
  const auto secondTrack =
      monitor.Samples(monitor.Size() - testing::kMonitorRate / 2, testing::kMonitorRate / 2);
  // And back again, while playing.
  const int32_t posBack = p->GetPosition();
  p->SelectStream(kFirstTrack);
  EXPECT_NEAR(p->GetPosition(), posBack, 100);
  test::PumpFor(std::chrono::milliseconds(1000));
  const auto firstAgain =
      monitor.Samples(monitor.Size() - testing::kMonitorRate / 2, testing::kMonitorRate / 2);

  // The file ends where it should: the rest of it takes as long as it lasts.
  ASSERT_TRUE(test::PumpUntil([&] { return owner.ended > 0; },
                              test::WallClockLimit(std::chrono::milliseconds(kFileMs))));
  EXPECT_NEAR(pos0 + owner.endedAtMs, kFileMs, 500);
  test::PumpFor(std::chrono::milliseconds(200));
  EXPECT_EQ(owner.ended.load(), 1);
  EXPECT_LE(r->FramesDropped() - droppedBefore, 2);
  p->Stop();
  r->SetFrameObserver(nullptr);

  // The first track's tone before the switch, the second one's after it.
  ASSERT_EQ(firstTrack.size(), size_t{testing::kMonitorRate / 2});
  ASSERT_EQ(secondTrack.size(), size_t{testing::kMonitorRate / 2});
  ASSERT_EQ(firstAgain.size(), size_t{testing::kMonitorRate / 2});
  EXPECT_GT(testing::Amplitude(firstTrack, kFirstTone), 0.05);
  EXPECT_LT(testing::Amplitude(firstTrack, kSecondTone), 0.01);
  EXPECT_GT(testing::Amplitude(secondTrack, kSecondTone), 0.05);
  EXPECT_LT(testing::Amplitude(secondTrack, kFirstTone), 0.01);
  EXPECT_GT(testing::Amplitude(firstAgain, kFirstTone), 0.05);
  EXPECT_LT(testing::Amplitude(firstAgain, kSecondTone), 0.01);
}

INSTANTIATE_TEST_SUITE_P(WhilePlayingOrPaused, TrackSwitchTest, ::testing::Bool(),
                         [](const auto& param_info) { return param_info.param ? "Paused" : "Playing"; });

}  // namespace
}  // namespace tessaro

// Streams whose format changes in the middle (picture size, sample rate, channels), through the
// real player: every change is negotiated with the filters downstream and playback goes on to
// the end.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWindow>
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

class FormatChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    monitor_ = std::make_unique<testing::Monitor>(server_);
    ASSERT_TRUE(monitor_->ok());
    tv_.resize(320, 240);
    {
      testing::UsingServer use(server_);
      player_ = std::make_unique<TDSPlayer>(&owner_, &tv_, TESSARO_FILTERS_DIR, &tv_);
    }
    tv_.show();
  }
  // Plays the open file to its end; true when the end was reported exactly once.
  bool PlayToTheEnd() {
    player_->Play();
    bool ended = test::PumpUntil([&] { return owner_.ended > 0; },
                                 test::WallClockLimit(std::chrono::milliseconds(10'000)));
    test::PumpUntil([] { return false; }, std::chrono::milliseconds(300));
    return ended && owner_.ended == 1;
  }

  testing::PrivateServer server_;
  std::unique_ptr<testing::Monitor> monitor_;
  test::EndWatcher owner_;
  QWindow tv_;
  std::unique_ptr<TDSPlayer> player_;
};

TEST_F(FormatChangeTest, PictureSizeChangesPlayOnToTheEnd) {
  struct Case {
    const char* name;
    int32_t firstHeight, secondHeight;
  } cases[] = {{"size_up.ts", 240, 720},
               {"size_down.ts", 720, 240},
               {"size_up.mkv", 240, 720},
               {"size_down.mkv", 720, 240}};
  video::TVideoRenderer* r = Access::Renderer(*player_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    owner_.ended = 0;
    const int64_t drawn = r->FramesDrawn();
    ASSERT_TRUE(player_->OpenFile(testing::Fixture(c.name)));
    video::TSize size;
    ASSERT_EQ(r->GetVideoSize(&size), com::S_OK);
    EXPECT_EQ(size.cy, c.firstHeight);
    EXPECT_TRUE(PlayToTheEnd());
    // The renderer took the second part's pictures, and more than one part's worth were shown.
    ASSERT_EQ(r->GetVideoSize(&size), com::S_OK);
    EXPECT_EQ(size.cy, c.secondHeight);
    EXPECT_GT(r->FramesDrawn() - drawn, 50);
    player_->Stop();
  }
}

TEST_F(FormatChangeTest, SampleRateAndChannelChangesPlayBothParts) {
  ASSERT_TRUE(Access::AudioRendererFilter(*player_));
  // Both files: 2 s of 500 Hz, then 2 s of 3 kHz at another rate and channel count.
  for (const char* name : {"rate_change_mp2.mkv", "rate_change_aac.ts"}) {
    SCOPED_TRACE(name);
    owner_.ended = 0;
    const size_t start = monitor_->Size();
    ASSERT_TRUE(player_->OpenFile(testing::Fixture(name)));
    EXPECT_TRUE(PlayToTheEnd());
    // The end is reported once the last sound is handed to the server; let it be heard.
    test::PumpUntil([] { return false; }, std::chrono::milliseconds(1500));
    const auto heard = monitor_->Samples(start, monitor_->Size() - start);
    player_->Stop();
    // Where each tone is loud, in 50 ms blocks: the first part was heard, and the second one
    // for most of its length. (How much of the very start is heard is not this test's concern.)
    const size_t block = testing::kMonitorRate / 20;
    int first = 0, second = 0;
    for (size_t b = 0; b + block <= heard.size(); b += block) {
      std::vector<float> x(heard.begin() + static_cast<ptrdiff_t>(b),
                           heard.begin() + static_cast<ptrdiff_t>(b + block));
      first += testing::Amplitude(x, 500) > 0.05;
      second += testing::Amplitude(x, 3000) > 0.05;
    }
    EXPECT_GE(first, 2) << "blocks of the first part";
    EXPECT_GE(second, 36) << "blocks of the second part";  // of 40
  }
}

}  // namespace
}  // namespace tessaro

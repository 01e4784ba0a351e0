// The desktop's media controls on the real main window: the player driven over a private session
// bus as a desktop would drive it, judged by the player's own clock against the wall clock.
#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QTest>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "support/temp_config.h"
#include "support/wait.h"
#include "system/mpris.h"
#include "system/private_bus.h"
#include "ui/main_window.h"
#include "ui/media_control.h"

namespace tessaro {
namespace {

using std::chrono::milliseconds;

class CountingPlaylist final : public TPlaylistHooks {
 public:
  void Next() override { ++next; }
  void Prev() override { ++prev; }
  int next = 0;
  int prev = 0;
};

class MediaControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.Running()) << "no dbus-daemon";
    TMainWindowOptions o;
    o.filtersPath = TESSARO_FILTERS_DIR;
    o.primaryScreen = [] { return QRect(0, 0, 1920, 1080); };
    o.terminate = [] {};
    TWindowHooks hooks;
    auto playlist = std::make_unique<CountingPlaylist>();
    playlist_ = playlist.get();
    hooks.playlist = std::move(playlist);
    w_ = std::make_unique<TfrmMain>(std::move(o), std::move(hooks));
    ASSERT_FALSE(w_->Failed()) << w_->Player()->ErrorMessage;
    w_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w_.get()));
    media_ = std::make_unique<TMediaControl>(*w_, [this](bool playing) {
      playingChanges_.push_back(playing);
    });
    mpris_ = std::make_unique<MprisService>(*media_, bus_.Connect(QStringLiteral("player")));
    ASSERT_TRUE(mpris_->Registered());
    client_ = bus_.Connect(QStringLiteral("client"));
  }
  void TearDown() override {
    mpris_.reset();
    media_.reset();
    w_.reset();
  }

  QDBusMessage Call(const QString& iface, const QString& member, const QVariantList& args = {}) {
    QDBusMessage msg = QDBusMessage::createMethodCall(
        mpris_->ServiceName(), QStringLiteral("/org/mpris/MediaPlayer2"), iface, member);
    msg.setArguments(args);
    QDBusPendingCall pending = client_.asyncCall(msg, test::LimitMs(5000));
    EXPECT_TRUE(test::Spin([&] { return pending.isFinished(); },
                           test::WallClockLimit(milliseconds(6000))));
    return pending.reply();
  }
  void Player(const char* member) {
    const QDBusMessage reply = Call(QStringLiteral("org.mpris.MediaPlayer2.Player"),
                                    QString::fromLatin1(member));
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  }
  QString Status() {
    const QDBusMessage reply =
        Call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
             {QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("PlaybackStatus")});
    if (reply.arguments().isEmpty()) return {};
    return qvariant_cast<QDBusVariant>(reply.arguments().front()).variant().toString();
  }
  // Whether the player's position moves over a stretch of the wall clock.
  bool Advances() {
    const int32_t before = w_->Player()->GetPosition();
    test::Spin([] { return false; }, milliseconds(400));
    return w_->Player()->GetPosition() - before > 150;
  }
  bool Spin(const std::function<bool()>& done) {
    return test::Spin(done, test::WallClockLimit(milliseconds(10000)));
  }

  testing::TempConfigHome config_;
  test::PrivateBus bus_;
  QDBusConnection client_{QString()};
  CountingPlaylist* playlist_ = nullptr;
  std::unique_ptr<TfrmMain> w_;
  std::unique_ptr<TMediaControl> media_;
  std::unique_ptr<MprisService> mpris_;
  std::vector<bool> playingChanges_;
};

TEST_F(MediaControlTest, PlayPauseOverTheBusTogglesThePlayerAndKeepAwakeFollows) {
  const std::string file = testing::Fixture("h264_aac_8s.mkv").string();
  ASSERT_TRUE(w_->OpenFile(file));
  ASSERT_TRUE(Spin([&] { return w_->windowTitle() == "h264_aac_8s.mkv"; }));
  ASSERT_TRUE(Spin([&] { return Status() == "Playing"; }));
  EXPECT_TRUE(Advances());

  Player("PlayPause");
  EXPECT_TRUE(w_->Player()->State().Has(psPaused));
  EXPECT_EQ(Status(), "Paused");
  EXPECT_FALSE(Advances());

  Player("PlayPause");
  EXPECT_FALSE(w_->Player()->State().Has(psPaused));
  EXPECT_TRUE(Advances());

  Player("Stop");
  EXPECT_EQ(Status(), "Stopped");
  EXPECT_TRUE(Spin([&] { return playingChanges_.size() >= 4; }));
  EXPECT_EQ(playingChanges_, (std::vector<bool>{true, false, true, false}));
}

TEST_F(MediaControlTest, NextAndPreviousGoToThePlaylist) {
  Player("Next");
  Player("Next");
  Player("Previous");
  EXPECT_EQ(playlist_->next, 2);
  EXPECT_EQ(playlist_->prev, 1);
}

}  // namespace
}  // namespace tessaro

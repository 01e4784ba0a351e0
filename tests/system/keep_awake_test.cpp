// The inhibitors against stand-ins for the screen saver and logind on a private bus. The logind
// stand-in hands out the write end of a pipe, as logind does with its inhibitor fd: the lock is
// held exactly as long as the read end sees no hang-up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <chrono>
#include <memory>
#include <set>
#include <vector>

#include "system/keep_awake.h"
#include "system/private_bus.h"

namespace tessaro {
namespace {

using std::chrono::milliseconds;

class FakeInhibitors : public QDBusVirtualObject {
 public:
  bool refuse = false;  // answer every Inhibit with an error
  int inhibitCalls = 0;
  std::set<uint32_t> cookies;  // screen-saver inhibitions not yet released
  std::vector<uint32_t> released;
  struct Lock {
    QStringList args;  // what, who, why, mode
    int readEnd;
  };
  std::vector<Lock> locks;

  ~FakeInhibitors() override {
    for (auto& l : locks) ::close(l.readEnd);
  }
  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
    if (m.member() == u"Inhibit") ++inhibitCalls;
    if (m.member() == u"Inhibit" && refuse) {
      c.send(m.createErrorReply(QDBusError::AccessDenied, QStringLiteral("refused")));
    } else if (m.path() == u"/org/freedesktop/ScreenSaver" && m.member() == u"Inhibit") {
      cookies.insert(nextCookie_);
      c.send(m.createReply(nextCookie_++));
    } else if (m.path() == u"/org/freedesktop/ScreenSaver" && m.member() == u"UnInhibit") {
      const uint32_t cookie = m.arguments().value(0).toUInt();
      released.push_back(cookie);
      cookies.erase(cookie);
      c.send(m.createReply());
    } else if (m.path() == u"/org/freedesktop/login1" && m.member() == u"Inhibit") {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return false;
      QStringList args;
      for (const auto& a : m.arguments()) args << a.toString();
      locks.push_back({args, fds[0]});
      c.send(m.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]))));
      ::close(fds[1]);  // the reply carries its own copy
    } else {
      return false;
    }
    return true;
  }

  // Locks whose holder still has the write end open.
  int HeldLocks() const {
    int held = 0;
    for (const auto& l : locks) {
      pollfd p{l.readEnd, POLLIN, 0};
      if (::poll(&p, 1, 0) == 0) ++held;
    }
    return held;
  }

 private:
  uint32_t nextCookie_ = 7;
};

class KeepAwakeTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.Running());
    QDBusConnection services = bus_.Connect(QStringLiteral("services"));
    ASSERT_TRUE(
        services.registerVirtualObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &fake_));
    ASSERT_TRUE(services.registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), &fake_));
    ASSERT_TRUE(services.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    ASSERT_TRUE(services.registerService(QStringLiteral("org.freedesktop.login1")));
    // The player's side: one connection stands in for both the session and the system bus.
    player_ = bus_.Connect(QStringLiteral("player"));
  }
  bool Until(auto done) { return test::Spin(done, test::WallClockLimit(milliseconds(3000))); }

  test::PrivateBus bus_;
  FakeInhibitors fake_;
  QDBusConnection player_{QString()};
};

TEST_F(KeepAwakeTest, HeldWhilePlayingAndReleasedOnPauseAndAtTheEnd) {
  auto awake = std::make_unique<KeepAwake>(player_, player_);
  awake->SetPlaying(true);
  ASSERT_TRUE(Until([&] { return fake_.cookies.size() == 1 && fake_.HeldLocks() == 1; }));
  EXPECT_EQ(fake_.locks[0].args, (QStringList{"sleep:idle", "Tessaro", "Playing a file", "block"}));
  awake->SetPlaying(true);  // still playing: nothing new is taken

  awake->SetPlaying(false);
  ASSERT_TRUE(Until([&] { return fake_.cookies.empty() && fake_.HeldLocks() == 0; }));
  EXPECT_EQ(fake_.released, std::vector<uint32_t>{7});

  awake->SetPlaying(true);
  ASSERT_TRUE(Until([&] { return fake_.cookies.size() == 1 && fake_.HeldLocks() == 1; }));
  EXPECT_EQ(fake_.inhibitCalls, 4);  // two per start of playback
  awake.reset();                     // the program ends during playback
  EXPECT_TRUE(Until([&] { return fake_.cookies.empty() && fake_.HeldLocks() == 0; }));
}

TEST_F(KeepAwakeTest, StoppingBeforeTheServicesAnswerLeavesNothingHeld) {
  KeepAwake awake(player_, player_);
  awake.SetPlaying(true);
  awake.SetPlaying(false);
  ASSERT_TRUE(Until([&] { return fake_.inhibitCalls == 2 && fake_.released.size() == 1; }));
  EXPECT_TRUE(fake_.cookies.empty());
  EXPECT_TRUE(Until([&] { return fake_.HeldLocks() == 0; }));

  // Paused and resumed while the requests are on their way: held once, not twice.
  awake.SetPlaying(true);
  awake.SetPlaying(false);
  awake.SetPlaying(true);
  ASSERT_TRUE(Until([&] { return fake_.inhibitCalls == 4 && fake_.cookies.size() == 1; }));
  EXPECT_TRUE(Until([&] { return fake_.HeldLocks() == 1; }));
}

TEST_F(KeepAwakeTest, RefusedRequestsAreIgnoredAndTriedAgainNextTime) {
  KeepAwake awake(player_, player_);
  fake_.refuse = true;
  awake.SetPlaying(true);
  ASSERT_TRUE(Until([&] { return fake_.inhibitCalls == 2; }));
  awake.SetPlaying(false);
  fake_.refuse = false;
  awake.SetPlaying(true);
  EXPECT_TRUE(Until([&] { return fake_.cookies.size() == 1 && fake_.HeldLocks() == 1; }));

  // Without any bus nothing is asked and nothing waits.
  KeepAwake alone{QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none"))};
  const auto t0 = std::chrono::steady_clock::now();
  alone.SetPlaying(true);
  alone.SetPlaying(false);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, test::WallClockLimit(milliseconds(100)));
}

}  // namespace
}  // namespace tessaro

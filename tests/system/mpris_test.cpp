// The media controls over a private session bus, read and driven as a desktop would: through
// the bus, and watched with dbus-monitor.
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QProcess>
#include <chrono>
#include <string>
#include <vector>

#include "platform/common/units.h"
#include "system/fake_player.h"
#include "system/mpris.h"
#include "system/private_bus.h"

namespace tessaro {
namespace {

using std::chrono::milliseconds;
// Names from the MPRIS specification: the service's bus name, the object path, the root and player
// interfaces, plus the standard Properties interface used for every property read and write.
const QString kService = QStringLiteral("org.mpris.MediaPlayer2.tessaro");
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");
const QString kProps = QStringLiteral("org.freedesktop.DBus.Properties");

// Each test gets its own private bus. The service under test connects as "player", and the test
// talks to it from a separate "client" connection, so every call really crosses the bus.
class MprisTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.Running()) << "no dbus-daemon";
    // Members are destroyed in reverse order, so service_ goes before player_ and bus_, which it
    // uses.
    service_ = std::make_unique<MprisService>(player_, bus_.Connect(QStringLiteral("player")));
    ASSERT_TRUE(service_->Registered());
    client_ = bus_.Connect(QStringLiteral("client"));
    ASSERT_TRUE(client_.isConnected());
  }

  QDBusMessage Call(const QString& iface, const QString& member, const QVariantList& args = {},
                    const QString& service = kService) {
    QDBusMessage msg = QDBusMessage::createMethodCall(service, kPath, iface, member);
    msg.setArguments(args);
    // The D-Bus timeout of 5 s lies inside the 6 s spin limit, so a service that never answers
    // yields the bus's error reply rather than an endless wait. Spinning keeps this thread's event
    // loop running in the meantime.
    QDBusPendingCall pending = client_.asyncCall(msg, test::LimitMs(5000));
    EXPECT_TRUE(
        test::Spin([&] { return pending.isFinished(); }, test::WallClockLimit(milliseconds(6000))));
    return pending.reply();
  }
  QVariant Get(const QString& iface, const QString& name) {
    QDBusMessage reply = Call(kProps, QStringLiteral("Get"), {iface, name});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    // A failed Get is reported above and yields an empty QVariant, so callers read default values.
    if (reply.arguments().isEmpty()) return {};
    // Properties.Get returns its value wrapped in a D-Bus variant, which is unwrapped here.
    return qvariant_cast<QDBusVariant>(reply.arguments().front()).variant();
  }
  QVariantMap Metadata() {
    // Metadata arrives as an a{sv} argument, which qdbus_cast turns into a map.
    return qdbus_cast<QVariantMap>(Get(kPlayer, QStringLiteral("Metadata")));
  }
  QString Status() { return Get(kPlayer, QStringLiteral("PlaybackStatus")).toString(); }
  QString TrackId() {
    // mpris:trackid is carried as an object path, not as a string.
    return qvariant_cast<QDBusObjectPath>(Metadata().value(QStringLiteral("mpris:trackid"))).path();
  }

  test::PrivateBus bus_;
  test::FakePlayer player_;
  std::unique_ptr<MprisService> service_;
  QDBusConnection client_{QString()};
};

TEST_F(MprisTest, WhatTheDesktopShowsIsReadableWithTheProtocolsTypes) {
  // 12 s in the player's units. The protocol reports microseconds, hence 12'000'000 below.
  player_.position = 12 * kUnitsPerSecond;
  QVariantMap m = Metadata();
  EXPECT_EQ(m.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("First film"));
  // The file path becomes a file URL with its space percent-encoded.
  EXPECT_EQ(m.value(QStringLiteral("xesam:url")).toString(),
            QStringLiteral("file:///films/first%20film.mkv"));
  const QVariant length = m.value(QStringLiteral("mpris:length"));
  EXPECT_EQ(length.metaType().id(), QMetaType::LongLong) << "mpris:length must be an int64";
  EXPECT_EQ(length.toLongLong(), 90'000'000);  // microseconds
  EXPECT_TRUE(m.value(QStringLiteral("mpris:trackid")).canConvert<QDBusObjectPath>());
  EXPECT_TRUE(TrackId().startsWith(QStringLiteral("/org/mpris/MediaPlayer2/")));

  const QVariant position = Get(kPlayer, QStringLiteral("Position"));
  EXPECT_EQ(position.metaType().id(), QMetaType::LongLong);
  EXPECT_EQ(position.toLongLong(), 12'000'000);
  EXPECT_EQ(Status(), QStringLiteral("Playing"));
  // The player's volume of 50 out of 100 is reported as 0.5.
  EXPECT_EQ(Get(kPlayer, QStringLiteral("Volume")).toDouble(), 0.5);
  EXPECT_TRUE(Get(kPlayer, QStringLiteral("CanSeek")).toBool());
  EXPECT_TRUE(Get(kPlayer, QStringLiteral("CanGoNext")).toBool());
  EXPECT_TRUE(Get(kRoot, QStringLiteral("CanRaise")).toBool());
  EXPECT_EQ(Get(kRoot, QStringLiteral("Identity")).toString(), QStringLiteral("Tessaro"));

  QDBusMessage all = Call(kProps, QStringLiteral("GetAll"), {kPlayer});
  ASSERT_EQ(all.type(), QDBusMessage::ReplyMessage);
  EXPECT_EQ(all.signature(), QStringLiteral("a{sv}"));
  EXPECT_TRUE(
      qdbus_cast<QVariantMap>(all.arguments().front()).contains(QStringLiteral("Metadata")));

  QDBusMessage xml =
      Call(QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
  ASSERT_EQ(xml.type(), QDBusMessage::ReplyMessage);
  const QString text = xml.arguments().value(0).toString();
  // Each interface and the Metadata property must appear exactly once in the introspection XML.
  for (const char* part : {"<interface name=\"org.mpris.MediaPlayer2\">",
                           "<interface name=\"org.mpris.MediaPlayer2.Player\">",
                           "<interface name=\"org.freedesktop.DBus.Properties\">",
                           "<property name=\"Metadata\" type=\"a{sv}\" access=\"read\"/>"})
    EXPECT_EQ(text.count(QString::fromUtf8(part)), 1) << part << "\n" << text.toStdString();

  // Nothing open: no track, and nothing to seek in.
  player_.open = false;
  player_.state = MediaState::Stopped;
  // With nothing open the fake returns an empty title and a zero length. The track id is then the
  // protocol's NoTrack path.
  EXPECT_EQ(TrackId(), QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
  EXPECT_FALSE(Metadata().contains(QStringLiteral("xesam:title")));
  EXPECT_FALSE(Get(kPlayer, QStringLiteral("CanSeek")).toBool());
  EXPECT_EQ(Status(), QStringLiteral("Stopped"));
}

TEST_F(MprisTest, MediaKeysDriveThePlayerOnItsOwnThread) {
  const struct {
    const char* method;
    const char* status;  // read back afterwards
    size_t index;        // playlist entry afterwards
  } steps[] = {
      {"PlayPause", "Paused", 0}, {"PlayPause", "Playing", 0}, {"Next", "Playing", 1},
      {"Pause", "Paused", 1},     {"Play", "Playing", 1},      {"Previous", "Playing", 0},
      {"Stop", "Stopped", 0},
  };
  // Playback starts as Playing on entry 0. PlayPause toggles twice, and Next wraps to entry 1.
  // Previous goes back to 0 via (1 + 2 - 1) % 2.
  QString track = TrackId();
  for (const auto& s : steps) {
    QDBusMessage reply = Call(kPlayer, QString::fromUtf8(s.method));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << s.method;
    // Each bus method reaches the player as the call of the same name.
    EXPECT_EQ(player_.calls.back(), s.method);
    EXPECT_EQ(Status(), QString::fromUtf8(s.status)) << s.method;
    EXPECT_EQ(Metadata().value(QStringLiteral("xesam:title")).toString().toStdString(),
              player_.titles[s.index])
        << s.method;
    // The track id names the entry: it changes with Next and Previous only.
    const bool moved = s.method == std::string("Next") || s.method == std::string("Previous");
    EXPECT_EQ(TrackId() != track, moved) << s.method;
    track = TrackId();
  }
  Call(kRoot, QStringLiteral("Raise"));
  EXPECT_EQ(player_.calls.back(), "Raise");
  EXPECT_FALSE(player_.offThread) << "the player was called off the UI thread";
  // An unknown method on the Player interface gets an error reply.
  EXPECT_EQ(Call(kPlayer, QStringLiteral("Jump")).type(), QDBusMessage::ErrorMessage);
}

TEST_F(MprisTest, SeekingAndVolumeFollowTheProtocol) {
  // Starts 30 s into the fake's 90 s file.
  player_.position = 30 * kUnitsPerSecond;
  const qlonglong s = 1'000'000;  // a second in microseconds
  const struct {
    const char* what;
    QString method;
    QVariantList args;
    std::string call;  // what the player gets; empty: nothing
  } cases[] = {
      {"forward", "Seek", {10 * s}, "SeekTo " + std::to_string(40 * kUnitsPerSecond)},
      {"back before the start", "Seek", {-100 * s}, "SeekTo 0"},
      {"beyond the end", "Seek", {200 * s}, "Next"},
      {"to a place", "SetPosition", {}, "SeekTo " + std::to_string(20 * kUnitsPerSecond)},
      {"stale track", "SetPosition", {}, ""},
      {"past the end", "SetPosition", {}, ""},
  };
  // Seek is relative: 30 + 10 = 40 s. 30 - 100 is held at 0. 30 + 200 lands past the 90 s length
  // and becomes Next. SetPosition is absolute and carries a track id: 20 s on the current track
  // seeks. A stale id, or 91 s past the end, reaches the player not at all, yet still gets a
  // normal reply. Cases are taken by copy so the SetPosition arguments can be filled in here.
  for (auto c : cases) {
    if (c.method == u"SetPosition") {
      // The track id is read at call time, because the Next in an earlier case changed it.
      QString track = c.what == std::string("stale track")
                          ? QStringLiteral("/org/mpris/MediaPlayer2/tessaro/track/999")
                          : TrackId();
      qlonglong to = c.what == std::string("past the end") ? 91 * s : 20 * s;
      c.args = {QVariant::fromValue(QDBusObjectPath(track)), to};
    }
    const size_t before = player_.calls.size();
    QDBusMessage reply = Call(kPlayer, c.method, c.args);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << c.what;
    if (c.call.empty()) {
      EXPECT_EQ(player_.calls.size(), before) << c.what;
    } else {
      ASSERT_EQ(player_.calls.size(), before + 1) << c.what;
      EXPECT_EQ(player_.calls.back(), c.call) << c.what;
    }
  }
  // A Seek argument of the wrong type gets an error reply.
  EXPECT_EQ(Call(kPlayer, QStringLiteral("Seek"), {QStringLiteral("far")}).type(),
            QDBusMessage::ErrorMessage);

  const struct {
    double asked;
    int volume;
  } volumes[] = {{0.8, 80}, {0.333, 33}, {1.7, 100}, {-1.0, 0}};
  for (const auto& v : volumes) {
    QDBusMessage reply =
        Call(kProps, QStringLiteral("Set"),
             {kPlayer, QStringLiteral("Volume"), QVariant::fromValue(QDBusVariant(v.asked))});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << v.asked;
    EXPECT_EQ(player_.volume, v.volume) << v.asked;
    EXPECT_DOUBLE_EQ(Get(kPlayer, QStringLiteral("Volume")).toDouble(), v.volume / 100.0);
  }
  QDBusMessage readOnly = Call(kProps, QStringLiteral("Set"),
                               {kPlayer, QStringLiteral("PlaybackStatus"),
                                QVariant::fromValue(QDBusVariant(QStringLiteral("Paused")))});
  // PlaybackStatus is read-only. Setting it is an error and leaves the player playing.
  EXPECT_EQ(readOnly.type(), QDBusMessage::ErrorMessage);
  EXPECT_EQ(player_.state, MediaState::Playing);
}

TEST_F(MprisTest, ChangesMadeInThePlayerAreAnnounced) {
  QProcess monitor;
  monitor.setProcessChannelMode(QProcess::MergedChannels);
  // dbus-monitor runs on the test's bus, filtered to signals from the MPRIS object path, with
  // stdout and stderr merged into one stream.
  monitor.start(QStringLiteral("dbus-monitor"),
                {QStringLiteral("--address"), bus_.Address(),
                 QStringLiteral("type='signal',path='/org/mpris/MediaPlayer2'")});
  ASSERT_TRUE(monitor.waitForStarted(test::LimitMs(5000)));
  QByteArray seen;
  auto saw = [&](const QByteArray& what) {
    return test::Spin(
        [&] {
          // Output is added up across spins, because the text sought can be split over several
          // reads.
          seen += monitor.readAll();
          return seen.contains(what);
        },
        test::WallClockLimit(milliseconds(3000)));
  };
  // dbus-monitor reports its own arrival first; from then on it sees every signal.
  ASSERT_TRUE(saw("NameLost")) << seen.toStdString();
  // Cleared so that later matches cannot be satisfied by text from before.
  seen.clear();

  // The user pauses in the window: the desktop learns it without asking.
  player_.state = MediaState::Paused;
  // The expected text is dbus-monitor's layout for a PropertiesChanged entry. No bus call is made
  // here, so the signal can only come from the service noticing the change in the player itself.
  EXPECT_TRUE(saw("string \"PlaybackStatus\"\n         variant             string \"Paused\""))
      << seen.toStdString();
  // A seek in the window is a jump of the position.
  player_.position = 60 * kUnitsPerSecond;
  // 60 s in microseconds.
  EXPECT_TRUE(saw("member=Seeked\n   int64 60000000")) << seen.toStdString();
  // The next file brings new metadata.
  seen.clear();
  // Moving to entry 1 with the position reset to 0 must show up as new metadata and not as a
  // Seeked signal.
  player_.index = 1;
  player_.position = 0;
  EXPECT_TRUE(saw("string \"Second\"")) << seen.toStdString();
  EXPECT_FALSE(seen.contains("member=Seeked")) << "a new file is not a seek";
  monitor.kill();
  monitor.waitForFinished(test::LimitMs(5000));
}

TEST(Mpris, SecondPlayerOnTheBusTakesAnInstanceNameAndNoBusMeansNothing) {
  test::PrivateBus bus;
  ASSERT_TRUE(bus.Running());
  test::FakePlayer a, b;
  MprisService first(a, bus.Connect(QStringLiteral("a")));
  // The second service finds the MPRIS name already taken and registers a name with an instance
  // suffix instead.
  MprisService second(b, bus.Connect(QStringLiteral("b")));
  EXPECT_EQ(first.ServiceName(), kService);
  EXPECT_TRUE(second.Registered());
  EXPECT_TRUE(second.ServiceName().startsWith(kService + QStringLiteral(".instance")));

  // A connection that was never opened leaves the service unregistered.
  MprisService none(a, QDBusConnection(QStringLiteral("never connected")));
  EXPECT_FALSE(none.Registered());
}

}  // namespace
}  // namespace tessaro

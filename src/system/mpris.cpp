/*
 * Publishes the player on the session bus as an MPRIS object, a virtual object that answers every
 * method call itself and describes itself with fixed introspection text. A 250 ms timer calls
 * Refresh, which compares the player properties with those last announced and sends
 * PropertiesChanged with only the changed ones, plus Seeked when the position has jumped. Each
 * method call refreshes first so the track id and announced state are current, acts on the
 * MediaControlTarget, replies, then refreshes again so its effect is announced. Failed
 * registration leaves the service inert.
 */
#include "system/mpris.h"

#include <unistd.h>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/common/units.h"

namespace tessaro {

namespace {

const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kRootInterface = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kNoTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");

// MPRIS counts in microseconds.
constexpr int64_t kUnitsPerUs = kUnitsPerSecond / 1'000'000;
// A position that differs from its own course by more than this was moved by someone.
constexpr int64_t kJumpTolerance = kUnitsPerSecond;

// Returned for every path; it lists the members handleMessage answers.
const char kIntrospection[] = R"(<interface name="org.mpris.MediaPlayer2">
  <method name="Raise"/>
  <method name="Quit"/>
  <property name="CanQuit" type="b" access="read"/>
  <property name="CanRaise" type="b" access="read"/>
  <property name="HasTrackList" type="b" access="read"/>
  <property name="Identity" type="s" access="read"/>
  <property name="DesktopEntry" type="s" access="read"/>
  <property name="SupportedUriSchemes" type="as" access="read"/>
  <property name="SupportedMimeTypes" type="as" access="read"/>
</interface>
<interface name="org.mpris.MediaPlayer2.Player">
  <method name="Next"/>
  <method name="Previous"/>
  <method name="Pause"/>
  <method name="PlayPause"/>
  <method name="Stop"/>
  <method name="Play"/>
  <method name="Seek"><arg name="Offset" type="x" direction="in"/></method>
  <method name="SetPosition">
    <arg name="TrackId" type="o" direction="in"/>
    <arg name="Position" type="x" direction="in"/>
  </method>
  <method name="OpenUri"><arg name="Uri" type="s" direction="in"/></method>
  <signal name="Seeked"><arg name="Position" type="x"/></signal>
  <property name="PlaybackStatus" type="s" access="read"/>
  <property name="Rate" type="d" access="readwrite"/>
  <property name="Metadata" type="a{sv}" access="read"/>
  <property name="Volume" type="d" access="readwrite"/>
  <property name="Position" type="x" access="read"/>
  <property name="MinimumRate" type="d" access="read"/>
  <property name="MaximumRate" type="d" access="read"/>
  <property name="CanGoNext" type="b" access="read"/>
  <property name="CanGoPrevious" type="b" access="read"/>
  <property name="CanPlay" type="b" access="read"/>
  <property name="CanPause" type="b" access="read"/>
  <property name="CanSeek" type="b" access="read"/>
  <property name="CanControl" type="b" access="read"/>
</interface>
)";

QString StatusText(MediaState s) {
  switch (s) {
    case MediaState::Playing:
      return QStringLiteral("Playing");
    case MediaState::Paused:
      return QStringLiteral("Paused");
    case MediaState::Stopped:
      break;
  }
  // Stopped and any value outside the enum give "Stopped".
  return QStringLiteral("Stopped");
}

// A path is published as a file URL; a stream's URL as it is.
QString UrlOf(const std::string& path) {
  QString text = QString::fromStdString(path);
  if (text.contains(QStringLiteral("://"))) return text;
  return QUrl::fromLocalFile(text).toString(QUrl::FullyEncoded);
}

}  // namespace

MprisService::MprisService(MediaControlTarget& target, QDBusConnection bus, QObject* parent)
    : QDBusVirtualObject(parent), target_(target), bus_(std::move(bus)) {
  // Without a bus or the object path, it returns before serviceName_ is set and before the timer
  // starts.
  if (!bus_.isConnected()) return;
  if (!bus_.registerVirtualObject(kObjectPath, this)) return;
  QString name = QStringLiteral("org.mpris.MediaPlayer2.tessaro");
  // Another copy of the player (under another file name) may hold the plain name.
  if (!bus_.registerService(name)) {
    // Example fallback: "org.mpris.MediaPlayer2.tessaro.instance1234" for process 1234.
    name += QStringLiteral(".instance") + QString::number(::getpid());
    if (!bus_.registerService(name)) {
      // Neither name could be had, so the object registration is undone too.
      bus_.unregisterObject(kObjectPath);
      return;
    }
  }
  serviceName_ = name;
  // The first Refresh records the state without signalling, since announced_ is still empty.
  Refresh();
  connect(&poll_, &QTimer::timeout, this, [this] { Refresh(); });
  poll_.start(250);
}

MprisService::~MprisService() {
  if (!Registered()) return;
  bus_.unregisterService(serviceName_);
  bus_.unregisterObject(kObjectPath);
}

QString MprisService::TrackId() const {
  if (trackPath_.empty()) return kNoTrack;
  // trackNumber_ grows with every new path, so clients see a new id per track.
  return QStringLiteral("/org/mpris/MediaPlayer2/tessaro/track/%1").arg(trackNumber_);
}

QVariantMap MprisService::Metadata() const {
  QVariantMap m;
  m.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(TrackId())));
  if (trackPath_.empty()) return m;
  // A length that is not positive is left out; the division truncates toward zero.
  if (int64_t length = target_.Length(); length > 0)
    m.insert(QStringLiteral("mpris:length"), qlonglong(length / kUnitsPerUs));
  std::string title = target_.Title();
  if (!title.empty()) m.insert(QStringLiteral("xesam:title"), QString::fromStdString(title));
  m.insert(QStringLiteral("xesam:url"), UrlOf(trackPath_));
  return m;
}

QVariantMap MprisService::RootProperties() const {
  return {
      {QStringLiteral("CanQuit"), false},
      {QStringLiteral("CanRaise"), true},
      {QStringLiteral("HasTrackList"), false},
      {QStringLiteral("Identity"), QStringLiteral("Tessaro")},
      {QStringLiteral("DesktopEntry"), QStringLiteral("tessaro")},
      {QStringLiteral("SupportedUriSchemes"), QStringList{}},
      {QStringLiteral("SupportedMimeTypes"), QStringList{}},
  };
}

QVariantMap MprisService::PlayerProperties() const {
  const bool open = !trackPath_.empty();
  return {
      {QStringLiteral("PlaybackStatus"), StatusText(target_.State())},
      {QStringLiteral("Rate"), 1.0},
      {QStringLiteral("MinimumRate"), 1.0},
      {QStringLiteral("MaximumRate"), 1.0},
      {QStringLiteral("Metadata"), Metadata()},
      {QStringLiteral("Volume"), std::clamp(target_.Volume(), 0, 100) / 100.0},
      {QStringLiteral("Position"), qlonglong(target_.Position() / kUnitsPerUs)},
      {QStringLiteral("CanGoNext"), true},
      {QStringLiteral("CanGoPrevious"), true},
      {QStringLiteral("CanPlay"), open},
      {QStringLiteral("CanPause"), open},
      {QStringLiteral("CanSeek"), open && target_.CanSeek()},
      {QStringLiteral("CanControl"), true},
  };
}

void MprisService::Refresh() {
  if (!Registered()) return;
  if (std::string path = target_.FilePath(); path != trackPath_) {
    trackPath_ = std::move(path);
    // Also counts when the path becomes empty, so closing a file changes the metadata too.
    ++trackNumber_;
  }
  QVariantMap now = PlayerProperties();
  const int64_t position = target_.Position();
  // Position is removed before the comparison, so it never triggers PropertiesChanged.
  now.remove(QStringLiteral("Position"));  // not announced: clients extrapolate it
  QVariantMap changed;
  for (auto it = now.cbegin(); it != now.cend(); ++it)
    if (announced_.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
  // Any Metadata change (new track, title or length) suppresses the jump check for this poll.
  const bool sameTrack = !changed.contains(QStringLiteral("Metadata"));
  const bool wasPlaying =
      announced_.value(QStringLiteral("PlaybackStatus")).toString() == QStringLiteral("Playing");
  int64_t expected = lastPosition_;
  // Extrapolates only while the last announced status was Playing. Example: 10 s at the last poll,
  // 250 ms later expected 10.25 s; an actual 12 s is 1.75 s off, beyond the one-second tolerance,
  // so Seeked is sent.
  if (wasPlaying && sinceLastPosition_.isValid())
    expected += sinceLastPosition_.elapsed() * kUnitsPerMs;
  const bool first = announced_.isEmpty();
  announced_ = now;
  if (!changed.isEmpty() && !first) {
    QDBusMessage signal = QDBusMessage::createSignal(kObjectPath, kPropertiesInterface,
                                                     QStringLiteral("PropertiesChanged"));
    // The third argument is the empty list of invalidated properties.
    signal << kPlayerInterface << changed << QStringList{};
    bus_.send(signal);
  }
  if (!first && sameTrack && std::llabs(position - expected) > kJumpTolerance) EmitSeeked(position);
  lastPosition_ = position;
  sinceLastPosition_.start();
}

void MprisService::EmitSeeked(int64_t position) {
  QDBusMessage signal =
      QDBusMessage::createSignal(kObjectPath, kPlayerInterface, QStringLiteral("Seeked"));
  signal << qlonglong(position / kUnitsPerUs);
  bus_.send(signal);
  // Resets the baseline so the next Refresh extrapolates from the new position and does not report
  // the same jump again.
  lastPosition_ = position;
  sinceLastPosition_.start();
}

QString MprisService::introspect(const QString&) const {
  return QString::fromUtf8(kIntrospection);
}

bool MprisService::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  if (message.type() != QDBusMessage::MethodCallMessage) return false;
  const QString& iface = message.interface();
  if (iface == kPropertiesInterface) return HandleProperties(message, connection);
  const QString& member = message.member();
  // Calls without an interface go to the root object only for Raise and Quit; all others are tried
  // as player calls.
  if (iface == kRootInterface || (iface.isEmpty() && (member == u"Raise" || member == u"Quit"))) {
    if (member == u"Raise")
      target_.Raise();
    else if (member != u"Quit")
      return false;  // Quit: CanQuit is false, so it does nothing
    connection.send(message.createReply());
    return true;
  }
  if (iface == kPlayerInterface || iface.isEmpty()) return HandlePlayer(message, connection);
  return false;
}

bool MprisService::HandlePlayer(const QDBusMessage& message, const QDBusConnection& connection) {
  const QString& m = message.member();
  const QList<QVariant> args = message.arguments();
  // Sends the error reply and returns true, so the call counts as handled.
  auto invalid = [&](const char* text) {
    connection.send(message.createErrorReply(QDBusError::InvalidArgs, QString::fromUtf8(text)));
    return true;
  };
  Refresh();  // the track id and the announced state must be current for what follows
  if (m == u"PlayPause")
    target_.PlayPause();
  else if (m == u"Play")
    target_.Play();
  else if (m == u"Pause")
    target_.Pause();
  else if (m == u"Stop")
    target_.Stop();
  else if (m == u"Next")
    target_.Next();
  else if (m == u"Previous")
    target_.Previous();
  else if (m == u"Seek") {
    if (message.signature() != u"x") return invalid("Seek takes one offset (x)");
    // When seeking is impossible, the call still gets a plain success reply.
    if (target_.CanSeek() && !trackPath_.empty()) {
      // The offset is in microseconds. Example: at 5 s, an offset of -8,000,000 gives -3 s,
      // clamped to 0.
      const int64_t to = target_.Position() + args[0].toLongLong() * kUnitsPerUs;
      // Beyond the end means the next entry, as the protocol asks.
      if (to > target_.Length()) {
        target_.Next();
      } else {
        target_.SeekTo(std::max<int64_t>(to, 0));
        EmitSeeked(std::max<int64_t>(to, 0));
      }
    }
  } else if (m == u"SetPosition") {
    if (message.signature() != u"ox") return invalid("SetPosition takes a track id and a position");
    const QString track = qvariant_cast<QDBusObjectPath>(args[0]).path();
    const int64_t to = args[1].toLongLong() * kUnitsPerUs;
    // A stale track id or a position outside the track is ignored, as the protocol asks.
    if (track == TrackId() && !trackPath_.empty() && target_.CanSeek() && to >= 0 &&
        to <= target_.Length()) {
      target_.SeekTo(to);
      EmitSeeked(to);
    }
  } else if (m == u"OpenUri") {
    connection.send(message.createErrorReply(QDBusError::NotSupported,
                                             QStringLiteral("Opening URIs is not supported")));
    return true;
  } else {
    // Unknown members return false, and no reply is sent here.
    return false;
  }
  connection.send(message.createReply());
  // Announces at once what the call changed instead of waiting for the timer.
  Refresh();
  return true;
}

bool MprisService::HandleProperties(const QDBusMessage& message,
                                    const QDBusConnection& connection) {
  const QString& m = message.member();
  const QList<QVariant> args = message.arguments();
  Refresh();
  // known tells an unknown interface apart from an unknown property.
  auto all = [&](const QString& iface, bool* known) {
    *known = true;
    if (iface == kRootInterface) return RootProperties();
    if (iface == kPlayerInterface) return PlayerProperties();
    *known = false;
    return QVariantMap{};
  };
  bool known = false;
  if (m == u"GetAll" && message.signature() == u"s") {
    QVariantMap props = all(args[0].toString(), &known);
    if (!known)
      connection.send(message.createErrorReply(QDBusError::UnknownInterface, args[0].toString()));
    else
      connection.send(message.createReply(props));
    return true;
  }
  if (m == u"Get" && message.signature() == u"ss") {
    QVariantMap props = all(args[0].toString(), &known);
    auto it = props.constFind(args[1].toString());
    if (it == props.cend())
      connection.send(message.createErrorReply(
          known ? QDBusError::UnknownProperty : QDBusError::UnknownInterface,
          args[0].toString() + u'.' + args[1].toString()));
    else
      connection.send(message.createReply(QVariant::fromValue(QDBusVariant(*it))));
    return true;
  }
  if (m == u"Set" && message.signature() == u"ssv") {
    const QString iface = args[0].toString(), name = args[1].toString();
    const QVariant value = qvariant_cast<QDBusVariant>(args[2]).variant();
    if (iface == kPlayerInterface && name == u"Volume") {
      bool ok = false;
      const double v = value.toDouble(&ok);
      // NaN is rejected here, since clamping it would not give a number in range. Example: 0.456
      // sets 46, 2.0 sets 100.
      if (!ok || std::isnan(v)) {
        connection.send(message.createErrorReply(QDBusError::InvalidArgs, name));
        return true;
      }
      target_.SetVolume(static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 100)));
    } else if (iface == kPlayerInterface && name == u"Rate") {
      // Only the normal rate exists; asking for it again is allowed and changes nothing.
    } else {
      // Only for known: the property of a known interface is read-only, otherwise the interface is
      // unknown.
      all(iface, &known);
      connection.send(message.createErrorReply(
          known ? QDBusError::PropertyReadOnly : QDBusError::UnknownInterface,
          iface + u'.' + name));
      return true;
    }
    connection.send(message.createReply());
    Refresh();
    return true;
  }
  // Other members, and any of these with the wrong signature, get InvalidArgs naming the member.
  connection.send(message.createErrorReply(QDBusError::InvalidArgs, m));
  return true;
}

}  // namespace tessaro

/*
 * Holds two inhibitors while playback runs, each requested asynchronously: a screen-saver cookie
 * over the session bus and a logind file descriptor over the system bus. SetPlaying starts or
 * drops both. Watch wraps each pending call so that the matching reply handler runs later with the
 * start count from the time of the request. The pending flags block a second request while one is
 * outstanding, and the handlers release whatever arrives after playback has already stopped.
 */
#include "system/keep_awake.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace tessaro {

namespace {

const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kApplication = QStringLiteral("Tessaro");
const QString kReason = QStringLiteral("Playing a file");
// This is the bus timeout for each request; a request that times out comes back as an error reply.
constexpr int kCallLimitMs = 5000;

}  // namespace

KeepAwake::KeepAwake(QDBusConnection session, QDBusConnection system, QObject* parent)
    : QObject(parent), session_(std::move(session)), system_(std::move(system)) {}

KeepAwake::~KeepAwake() {
  ReleaseScreenSaver();
  ReleaseSleep();
  // A screen-saver inhibition still on its way is released when it arrives. (An unwanted logind
  // lock needs nothing: it closes with its reply.)
  for (auto* watcher : findChildren<QDBusPendingCallWatcher*>(Qt::FindDirectChildrenOnly)) {
    // Only screen-saver calls need handling here, because their cookie must be sent back to be
    // released.
    if (!watcher->property("screensaver").toBool()) continue;
    // The watcher is detached from this object so it outlives it. Its lambda copies the bus
    // connection, because session_ is gone by the time the reply arrives.
    watcher->disconnect(this);
    watcher->setParent(nullptr);
    QDBusConnection bus = session_;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, bus] {
      QDBusPendingReply<uint32_t> reply(*watcher);
      if (!reply.isError()) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath,
                                           kScreenSaverService, QStringLiteral("UnInhibit"));
        call << reply.value();
        QDBusConnection(bus).send(call);
      }
      watcher->deleteLater();
    });
  }
}

void KeepAwake::SetPlaying(bool playing) {
  // A call with an unchanged state does nothing, so starts_ counts only real changes to playing.
  if (playing == playing_) return;
  playing_ = playing;
  if (playing) {
    ++starts_;
    RequestScreenSaver();
    RequestSleep();
  } else {
    ReleaseScreenSaver();
    ReleaseSleep();
  }
}

void KeepAwake::Watch(const QDBusPendingCall& call,
                      void (KeepAwake::*done)(const QDBusPendingCall&, uint64_t start)) {
  auto* watcher = new QDBusPendingCallWatcher(call, this);
  // The property lets the destructor tell screen-saver requests apart from logind ones.
  watcher->setProperty("screensaver", done == &KeepAwake::ScreenSaverReplied);
  // The start count is captured when the request is made and passed to the handler together with
  // the reply.
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, done, s = starts_] {
    watcher->deleteLater();
    (this->*done)(*watcher, s);
  });
}

void KeepAwake::RequestScreenSaver() {
  // At most one cookie or request exists at a time, and nothing is asked when there is no session
  // bus connection.
  if (cookie_ || cookiePending_ || !session_.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      kScreenSaverService, kScreenSaverPath, kScreenSaverService, QStringLiteral("Inhibit"));
  call << kApplication << kReason;
  cookiePending_ = true;
  Watch(session_.asyncCall(call, kCallLimitMs), &KeepAwake::ScreenSaverReplied);
}

void KeepAwake::ScreenSaverReplied(const QDBusPendingCall& call, uint64_t start) {
  cookiePending_ = false;
  QDBusPendingReply<uint32_t> reply(call);
  if (reply.isError()) {
    // A refusal is retried only if playback has restarted since this request was made. A refusal
    // for the current start is not repeated, so a missing service is asked once per start.
    if (playing_ && start != starts_) RequestScreenSaver();
    return;
  }
  cookie_ = reply.value();
  // Playback may have stopped while the request was on its way.
  if (!playing_) ReleaseScreenSaver();
}

void KeepAwake::ReleaseScreenSaver() {
  if (!cookie_) return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      kScreenSaverService, kScreenSaverPath, kScreenSaverService, QStringLiteral("UnInhibit"));
  call << *cookie_;
  // The cookie is cleared before the message goes out. The call is fire-and-forget, so a failure
  // leaves nothing to retry.
  cookie_.reset();
  session_.send(call);
}

void KeepAwake::RequestSleep() {
  if (sleepLock_.isValid() || sleepPending_ || !system_.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager,
                                                     QStringLiteral("Inhibit"));
  call << QStringLiteral("sleep:idle") << kApplication << kReason << QStringLiteral("block");
  sleepPending_ = true;
  Watch(system_.asyncCall(call, kCallLimitMs), &KeepAwake::SleepReplied);
}

void KeepAwake::SleepReplied(const QDBusPendingCall& call, uint64_t start) {
  sleepPending_ = false;
  QDBusPendingReply<QDBusUnixFileDescriptor> reply(call);
  if (reply.isError()) {
    if (playing_ && start != starts_) RequestSleep();
    return;
  }
  if (!playing_) return;  // an unwanted lock closes with the reply
  sleepLock_ = reply.value();
}

void KeepAwake::ReleaseSleep() {
  // Dropping the held descriptor ends the logind block once no copy of it remains.
  sleepLock_ = QDBusUnixFileDescriptor();
}

}  // namespace tessaro

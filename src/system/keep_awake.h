// Keeps the screen on and the system out of idle sleep while a file plays: the desktop's
// screen-saver inhibitor on the session bus and a logind "sleep:idle" block inhibitor on the
// system bus. Nothing is held while paused or stopped. Every failure is ignored (a missing
// service just means nothing is inhibited), and no call waits on the bus.
#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <cstdint>
#include <optional>

class QDBusPendingCall;

namespace tessaro {

class KeepAwake : public QObject {
 public:
  explicit KeepAwake(QDBusConnection session = QDBusConnection::sessionBus(),
                     QDBusConnection system = QDBusConnection::systemBus(),
                     QObject* parent = nullptr);
  ~KeepAwake() override;  // releases what is held

  // True from the start of playback to a pause, stop or the end of the file.
  void SetPlaying(bool playing);

 private:
  void RequestScreenSaver();
  void RequestSleep();
  void ReleaseScreenSaver();
  void ReleaseSleep();
  void Watch(const QDBusPendingCall& call,
             void (KeepAwake::*done)(const QDBusPendingCall&, uint64_t start));
  void ScreenSaverReplied(const QDBusPendingCall& call, uint64_t start);
  void SleepReplied(const QDBusPendingCall& call, uint64_t start);

  QDBusConnection session_;
  QDBusConnection system_;
  bool playing_ = false;
  uint64_t starts_ = 0;  // how often playback has started: a refusal of an older start is retried
  std::optional<uint32_t> cookie_;  // the screen saver's, while held
  bool cookiePending_ = false;
  QDBusUnixFileDescriptor sleepLock_;  // logind releases the inhibitor when this closes
  bool sleepPending_ = false;
};

}  // namespace tessaro

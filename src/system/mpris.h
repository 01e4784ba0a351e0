// The player as the desktop's media controls see it: MPRIS 2 on the session bus. Desktops route
// the keyboard's media keys to the active MPRIS player and show its title, length and position.
#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <cstdint>
#include <string>

namespace tessaro {

enum class MediaState { Stopped, Playing, Paused };

// What the media controls read and drive; the main window implements it. Called on the thread
// that created the service (the UI thread) only. Times are in 100-ns units.
class MediaControlTarget {
 public:
  virtual ~MediaControlTarget() = default;

  virtual MediaState State() const = 0;
  virtual int64_t Position() const = 0;
  virtual int64_t Length() const = 0;        // 0 while unknown
  virtual std::string Title() const = 0;     // shown by the desktop; may be empty
  virtual std::string FilePath() const = 0;  // the open file or URL; empty when none is open
  virtual int Volume() const = 0;            // 0 … 100
  virtual bool CanSeek() const { return Length() > 0 && !FilePath().empty(); }

  virtual void PlayPause() = 0;
  virtual void Play() = 0;
  virtual void Pause() = 0;
  virtual void Stop() = 0;
  virtual void Next() = 0;      // the playlist's next entry
  virtual void Previous() = 0;  // the playlist's previous entry
  virtual void SeekTo(int64_t position) = 0;
  virtual void SetVolume(int volume) = 0;  // asked for; the player keeps it within its limits
  virtual void ToggleMute() = 0;           // the mute key (only where the keys are grabbed)
  virtual void Raise() = 0;                // bring the main window to the front
};

// Serves org.mpris.MediaPlayer2 and org.mpris.MediaPlayer2.Player at /org/mpris/MediaPlayer2
// under the name org.mpris.MediaPlayer2.tessaro (with ".instance<pid>" added when that name is
// taken). Where the bus is not connected it does nothing. Changes of the target's state are
// announced with PropertiesChanged, and jumps of the position with Seeked, by polling it four
// times a second; Refresh() announces at once.
class MprisService : public QDBusVirtualObject {
 public:
  explicit MprisService(MediaControlTarget& target,
                        QDBusConnection bus = QDBusConnection::sessionBus(),
                        QObject* parent = nullptr);
  ~MprisService() override;

  bool Registered() const { return !serviceName_.isEmpty(); }
  const QString& ServiceName() const { return serviceName_; }
  void Refresh();

  QString introspect(const QString& path) const override;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

 private:
  QVariantMap RootProperties() const;
  QVariantMap PlayerProperties() const;
  QVariantMap Metadata() const;
  QString TrackId() const;
  bool HandlePlayer(const QDBusMessage& message, const QDBusConnection& connection);
  bool HandleProperties(const QDBusMessage& message, const QDBusConnection& connection);
  void EmitSeeked(int64_t position);

  MediaControlTarget& target_;
  QDBusConnection bus_;
  QString serviceName_;
  QTimer poll_;
  // What was last announced: the player's properties (without Position) and the position with
  // the time it was read, to tell a jump from the position's own course.
  QVariantMap announced_;
  std::string trackPath_;
  uint64_t trackNumber_ = 0;
  int64_t lastPosition_ = 0;
  QElapsedTimer sinceLastPosition_;
};

}  // namespace tessaro

// The keyboard's media keys grabbed on the X display, for sessions without a session bus (where
// the desktop has no media-player protocol to route them through). Six keys, without modifier
// keys (Num Lock and Caps Lock do not count as such): mute, volume up and down, next, previous,
// play/pause. A key another program has grabbed already is left to it, silently.
#pragma once

#include <QObject>
#include <memory>

#include "system/mpris.h"

namespace tessaro {

class MediaKeyGrab : public QObject {
 public:
  // `display` as XOpenDisplay takes it; null: $DISPLAY. Without a display it does nothing.
  explicit MediaKeyGrab(MediaControlTarget& target, const char* display = nullptr,
                        QObject* parent = nullptr);
  ~MediaKeyGrab() override;

  int GrabbedKeys() const;  // of the six

 private:
  struct X;
  void HandleEvents();

  MediaControlTarget& target_;
  std::unique_ptr<X> x_;
};

}  // namespace tessaro

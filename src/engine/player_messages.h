// Messages between the player and its owner window: their numbers, the codes WM_PLAYER_STATE
// carries, and a posted event that keeps the message number and its two parameters, so the
// owner reacts to them exactly as to window messages.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <cstdint>

namespace tessaro {

// Message numbers keep their Windows values; a posted message carries them with two parameters.
inline constexpr uint32_t WM_PREVIEW_READY = 0x800;
inline constexpr uint32_t WM_PLAYER_VOLUME = 0x812;
inline constexpr uint32_t WM_PLAYER_STATE = 0x813;
inline constexpr uint32_t WM_PLAYER_OPENED = 0x814;
inline constexpr uint32_t WM_GRAPHNOTIFY = 0x8001;

// Event codes carried by WM_PLAYER_STATE.
enum PlayerStateEvent : int32_t {
  kStateEnded = 0,
  kStateStopped = 1,
  kStatePlaying = 2,
  kStatePaused = 3,
  kStatePositionSet = 4,
};

class TMessageEvent final : public QEvent {
 public:
  static QEvent::Type EventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  TMessageEvent(uint32_t msg, intptr_t wParam, intptr_t lParam)
      : QEvent(EventType()), Msg(msg), WParam(wParam), LParam(lParam) {}

  const uint32_t Msg;
  const intptr_t WParam;
  const intptr_t LParam;
};

// Queues the message for `target` on the thread `target` lives on; safe from any thread.
inline void PostMessage(QObject* target, uint32_t msg, intptr_t wParam, intptr_t lParam) {
  if (target) QCoreApplication::postEvent(target, new TMessageEvent(msg, wParam, lParam));
}

}  // namespace tessaro

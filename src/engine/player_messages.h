// Messages between the player and its owner window: a posted event that keeps the message
// number and its two parameters, so the owner reacts to them exactly as to window messages.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <cstdint>

namespace tessaro {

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

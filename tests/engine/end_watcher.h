// Stands in for the main window of a player test: counts the end-of-file reports and, given a
// clock, remembers when the first one came.
#pragma once

#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <atomic>
#include <cstdint>

#include "engine/player_messages.h"

namespace tessaro::test {

class EndWatcher final : public QObject {
 public:
  std::atomic<int> ended{0};
  QElapsedTimer* clock = nullptr;
  int64_t endedAtMs = -1;
  bool event(QEvent* e) override {
    if (e->type() != TMessageEvent::EventType()) return QObject::event(e);
    auto* m = static_cast<TMessageEvent*>(e);
    if (m->Msg == WM_PLAYER_STATE && m->WParam == kStateEnded) {
      if (ended++ == 0 && clock) endedAtMs = clock->elapsed();
    }
    return true;
  }
};

}  // namespace tessaro::test

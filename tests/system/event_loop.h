// Waiting in tests whose code under test runs on the test's own thread's event loop.
#pragma once

#include <QCoreApplication>
#include <chrono>

#include "support/wait.h"

namespace tessaro::test {

// Runs the event loop until `done` holds (true) or `limit` passes (false). Objects released
// with deleteLater() go as they would in the program's running loop (processEvents() alone,
// called outside any loop, keeps them).
template <class Done>
bool Spin(Done done, std::chrono::milliseconds limit) {
  return WaitFor(
      [&] {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return done();
      },
      limit);
}

}  // namespace tessaro::test

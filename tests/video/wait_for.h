// Polling waits for the tests that draw into real windows: conditions are checked while the
// UI thread's events run, never after a fixed sleep.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include <QCoreApplication>

#include "support/wait.h"

namespace tessaro::video::testing_support {

using tessaro::test::LimitMs;

// Runs the UI thread's events until `pred` holds; false if it still does not after the limit.
inline bool WaitFor(const std::function<bool()>& pred, int limitMs = LimitMs(5000)) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tessaro::video::testing_support

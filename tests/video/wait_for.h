// Polling waits for the tests that draw into real windows: conditions are checked while the
// UI thread's events run, never after a fixed sleep.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include <QCoreApplication>

namespace tessaro::video::testing_support {

// Sanitizer builds run several times slower; only their wall-clock limits are widened.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kSlowdown = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr int kSlowdown = 4;
#else
inline constexpr int kSlowdown = 1;
#endif
#else
inline constexpr int kSlowdown = 1;
#endif

// A wall-clock limit of `ms` milliseconds in a release build.
constexpr int LimitMs(int ms) {
  return ms * kSlowdown;
}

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

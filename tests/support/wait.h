// Waiting in tests: poll for a condition instead of sleeping a fixed time, and widen wall-clock
// limits only in sanitizer builds, which run several times slower, rather than for every build.
#pragma once

#include <chrono>
#include <thread>

namespace tessaro::test {

#if defined(__SANITIZE_THREAD__)
#define TESSARO_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TESSARO_TEST_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TESSARO_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSARO_TEST_ASAN 1
#endif
#endif

// ThreadSanitizer slows threaded code far more than AddressSanitizer does.
#if defined(TESSARO_TEST_TSAN)
inline constexpr bool kThreadSanitizer = true;
inline constexpr int kSanitizerSlowdown = 10;
#elif defined(TESSARO_TEST_ASAN)
inline constexpr bool kThreadSanitizer = false;
inline constexpr int kSanitizerSlowdown = 5;
#else
inline constexpr bool kThreadSanitizer = false;
inline constexpr int kSanitizerSlowdown = 1;
#endif

constexpr std::chrono::milliseconds WallClockLimit(std::chrono::milliseconds plain) {
  return plain * kSanitizerSlowdown;
}

// A wall-clock limit of `ms` milliseconds in a plain build.
constexpr int LimitMs(int ms) {
  return ms * kSanitizerSlowdown;
}

// Polls `done` every few milliseconds until it holds (true) or `timeout` has passed (false).
template <class Done>
bool WaitFor(Done done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tessaro::test

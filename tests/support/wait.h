// Wall-clock limits for tests: sanitizer builds run several times slower, so a limit that
// catches a slow path in a plain build is widened there instead of for every build.
#pragma once

#include <chrono>

namespace tessaro::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizerSlowdown = 5;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr int kSanitizerSlowdown = 5;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

constexpr std::chrono::milliseconds WallClockLimit(std::chrono::milliseconds plain) {
  return plain * kSanitizerSlowdown;
}

}  // namespace tessaro::test

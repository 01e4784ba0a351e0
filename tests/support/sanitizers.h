// Whether this build runs under AddressSanitizer or ThreadSanitizer, which slow the program down
// several times: wall-clock limits in tests are scaled by kTimeScale instead of being loosened
// for every build.
#pragma once

namespace tessaro::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

inline constexpr int kTimeScale = kSanitized ? 5 : 1;

}  // namespace tessaro::testing

// Waiting in the audio renderer's tests: poll for a condition instead of sleeping a fixed time,
// and the slack a sanitizer build needs on limits measured by the wall clock.
#pragma once

#include <chrono>
#include <thread>

namespace tessaro::audio::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESSARO_AUDIO_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TESSARO_AUDIO_TEST_SANITIZED 1
#endif
#endif

// Wall-clock limits are multiplied by this: instrumented code runs several times slower.
#ifdef TESSARO_AUDIO_TEST_SANITIZED
inline constexpr int kSlowdown = 3;
#else
inline constexpr int kSlowdown = 1;
#endif

// Polls `done` until it holds (true) or `timeout` has passed (false).
template <class Done>
bool WaitFor(Done done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tessaro::audio::test

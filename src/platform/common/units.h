// Media times and durations travel in 100-nanosecond units throughout the program.
#pragma once

#include <cstdint>

namespace tessaro {

inline constexpr int64_t kUnitsPerSecond = 10'000'000;
inline constexpr int64_t kUnitsPerMs = 10'000;

}  // namespace tessaro

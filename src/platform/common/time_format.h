#pragma once

#include <cstdint>
#include <string>

namespace tessaro {

// A millisecond count shown as a time of day, "h:nn:ss": hours without a leading zero, whole
// days dropped (25 hours show as 1:00:00), milliseconds truncated. A negative count shows its
// magnitude, as a time of day has no sign.
std::string FormatTime(int64_t ms);
// The same with a leading "-", for the remaining time.
std::string FormatRemainingTime(int64_t ms);

}  // namespace tessaro

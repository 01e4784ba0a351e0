/*
 * Renders millisecond counts as h:nn:ss clock text, optionally with a leading minus.
 */
#include "platform/common/time_format.h"

#include <cstdio>

namespace tessaro {

std::string FormatTime(int64_t ms) {
  // Magnitude without overflow, even for INT64_MIN: -1500 gives 1499 + 1 = 1500, shown as 0:00:01.
  uint64_t m = ms < 0 ? static_cast<uint64_t>(-(ms + 1)) + 1 : static_cast<uint64_t>(ms);
  uint64_t secOfDay = (m / 1000) % 86400;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u:%02u:%02u", static_cast<unsigned>(secOfDay / 3600),
                static_cast<unsigned>(secOfDay / 60 % 60), static_cast<unsigned>(secOfDay % 60));
  return buf;
}

std::string FormatRemainingTime(int64_t ms) {
  std::string out(1, '-');
  out.append(FormatTime(ms));
  return out;
}

}  // namespace tessaro

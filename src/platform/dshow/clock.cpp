/*
 * Reads monotonic system time in 100-ns units and serves it as a reference clock.
 */
#include "platform/dshow/clock.h"

#include <chrono>

namespace tessaro::dshow {

REFERENCE_TIME CSystemClock::Now() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  // 100 ns per unit, so 1,500 ns becomes 15 units; the integer division drops any remainder below
  // 100 ns.
  return ns.count() / 100;
}

HRESULT CSystemClock::GetTime(REFERENCE_TIME* time) {
  if (!time) return E_POINTER;
  *time = Now();
  return S_OK;
}

}  // namespace tessaro::dshow

// The system reference clock and the wait helper renderers use to meet a clock time.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/dshow/interfaces.h"

namespace tessaro::dshow {

// Monotonic system time (steady_clock) in 100-ns units.
class CSystemClock final : public com::ComObject<IReferenceClock> {
 public:
  HRESULT GetTime(REFERENCE_TIME* time) override;
  static REFERENCE_TIME Now();
};

// Waits on `cv` until `clock` reaches `target` or `abort()` becomes true (checked under `lock`
// whenever the variable is signalled). Waits in slices of real time and re-reads the clock, so
// a clock that drifts from the system time is still met. Returns true when the time came.
template <class AbortFn>
bool WaitForClock(IReferenceClock* clock, REFERENCE_TIME target, std::unique_lock<std::mutex>& lock,
                  std::condition_variable& cv, AbortFn abort) {
  for (;;) {
    if (abort()) return false;
    REFERENCE_TIME now = 0;
    if (FAILED(clock->GetTime(&now))) return true;
    if (now >= target) return true;
    // A clock that stalls (an audio device that stopped) must not make us sleep forever
    // without checking again, so a slice lasts at most 100 ms.
    REFERENCE_TIME slice = std::min<REFERENCE_TIME>(target - now, 100 * kUnitsPerMs);
    cv.wait_for(lock, std::chrono::microseconds(slice / 10 + 1));
  }
}

}  // namespace tessaro::dshow

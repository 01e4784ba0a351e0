// The pace of the renderer's reference clock.
#pragma once

#include "platform/dshow/types.h"

namespace tessaro::audio {

using dshow::REFERENCE_TIME;

// A monotonic time that advances with the system clock on its own and, while audio flows, is
// steered towards the audio's own time. A correction is spread over kTimeConstant and never
// exceeds kMaxSlew of the time elapsed, so a step in the audio's reported position (the latency
// settling just after playback starts, a timing update) changes the pace slightly instead of
// making the time jump; between steps the clock runs exactly at the audio's rate.
class AudioClock {
 public:
  static constexpr double kMaxSlew = 0.1;
  static constexpr REFERENCE_TIME kTimeConstant = 300 * dshow::kUnitsPerMs;

  explicit AudioClock(REFERENCE_TIME system) : value_(system), lastSystem_(system) {}

  // The clock at system time `system`; `audio` is where the audio says the clock should be, or
  // null while no audio flows.
  REFERENCE_TIME Advance(REFERENCE_TIME system, const REFERENCE_TIME* audio);

 private:
  REFERENCE_TIME value_;
  REFERENCE_TIME lastSystem_;
  double carry_ = 0;  // correction below one unit, kept so frequent reads do not lose it
};

}  // namespace tessaro::audio

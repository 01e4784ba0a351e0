/*
 * Advances the clock by the elapsed system time and, when an audio position is given, adds a
 * bounded share of its error, keeping the remainder below one unit in carry_.
 */
#include "filters/audio_renderer/audio_clock.h"

#include <algorithm>

namespace tessaro::audio {

REFERENCE_TIME AudioClock::Advance(REFERENCE_TIME system, const REFERENCE_TIME* audio) {
  // A system time that goes backwards counts as zero elapsed time, so the clock never moves back.
  REFERENCE_TIME elapsed = std::max<REFERENCE_TIME>(0, system - lastSystem_);
  lastSystem_ = std::max(lastSystem_, system);
  REFERENCE_TIME predicted = value_ + elapsed;
  if (audio) {
    double error = static_cast<double>(*audio - predicted);
    // For example, 30 ms elapsed against a 300 ms constant applies a tenth of the error, capped at
    // 3 ms.
    double share = std::min(1.0, static_cast<double>(elapsed) / kTimeConstant);
    double limit = kMaxSlew * static_cast<double>(elapsed);
    carry_ += std::clamp(error * share, -limit, limit);
    auto whole = static_cast<REFERENCE_TIME>(carry_);
    carry_ -= static_cast<double>(whole);
    predicted += whole;
  }
  value_ = predicted;
  return value_;
}

}  // namespace tessaro::audio

#include "dsp/compressor.h"

#include <algorithm>
#include <cmath>

#include "dsp/fast_math.h"

namespace tessaro::dsp {

TDCCompressor::TDCCompressor() : fCircle(2, 0.0) {}

// The factors are recomputed at once with the last sample period, and again by every buffer.
HRESULT TDCCompressor::set_AttackTime(float seconds) {
  if (!(seconds >= 0.0f)) return com::E_INVALIDARG;
  fAttackTime.store(seconds, std::memory_order_relaxed);
  fAttackFactor.store(SmoothingFactor(seconds), std::memory_order_relaxed);
  return com::S_OK;
}

HRESULT TDCCompressor::set_DecayTime(float seconds) {
  if (!(seconds >= 0.0f)) return com::E_INVALIDARG;
  fDecayTime.store(seconds, std::memory_order_relaxed);
  fDecayFactor.store(SmoothingFactor(seconds), std::memory_order_relaxed);
  return com::S_OK;
}

// Per-sample step that covers fAchiement of the way to a new gain within `time` seconds.
double TDCCompressor::SmoothingFactor(float time) const {
  const long double period = fSamplePeriod.load(std::memory_order_relaxed);
  const long double tau = time / -std::log(1.0L - static_cast<long double>(fAchiement));
  return static_cast<double>(1.0L - 1.0L / std::exp(period / tau));
}

void TDCCompressor::UpdateFactors(int rate) {
  fSamplePeriod.store(1.0 / rate, std::memory_order_relaxed);
  fThreshold = static_cast<double>(std::pow(10.0L, Load(fThresholdDB) / 20.0L));
  fAttackFactor.store(SmoothingFactor(Load(fAttackTime)), std::memory_order_relaxed);
  fDecayFactor.store(SmoothingFactor(Load(fDecayTime)), std::memory_order_relaxed);
  fGain = static_cast<double>(std::pow(10.0L, Load(fGainDB) / 20.0L));
}

void TDCCompressor::Process(void* buffer, uint32_t size, const TDSStream& stream) {
  if (!WillProcess(buffer, stream) || stream.Frequency <= 0) return;

  // A window of 2 ms; rates below 250 Hz would round it to nothing, so it keeps one sample.
  const int window = std::max(1, static_cast<int>(stream.Frequency * fRMSWindow / 1000.0 + 0.5));
  if (window != fCircleSize) {
    fCircleSize = window;
    fCircle.assign(window, 0.0);
    fRMSSum = 0.0;
    fCirclePos = 0;
  }
  UpdateFactors(stream.Frequency);

  ForEachChunkOf(buffer, size, stream, [&]<SampleKind K>(uint8_t* data, uint32_t bytes) {
    ProcessBlock<K>(data, bytes);
  });
}

// Works through the chunk in spans: the level window (a running sum, serial but short), then the
// compression targets for the whole span at once (independent of each other, so they are
// computed two at a time), then the gain smoothing and the output (serial again). Converting
// sample by sample gives the same result as converting the chunk into a work area first.
template <SampleKind K>
void TDCCompressor::ProcessBlock(uint8_t* data, uint32_t bytes) {
  constexpr int kBytes = SampleBytes(K);
  constexpr uint32_t kSpan = 256;
  const uint32_t n = bytes / kBytes;
  if (n == 0) return;
  const double attack = fAttackFactor.load(std::memory_order_relaxed);
  const double decay = fDecayFactor.load(std::memory_order_relaxed);
  const double exponent = 1.0 - 1.0 / Load(fRatio);
  // Comparing and raising squares spares a square root per sample:
  // (threshold / level)^e = (level^2 / threshold^2)^(-e/2).
  const double threshold_sq = fThreshold * fThreshold;
  const double inverse_threshold_sq = 1.0 / threshold_sq;
  const bool exotic_threshold = !(inverse_threshold_sq < 1e300);  // about -3000 dB and below
  const double to_square = 2.0 / fCircleSize;

  double x[kSpan], square[kSpan], target[kSpan];
  double sum = fRMSSum, gain = fCurrentGain;
  float g = fGainReduction;
  bool above = fAboveThrs;
  for (uint32_t base = 0; base < n; base += kSpan) {
    const uint32_t m = n - base < kSpan ? n - base : kSpan;
    uint8_t* p = data + size_t{base} * kBytes;

    double loudest = 0.0;
    for (uint32_t i = 0; i < m; ++i) {
      const float v = static_cast<float>(LoadNormalized<K>(p + i * kBytes));
      x[i] = v;
      const float level_input = K == SampleKind::kF32 ? SanitizeFloat(v) : v;
      const double sq = static_cast<double>(level_input) * level_input;
      sum += sq - fCircle[fCirclePos];  // one addition on the serial path
      fCircle[fCirclePos] = sq;
      if (++fCirclePos == fCircleSize) fCirclePos = 0;
      // The running sum can drift a hair below zero after loud samples leave the window.
      square[i] = (sum > 0.0 ? sum : 0.0) * to_square;  // level^2
      loudest = square[i] > loudest ? square[i] : loudest;
    }

    // Targets are needed only where the level is above the threshold, often nowhere in a span.
    const bool any_above = loudest > threshold_sq;
    if (any_above && exotic_threshold) {
      for (uint32_t i = 0; i < m; ++i)
        target[i] = std::pow(fThreshold / std::sqrt(square[i]), exponent);
    } else if (any_above) {
      // Only entries above the threshold are used; the rest are computed from a harmless base.
      double ratio[kSpan];
      for (uint32_t i = 0; i < m; ++i) {
        const double r = square[i] * inverse_threshold_sq;
        ratio[i] = r > 1.0 ? r : 1.0;
      }
      PowSpan(ratio, -0.5 * exponent, target, m);
    }

    // gain + (target - gain) * f, arranged as gain * (1 - f) + target * f so that only a
    // multiply and an add sit on the serial path, and without a branch on the level.
    for (uint32_t i = 0; i < m; ++i) {
      above = square[i] > threshold_sq;
      const double keep = above ? 1.0 - attack : 1.0 - decay;
      const double pull = above ? target[i] * attack : decay;
      gain = gain * keep + pull;
      g = static_cast<float>(fGain * gain);
      StoreNormalized<K>(p + i * kBytes, ClipFloat(static_cast<float>(x[i] * g)));
    }
  }
  fRMSSum = sum;
  fCurrentGain = gain;
  fGainReduction = g;
  fAboveThrs = above;
  fInputLevel = static_cast<float>(std::sqrt(std::max(0.0, sum) * to_square));
}

}  // namespace tessaro::dsp

#include "dsp/compressor.h"

#include <algorithm>
#include <cmath>

namespace tessaro::dsp {

TDCCompressor::TDCCompressor() : fCircle(2, 0.0), fLevelCircle(2, 0.0) {}

HRESULT TDCCompressor::set_Enabled(BOOL32 enabled) {
  SetEnabled(com::FromComBool(enabled));
  return com::S_OK;
}

// The factors are recomputed at once with the last sample period, and again by every buffer.
HRESULT TDCCompressor::set_AttackTime(float seconds) {
  fAttackTime.store(seconds, std::memory_order_relaxed);
  fAttackFactor.store(SmoothingFactor(seconds), std::memory_order_relaxed);
  return com::S_OK;
}

HRESULT TDCCompressor::set_DecayTime(float seconds) {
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
  if (!Enabled()) return;
  const SampleKind kind = SampleKindOf(stream.Bits, stream.Float);
  if (kind == SampleKind::kNone || stream.Channels <= 0 || stream.Frequency <= 0 || !buffer) return;

  // A window of 2 ms; rates below 250 Hz would round it to nothing, so it keeps one sample.
  const int window = std::max(1, static_cast<int>(stream.Frequency * fRMSWindow / 1000.0 + 0.5));
  if (window != fCircleSize) {
    fCircleSize = window;
    fCircle.assign(window, 0.0);
    fLevelCircle.assign(window, 0.0);
    fRMSSum = 0.0;
    fCirclePos = 0;
  }
  UpdateFactors(stream.Frequency);

  const uint32_t frame_bytes = static_cast<uint32_t>(SampleBytes(kind) * stream.Channels);
  DispatchSampleKind(kind, [&]<SampleKind K>() {
    ForEachChunk(static_cast<uint8_t*>(buffer), size, frame_bytes,
                 [&](uint8_t* data, uint32_t bytes) { ProcessBlock<K>(data, bytes); });
  });
}

// Samples are converted, processed and written back one at a time; the result is the same as
// converting the whole chunk into a work area first, without the work area.
template <SampleKind K>
void TDCCompressor::ProcessBlock(uint8_t* data, uint32_t bytes) {
  constexpr int kBytes = SampleBytes(K);
  const uint32_t n = bytes / kBytes;
  const Factors f{fAttackFactor.load(std::memory_order_relaxed),
                  fDecayFactor.load(std::memory_order_relaxed), 1.0 - 1.0 / Load(fRatio)};
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* p = data + size_t{i} * kBytes;
    StoreNormalized<K>(p, ProcessSample(static_cast<float>(LoadNormalized<K>(p)), f));
  }
}

float TDCCompressor::ProcessSample(float x, const Factors& f) {
  const float level = RMSLevel(x);
  fInputLevel = level;
  if (level > fThreshold) {
    fAboveThrs = true;
    const double target = std::pow(fThreshold / level, f.exponent);
    fCurrentGain += (target - fCurrentGain) * f.attack;
  } else {
    fAboveThrs = false;
    fCurrentGain += (1.0 - fCurrentGain) * f.decay;
  }
  const float g = static_cast<float>(fGain * fCurrentGain);
  fGainReduction = g;
  return ClipFloat(static_cast<float>(static_cast<double>(x) * g));
}

float TDCCompressor::RMSLevel(float x) {
  const double square = static_cast<double>(x) * x;
  fRMSSum -= fCircle[fCirclePos];
  fCircle[fCirclePos] = square;
  fRMSSum += square;
  // The running sum can drift a hair below zero after loud samples leave the window.
  const float level = static_cast<float>(std::sqrt(std::max(0.0, fRMSSum / fCircleSize * 2)));
  fLevelCircle[fCirclePos] = level;
  if (++fCirclePos == fCircleSize) fCirclePos = 0;
  return level;
}

}  // namespace tessaro::dsp

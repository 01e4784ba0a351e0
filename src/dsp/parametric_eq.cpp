/*
 * Peaking equaliser over interleaved audio, with one biquad per channel or one shared setting in
 * channel 0. Setters write atomics and raise fChanged. Process redesigns the coefficients when
 * that flag or the stream's rate or channel count changes, then filters each sample in place with
 * per-channel history.
 */
#include "dsp/parametric_eq.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessaro::dsp {

// With gain 0 dB, A = 1 makes the numerator equal the denominator, so the filter starts as unity.
TDCParametricEQ::TDCParametricEQ() {
  for (int c = 0; c < kMaxChannels; ++c) {
    fFrequency[c].store(8000.0f, std::memory_order_relaxed);
    fGain[c].store(0.0f, std::memory_order_relaxed);
    fQ[c].store(1.0f, std::memory_order_relaxed);
  }
}

HRESULT TDCParametricEQ::set_Seperate(BOOL32 seperate) {
  fSeperate.store(com::FromComBool(seperate), std::memory_order_relaxed);
  // Release pairs with the acquire exchange in Process, so the audio thread sees the new value
  // once it sees the flag.
  fChanged.store(true, std::memory_order_release);
  return com::S_OK;
}

HRESULT TDCParametricEQ::Get(const Setting& s, uint8_t channel, float* out) const {
  if (!out) return com::E_POINTER;
  *out = channel < kMaxChannels ? s[channel].load(std::memory_order_relaxed) : 0.0f;
  // An out-of-range channel reads as 0 with S_FALSE rather than an error.
  return channel < kMaxChannels ? com::S_OK : com::S_FALSE;
}

HRESULT TDCParametricEQ::Set(Setting& s, uint8_t channel, float v) {
  if (channel >= kMaxChannels) return com::S_FALSE;
  s[channel].store(v, std::memory_order_relaxed);
  fChanged.store(true, std::memory_order_release);
  return com::S_OK;
}

void TDCParametricEQ::Flush() {
  std::fill(fHistory.begin(), fHistory.end(), History{});
}

// Peaking filter: A = 10^(gain/40), w0 = 2 pi f / rate, alpha = sin(w0) / (2Q). A frequency
// below 1 Hz counts as 1 Hz. At or above half the rate the cookbook's w0 of 0 would give a filter
// whose numerator equals its denominator with a double pole on the unit circle, which drifts on
// rounding errors; such a channel, like one with a Q that is not positive, passes unchanged.
void TDCParametricEQ::Design(int rate) {
  // This is a snapshot, so ProcessBlock indexes the coefficients the way they were designed even
  // if set_Seperate runs meanwhile.
  fDesignedSeperate = fSeperate.load(std::memory_order_relaxed);
  for (int c = 0; c < (fDesignedSeperate ? kMaxChannels : 1); ++c) {
    const double f =
        std::max(1.0, static_cast<double>(fFrequency[c].load(std::memory_order_relaxed)));
    const double q = fQ[c].load(std::memory_order_relaxed);
    const double gain = fGain[c].load(std::memory_order_relaxed);
    Coefficients& k = fCoefficients[c];
    // At 44100 Hz, f = 22050 gives lround(44100) >= 44100 and a bypass; !(q > 0) also catches a
    // NaN Q.
    if (std::lround(2.0 * f) >= rate || !(q > 0.0) || !std::isfinite(q) || !std::isfinite(gain)) {
      k = Coefficients{};
      continue;
    }
    const double a = std::pow(10.0, gain / 40.0);
    const double w0 = 2.0 * std::numbers::pi * f / rate;
    const double alpha = std::sin(w0) / (2.0 * q);
    const double a0 = 1.0 + alpha / a;
    k.b0 = (1.0 + alpha * a) / a0;
    k.b1 = -2.0 * std::cos(w0) / a0;
    k.b2 = (1.0 - alpha * a) / a0;
    k.a1 = k.b1;
    k.a2 = (1.0 - alpha / a) / a0;
  }
}

void TDCParametricEQ::Process(void* buffer, uint32_t size, const TDSStream& stream) {
  if (!WillProcess(buffer, stream) || stream.Frequency <= 0) return;
  const bool format_changed = stream.Frequency != fRate || stream.Channels != fChannels;
  if (format_changed) {
    fRate = stream.Frequency;
    fChannels = stream.Channels;
    fHistory.assign(stream.Channels, History{});
  }
  // The exchange is evaluated first, so the flag is cleared even when a format change alone forces
  // the redesign.
  if (fChanged.exchange(false, std::memory_order_acquire) || format_changed) Design(fRate);

  ForEachChunkOf(buffer, size, stream, [&]<SampleKind K>(uint8_t* data, uint32_t bytes) {
    ProcessBlock<K>(data, bytes, stream.Channels);
  });
}

template <SampleKind K>
void TDCParametricEQ::ProcessBlock(uint8_t* data, uint32_t bytes, int channels) {
  constexpr int kBytes = SampleBytes(K);
  const uint32_t samples = bytes / kBytes;
  for (uint32_t i = 0; i < samples; ++i) {
    const int channel = static_cast<int>(i % static_cast<uint32_t>(channels));
    // In separate mode, channels at or past kMaxChannels share the last designed set.
    const Coefficients& k =
        fCoefficients[fDesignedSeperate ? std::min(channel, kMaxChannels - 1) : 0];
    History& h = fHistory[channel];
    uint8_t* p = data + size_t{i} * kBytes;
    double x = LoadNormalized<K>(p);
    if constexpr (K == SampleKind::kF32) x = SanitizeFloat(static_cast<float>(x));
    const double y = k.b0 * x + k.b1 * h.x1 + k.b2 * h.x2 - k.a1 * h.y1 - k.a2 * h.y2;
    // Shifts each delay line by one sample, so the next sample of this channel sees x and y as its
    // previous input and output.
    h = {x, h.x1, y, h.y1};
    StoreNormalized<K>(p, y);
  }
}

}  // namespace tessaro::dsp

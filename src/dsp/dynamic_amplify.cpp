/*
 * Applies one smoothed gain to all channels. Process derives the per-window law from the settings
 * and the stream's rate and splits the buffer into chunks. ProcessBlock then measures each
 * window's peak, asks NextAmplification for the new gain and ramps to it. The gain and the wait
 * counter carry over between windows, chunks and buffers.
 */
#include "dsp/dynamic_amplify.h"

#include <algorithm>
#include <cmath>

namespace tessaro::dsp {

namespace {

// Share of the way covered per window so that 90 % is covered within `ms`.
double StepPerWindow(uint32_t ms, double window_seconds) {
  if (ms == 0) return 1.0;
  // With 10 ms windows and 1000 ms, the step is 1 - 0.1^0.01 ≈ 0.0228, and after 100 windows one
  // tenth of the distance remains.
  return 1.0 - std::pow(0.1, window_seconds * 1000.0 / ms);
}

}  // namespace

void TDCDynamicAmplify::Process(void* buffer, uint32_t size, const TDSStream& stream) {
  if (!WillProcess(buffer, stream) || stream.Frequency <= 0) return;

  // At 44100 Hz this gives 441 + 0.5, truncated to 441 frames; the max keeps very low rates at one
  // frame.
  const int window = std::max(1, static_cast<int>(stream.Frequency * kWindowSeconds + 0.5));
  const double window_seconds = static_cast<double>(window) / stream.Frequency;
  const Law law{window, StepPerWindow(Load(fAttackTime), window_seconds),
                StepPerWindow(Load(fReleaseTime), window_seconds),
                std::max(1.0, Load(fMaxAmplification) / 1000.0)};
  // For example, 1000 ms at 48000 Hz gives a wait of 48000 frames; the 64-bit product avoids
  // overflow before the clamp.
  fAmpWait = static_cast<int32_t>(
      std::min<int64_t>(INT32_MAX, int64_t{Load(fAttackTime)} * stream.Frequency / 1000));

  ForEachChunkOf(buffer, size, stream, [&]<SampleKind K>(uint8_t* data, uint32_t bytes) {
    ProcessBlock<K>(data, bytes, stream.Channels, law);
  });
}

// The amplification at the end of a window of `frames` frames whose peak is `peak`.
double TDCDynamicAmplify::NextAmplification(double peak, int frames, const Law& law) {
  double amp = fLastAmp.load(std::memory_order_relaxed);
  if (peak > kGateLevel) {
    // A peak of 0.1 gives a target of 5, cut to the ceiling; any peak above 0.5 gives 1.0.
    const double target = std::clamp(kTargetPeak / peak, 1.0, law.ceiling);
    if (target < amp) {
      amp += (target - amp) * law.attack;
      fAmpWaitPos = 0;
    } else if (fAmpWaitPos < fAmpWait) {
      fAmpWaitPos += frames;
    } else {
      amp += (target - amp) * law.release;
    }
  }
  if (amp > law.ceiling) amp = law.ceiling;  // the ceiling may have been lowered meanwhile
  // A peak of 0.8 at a gain of 2 would reach 1.6, so the gain drops to 1.25.
  if (peak * amp > 1.0) {
    amp = 1.0 / peak;
    fAmpWaitPos = 0;
  }
  return std::max(amp, 1.0);
}

template <SampleKind K>
void TDCDynamicAmplify::ProcessBlock(uint8_t* data, uint32_t bytes, int channels, const Law& law) {
  constexpr int kBytes = SampleBytes(K);
  const int stride = kBytes * channels;
  const int frames = static_cast<int>(bytes / static_cast<uint32_t>(stride));
  for (int first = 0; first < frames; first += law.window) {
    const int count = std::min(law.window, frames - first);
    const int samples = count * channels;
    uint8_t* p = data + size_t(first) * stride;

    double peak = 0.0;
    for (int i = 0; i < samples; ++i)
      peak = std::max(peak, std::abs(LoadNormalized<K>(p + i * kBytes)));

    const double from = fLastAmp.load(std::memory_order_relaxed);
    const double to = NextAmplification(peak, count, law);
    // Ramp from the previous window's amplification, never past what keeps the peak in range.
    const double limit = peak > 0.0 ? std::max(1.0, 1.0 / peak) : law.ceiling;
    const double step = (to - from) / count;
    for (int f = 0; f < count; ++f) {
      const double amp = std::min(from + step * (f + 1), limit);
      for (int c = 0; c < channels; ++c) {
        uint8_t* s = p + (size_t(f) * channels + c) * kBytes;
        StoreNormalized<K>(s, LoadNormalized<K>(s) * amp);
      }
    }
    // Stored only after the ramp, so the next window's ramp starts from where this one ended.
    fLastAmp.store(static_cast<float>(to), std::memory_order_relaxed);
  }
}

}  // namespace tessaro::dsp

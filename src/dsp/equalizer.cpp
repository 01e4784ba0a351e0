#include "dsp/equalizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace tessaro::dsp {

namespace {

// Samples in the transform: integers as they are (8-bit re-centred), 32-bit integers scaled
// down by 32768 so that they fit a float's precision, floats bit for bit (but never a NaN or a
// huge value, which the overlap tails would carry on for good).
template <SampleKind K>
float ToTransform(const uint8_t* p) {
  if constexpr (K == SampleKind::kF32)
    return SanitizeFloat(LoadFloat(p));
  else if constexpr (K == SampleKind::kS32)
    return static_cast<float>(LoadInt<K>(p)) * (1.0f / 32768.0f);
  else
    return static_cast<float>(LoadInt<K>(p));
}

template <SampleKind K>
void FromTransform(uint8_t* p, float y) {
  if constexpr (K == SampleKind::kF32) {
    StoreFloat(p, y);
  } else if constexpr (K == SampleKind::kS32) {
    // Rounded in the scaled-down units, then scaled back: only the upper 17 bits survive.
    StoreInt<K>(p,
                Clip32(RoundClip(static_cast<double>(y), int64_t{-65537}, int64_t{65536}) * 32768));
  } else {
    StoreInt<K>(
        p, RoundClip(y, static_cast<int32_t>(SampleMin(K)), static_cast<int32_t>(SampleMax(K))));
  }
}

}  // namespace

TDCEqualizer::TDCEqualizer()
    : fPreviousOutput(size_t{kTailStride} * kMaxChannels, 0.0f),
      fWindow(kTailStride + 1),
      fBands(new std::atomic<float>[size_t{kMaxChannels} * kMaxBins]) {
  for (size_t i = 0; i < size_t{kMaxChannels} * kMaxBins; ++i)
    fBands[i].store(2.0f, std::memory_order_relaxed);
  fFFT.SetScale(true);
  fFFT.SetReOrder(false);
  for (TDCFFT& k : fCoeff) {
    k.SetScale(true);
    k.SetReOrder(false);
  }
  ApplySize(fts1024);
}

HRESULT TDCEqualizer::set_Seperate(BOOL32 seperate) {
  SetSeperate(com::FromComBool(seperate));
  return com::S_OK;
}

HRESULT TDCEqualizer::set_FFTSize(TDCFFTSize size) {
  SetFFTSize(size);
  return com::S_OK;
}

HRESULT TDCEqualizer::get_Band(uint8_t channel, uint16_t bin, int8_t* value) {
  return StoreOut(value, static_cast<int8_t>(GetBand(channel, bin)));
}

HRESULT TDCEqualizer::set_Band(uint8_t channel, uint16_t bin, int8_t value) {
  SetBand(channel, bin, value);
  return com::S_OK;
}

void TDCEqualizer::SetBand(int channel, int bin, int value) {
  if (channel < 0 || channel >= kMaxChannels || bin < 0 || bin >= kMaxBins) return;
  fBands[size_t{kMaxBins} * channel + bin].store(2.0f * std::pow(10.0f, value / 100.0f),
                                                 std::memory_order_relaxed);
  fNeedCoeff.store(true, std::memory_order_release);
}

int TDCEqualizer::GetBand(int channel, int bin) const {
  if (channel < 0 || channel >= kMaxChannels || bin < 0 || bin >= kMaxBins) return 0;
  const float stored = fBands[size_t{kMaxBins} * channel + bin].load(std::memory_order_relaxed);
  return static_cast<int>(std::lround(100.0 * std::log10(stored / 2.0)));
}

void TDCEqualizer::SetFFTSize(TDCFFTSize size) {
  fRequestedSize.store(std::min(size, fts8192), std::memory_order_relaxed);
  fNeedCoeff.store(true, std::memory_order_release);
}

void TDCEqualizer::SetSeperate(bool seperate) {
  if (fSeperate.exchange(seperate, std::memory_order_relaxed) != seperate)
    fNeedCoeff.store(true, std::memory_order_release);
}

void TDCEqualizer::SetEnabled(bool enabled) {
  if (enabled == Enabled()) return;
  if (enabled) Flush();
  fEnabled.store(enabled, std::memory_order_relaxed);
}

void TDCEqualizer::Flush() {
  std::fill(fPreviousOutput.begin(), fPreviousOutput.end(), 0.0f);
}

// Tails computed for the previous N/4 would land at the wrong offsets under a new size, so a
// size change starts from silence.
void TDCEqualizer::ApplySize(TDCFFTSize size) {
  fFFT.SetFFTSize(size);
  for (TDCFFT& k : fCoeff) k.SetFFTSize(size);
  fFFTSize = FFTLength(size);
  fFFTSize_3_4 = fFFTSize * 3 / 4;
  fFFTSize_1_2 = fFFTSize / 2;
  fFFTSize_1_4 = fFFTSize / 4;
  fFFTSize_1_8 = fFFTSize / 8;
  // Hann window over N/4 + 2 points for the N/4 + 1 taps; capacity reserved at creation.
  fWindow.resize(fFFTSize_1_4 + 1);
  for (int k = 0; k <= fFFTSize_1_4; ++k)
    fWindow[k] = static_cast<float>(
        0.5L - 0.5L * std::cos(2.0L * std::numbers::pi_v<long double> * k / (fFFTSize_1_4 + 2)));
  fKernelCount = 0;
  Flush();
}

int TDCEqualizer::KernelOf(int channel) const {
  return fKernelsSeperate ? std::min(channel, kMaxChannels - 1) : 0;
}

void TDCEqualizer::CalculateCoefficients(int channels) {
  fKernelsSeperate = Seperate();
  fKernelCount = fKernelsSeperate ? std::min(channels, kMaxChannels) : 1;
  const int n = fFFTSize;
  const int taps = fFFTSize_1_4 + 1;
  for (int c = 0; c < fKernelCount; ++c) {
    TDCFFT& kernel = fCoeff[c];
    TComplex* x = kernel.Cplx();
    // One-sided spectrum of the gains, to the time domain in natural order.
    std::memset(x, 0, sizeof(TComplex) * n);
    const std::atomic<float>* bands = &fBands[size_t{kMaxBins} * c];
    for (int k = 0; k < fFFTSize_1_2; ++k) x[k].re = bands[k].load(std::memory_order_relaxed);
    kernel.SetReOrder(true);
    kernel.IFFT();
    kernel.SetReOrder(false);
    // Rotate the zero-phase response by N/8 so that lags -N/8 ... +N/8 become taps 0 ... N/4.
    const int shift = fFFTSize_1_8;
    for (int k = 0; k < n - shift; ++k) x[k + shift].im = x[k].re;
    for (int k = n - shift; k < n; ++k) x[k + shift - n].im = x[k].re;
    // Only the real taps reach the output; a purely real kernel also lets two channels share one
    // transform, one in the real and one in the imaginary part.
    for (int k = 0; k < taps; ++k) x[k] = {x[k].im * fWindow[k], 0.0f};
    std::memset(x + taps, 0, sizeof(TComplex) * (n - taps));
    kernel.FFT();
  }
}

void TDCEqualizer::Process(void* buffer, uint32_t size, const TDSStream& stream) {
  if (!WillProcess(buffer, stream)) return;
  const int channels = stream.Channels;

  const TDCFFTSize requested = FFTSize();
  if (FFTLength(requested) != fFFTSize) ApplySize(requested);
  if (fPreviousOutput.size() < size_t{kTailStride} * channels)
    fPreviousOutput.resize(size_t{kTailStride} * channels, 0.0f);
  const bool need = fNeedCoeff.exchange(false, std::memory_order_acquire);
  if (need || fKernelCount == 0 || Seperate() != fKernelsSeperate ||
      (fKernelsSeperate && std::min(channels, kMaxChannels) > fKernelCount))
    CalculateCoefficients(channels);

  ForEachChunkOf(buffer, size, stream, [&]<SampleKind K>(uint8_t* data, uint32_t bytes) {
    ProcessBlock<K>(data, bytes, channels);
  });
}

template <SampleKind K>
void TDCEqualizer::ProcessBlock(uint8_t* data, uint32_t bytes, int channels) {
  const int stride = SampleBytes(K) * channels;
  const int frames = static_cast<int>(bytes / static_cast<uint32_t>(stride));
  for (int c = 0; c < channels;) {
    const bool pair = c + 1 < channels && KernelOf(c + 1) == KernelOf(c);
    for (int d = frames; d > 0; d -= fFFTSize_3_4)
      FilterBlock<K>(data, stride, frames - d, std::min(d, fFFTSize_3_4), c, pair ? c + 1 : -1);
    c += pair ? 2 : 1;
  }
}

// Filters `count` frames from frame `first` of one channel, or of two channels sharing a kernel
// (`pair` >= 0: the second one rides in the imaginary part).
template <SampleKind K>
void TDCEqualizer::FilterBlock(uint8_t* data, int stride, int first, int count, int channel,
                               int pair) {
  constexpr int kBytes = SampleBytes(K);
  const int n = fFFTSize;
  TComplex* x = fFFT.Cplx();
  uint8_t* p = data + size_t(first) * stride + size_t(channel) * kBytes;

  if (pair >= 0) {
    for (int i = 0; i < count; ++i)
      x[i] = {ToTransform<K>(p + i * stride), ToTransform<K>(p + i * stride + kBytes)};
  } else {
    for (int i = 0; i < count; ++i) x[i] = {ToTransform<K>(p + i * stride), 0.0f};
  }
  std::memset(x + count, 0, sizeof(TComplex) * (n - count));

  fFFT.FFT();
  const TComplex* h = fCoeff[KernelOf(channel)].Cplx();
  for (int k = 0; k < n; ++k) {
    const float re = x[k].re, im = x[k].im;
    x[k] = {re * h[k].re - im * h[k].im, re * h[k].im + im * h[k].re};
  }
  fFFT.IFFT();

  // Add the previous tail before taking the new one: for blocks shorter than N/4 the two
  // ranges overlap.
  const int overlap = fFFTSize_1_4;
  float* tail = Tail(channel);
  for (int i = 0; i < overlap; ++i) x[i].re += tail[i];
  for (int i = 0; i < overlap; ++i) tail[i] = x[count + i].re;
  if (pair >= 0) {
    float* tail2 = Tail(pair);
    for (int i = 0; i < overlap; ++i) x[i].im += tail2[i];
    for (int i = 0; i < overlap; ++i) tail2[i] = x[count + i].im;
    for (int i = 0; i < count; ++i) {
      FromTransform<K>(p + i * stride, x[i].re);
      FromTransform<K>(p + i * stride + kBytes, x[i].im);
    }
  } else {
    for (int i = 0; i < count; ++i) FromTransform<K>(p + i * stride, x[i].re);
  }
}

}  // namespace tessaro::dsp

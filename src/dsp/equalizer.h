// TDCEqualizer: a graphic equalizer with one gain per FFT bin, applied as a linear-phase FIR
// filter by fast convolution with overlap-add.
//
// From the bin gains it designs a kernel by frequency sampling, truncates it to N/4 + 1 taps
// centred on tap N/8 and shapes it with a Hann window over N/4 + 2 points; blocks of 3N/4 frames
// then fill an N-point transform exactly, so the convolution never wraps. The sound is delayed
// by N/8 frames (256 at 2048 points).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/dsp_interfaces.h"
#include "dsp/dsp_module.h"
#include "dsp/fast_fourier.h"
#include "dsp/sample_format.h"

namespace tessaro::dsp {

class TDCEqualizer final : public com::ComObject<IDCEqualizer>, public TDCDSPModule {
 public:
  // Gains, kernels and overlap tails are kept for this many channels. Further channels are
  // processed too, each with its own tail; with separate gains they use the last channel's.
  static constexpr int kMaxChannels = 10;
  static constexpr int kMaxBins = 8192;

  TDCEqualizer();

  // IDCEqualizer
  HRESULT get_Enabled(BOOL32* enabled) override { return StoreBool(enabled, Enabled()); }
  // Unlike the chain's switch, the interface keeps whatever tail was left.
  HRESULT set_Enabled(BOOL32 enabled) override { return StoreEnabled(enabled); }
  HRESULT get_Seperate(BOOL32* seperate) override { return StoreBool(seperate, Seperate()); }
  HRESULT set_Seperate(BOOL32 seperate) override;
  HRESULT get_FFTSize(TDCFFTSize* size) override { return StoreOut(size, FFTSize()); }
  HRESULT set_FFTSize(TDCFFTSize size) override;
  HRESULT get_Band(uint8_t channel, uint16_t bin, int8_t* value) override;
  HRESULT set_Band(uint8_t channel, uint16_t bin, int8_t value) override;

  // Gain of a bin: linear 10^(v/100), stored as twice that. Out-of-range indexes are ignored
  // (GetBand gives 0).
  void SetBand(int channel, int bin, int value);
  int GetBand(int channel, int bin) const;
  // The size takes effect, and the tails are cleared, when the next buffer is processed.
  void SetFFTSize(TDCFFTSize size);
  TDCFFTSize FFTSize() const { return fRequestedSize.load(std::memory_order_relaxed); }
  void SetSeperate(bool seperate);
  bool Seperate() const { return fSeperate.load(std::memory_order_relaxed); }

  // Turning the module on through the chain starts from empty tails.
  void SetEnabled(bool enabled) override;
  void Flush() override;
  void Process(void* buffer, uint32_t size, const TDSStream& stream) override;
  com::IUnknown* ControlInterface() override { return static_cast<IDCEqualizer*>(this); }

 private:
  void ApplySize(TDCFFTSize size);
  void CalculateCoefficients(int channels);
  int KernelOf(int channel) const;
  // Room for the longest tail, N/4 at 8192 points, per channel.
  static constexpr int kTailStride = 2048;
  float* Tail(int channel) { return fPreviousOutput.data() + size_t{kTailStride} * channel; }
  template <SampleKind K>
  void ProcessBlock(uint8_t* data, uint32_t bytes, int channels);
  template <SampleKind K>
  void FilterBlock(uint8_t* data, int stride, int first, int count, int channel, int pair);

  TDCFFT fFFT;
  std::array<TDCFFT, kMaxChannels> fCoeff;
  int fFFTSize = 0;
  int fFFTSize_3_4 = 0;
  int fFFTSize_1_2 = 0;
  int fFFTSize_1_4 = 0;
  int fFFTSize_1_8 = 0;
  std::atomic<TDCFFTSize> fRequestedSize{fts1024};
  std::atomic<bool> fSeperate{false};
  std::atomic<bool> fNeedCoeff{true};
  // The kernels in fCoeff were designed with this setting and for this many channels.
  bool fKernelsSeperate = false;
  int fKernelCount = 0;
  std::vector<float> fPreviousOutput;  // kTailStride floats per channel
  std::vector<float> fWindow;          // the kernel's window for the current size
  // Written by the UI thread while the streaming thread may be designing kernels from them.
  std::unique_ptr<std::atomic<float>[]> fBands;
};

}  // namespace tessaro::dsp

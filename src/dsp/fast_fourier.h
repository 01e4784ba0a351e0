// TDCFFT: in-place complex single-precision FFT of 2 ... 8192 points.
//
// Forward: X[k] = sum x[n] e^(+2 pi i nk/N), unscaled. Inverse: optionally scaled by 1/N first,
// then x[n] = sum X[k] e^(-2 pi i nk/N). With ReOrder the transforms take and give natural
// order; without it the forward transform leaves the spectrum in the kernel's own fixed
// permutation and the inverse expects that same permutation back, which is all that fast
// convolution needs and saves two reordering passes.
#pragma once

#include <cstdint>
#include <memory>

#include "dsp/dsp_types.h"

namespace tessaro::dsp {

struct TComplex {
  float re;
  float im;
};

class TDCFFT {
 public:
  static constexpr int kMaxLength = 8192;

  TDCFFT();
  TDCFFT(const TDCFFT&) = delete;
  TDCFFT& operator=(const TDCFFT&) = delete;

  void FFT();
  void IFFT();
  // Zeroes all kMaxLength entries.
  void Flush();

  // The data transformed in place; only the first Length() entries take part.
  TComplex* Cplx() { return fCplx.get(); }
  const TComplex* Cplx() const { return fCplx.get(); }

  TDCFFTSize FFTSize() const { return fFFTSize; }
  void SetFFTSize(TDCFFTSize size);
  int Length() const { return FFTLength(fFFTSize); }
  bool Scale() const { return fScale; }
  void SetScale(bool v) { fScale = v; }
  bool ReOrder() const { return fReOrder; }
  void SetReOrder(bool v) { fReOrder = v; }

  // Natural bin held at position p of the internal order, for the current size.
  uint32_t InternalBin(int p) const;

 private:
  struct FreeAligned {
    void operator()(void* p) const;
  };
  std::unique_ptr<TComplex[], FreeAligned> fSwapBuffer;
  std::unique_ptr<TComplex[], FreeAligned> fCplx;
  bool fScale = true;
  bool fReOrder = true;
  TDCFFTSize fFFTSize = fts512;
};

// The transform kernel is picked once at start-up by processor features; tests and benchmarks
// may switch it to compare the variants.
enum class FftKernel { kSse2, kAvx2 };
FftKernel ActiveFftKernel();
// False (and no change) when the processor cannot run the kernel.
bool SelectFftKernel(FftKernel kernel);

}  // namespace tessaro::dsp

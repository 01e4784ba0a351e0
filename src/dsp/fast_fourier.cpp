/*
 * Provides an in-place complex FFT on a 64-byte-aligned buffer sized for the longest transform. A
 * single Tables object is built on first use and holds, for each size code, a plan of radix-2 and
 * radix-4 stages with their twiddles, plus the permutations between the transform's internal
 * output order and natural bin order. Sizes of 16 points or more go to a SIMD kernel chosen from
 * the CPU's features; smaller sizes use scalar radix-2 loops. With reordering on, FFT puts its
 * output into natural order and IFFT takes natural-order input. With it off, both use internal
 * order, so spectra from the same size can still be multiplied bin by bin.
 */
#include "dsp/fast_fourier.h"

#include <atomic>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>
#include <vector>

#include "dsp/fft_plan.h"

namespace tessaro::dsp {

using fft_detail::KernelFns;
using fft_detail::Plan;
using fft_detail::Stage;

namespace {

// Code c stands for 2 << c points, so codes 0 ... fts8192 index the per-size arrays below.
constexpr int kSizeCount = fts8192 + 1;
constexpr int kSmallestPlanned = 16;  // below this a plain scalar radix-2 transform serves

// Twiddles, plans and reordering tables for every size, built once on first use.
class Tables {
 public:
  static const Tables& Get() {
    // A function-local static is built exactly once, even when first called from several threads.
    static const Tables tables;
    return tables;
  }

  const Plan& PlanFor(TDCFFTSize size) const { return plans_[size]; }
  const uint32_t* BinsFor(TDCFFTSize size) const { return bins_[size].data(); }
  const uint32_t* PositionsFor(TDCFFTSize size) const { return positions_[size].data(); }

 private:
  Tables() {
    for (int code = 0; code < kSizeCount; ++code) {
      // Examples: code 0 gives 2 points and code 3 gives 16.
      const int n = 2 << code;
      Plan& plan = plans_[code];
      plan.n = n;
      plan.stage_count = 0;
      plan.twiddles16 = nullptr;
      plan.rows = nullptr;
      std::vector<int> radices;
      int len = n;
      if (n >= kSmallestPlanned) {
        // code + 1 is log2 n. When it is odd, one radix-2 pass leaves a power of four. For n = 32
        // there is a radix-2 stage of 32, then len is 16 and the radix-4 loop adds nothing.
        if ((code + 1) % 2 == 1) {  // odd log2: one radix-2 pass first
          plan.stages[plan.stage_count++] = {2, len, Twiddles(2, len)};
          radices.push_back(2);
          len /= 2;
        }
        // Radix-4 passes shrink the sub-block down to 16 points. The last 16 are done by the fused
        // pass with twiddles16, which is why they are not added to radices.
        for (; len > 16; len /= 4) {
          plan.stages[plan.stage_count++] = {4, len, Twiddles(4, len)};
          radices.push_back(4);
        }
        plan.twiddles16 = Twiddles(4, 16);
      } else {
        // Below 16 points only radix-2 passes run, so the output is bit-reversed. For n = 8 the
        // loop below gives bins[1] = 4.
        for (; len > 1; len /= 2) radices.push_back(2);
      }
      // Position p holds bin s1 + r1 (s2 + r2 (...)), where s_i is the sub-block p falls in at
      // pass i; the fused 16-point pass leaves its last 16 bins in natural order.
      auto& bins = bins_[code];
      bins.resize(n);
      for (int p = 0; p < n; ++p) {
        uint32_t bin = 0, mult = 1;
        int rest = p, block = n;
        for (int r : radices) {
          block /= r;
          bin += mult * static_cast<uint32_t>(rest / block);
          rest %= block;
          mult *= static_cast<uint32_t>(r);
        }
        // The leftover `rest` is the offset within the final 16-point block, which the fused pass
        // leaves in natural order.
        bins[p] = bin + mult * static_cast<uint32_t>(rest);
      }
      auto& positions = positions_[code];
      positions.resize(n);
      // positions is the inverse permutation of bins.
      for (int p = 0; p < n; ++p) positions[bins[p]] = static_cast<uint32_t>(p);
      // Only plans of 64 points or more get rows, one entry per natural bin 0 ... n/16 - 1, giving
      // the 16-wide row of its internal position. For 16 and 32 points rows stays null, and FFT
      // and IFFT use the scalar permutation loops instead.
      if (n >= 64) {
        auto& rows = rows_[code];
        for (int c = 0; c < n / 16; ++c) rows.push_back(positions[c] / 16);
        plan.rows = rows.data();
      }
    }
  }

  // The layout documented with fft_detail::Stage, computed in long double.
  const float* Twiddles(int radix, int length) {
    // Each table lives in its own vector inside storage_. Growing the outer vector moves these
    // vectors without moving their data, so the pointers stored in the plans stay valid.
    std::vector<float>& t = storage_.emplace_back();
    const int count = length / radix;  // j = 0 ... count - 1
    // j runs in groups of four. For each group and each m = 1 ... radix - 1 it stores 8 floats of
    // cosines, each duplicated, then 8 floats of sines as -sin, +sin pairs, all at angle
    // 2πmj/length.
    for (int g = 0; g < count; g += 4) {
      for (int m = 1; m < radix; ++m) {
        float re[8], im[8];
        for (int k = 0; k < 4; ++k) {
          const long double a = 2.0L * std::numbers::pi_v<long double> * m * (g + k) /
                                static_cast<long double>(length);
          re[2 * k] = re[2 * k + 1] = static_cast<float>(std::cos(a));
          im[2 * k] = -static_cast<float>(std::sin(a));
          im[2 * k + 1] = static_cast<float>(std::sin(a));
        }
        t.insert(t.end(), re, re + 8);
        t.insert(t.end(), im, im + 8);
      }
    }
    return t.data();
  }

  Plan plans_[kSizeCount];
  std::vector<uint32_t> bins_[kSizeCount];       // internal position -> natural bin
  std::vector<uint32_t> positions_[kSizeCount];  // natural bin -> internal position
  std::vector<uint32_t> rows_[kSizeCount];
  std::vector<std::vector<float>> storage_;
};

// Sizes 2, 4 and 8: radix-2 decimation in frequency, bins in bit-reversed order.
void ScalarForward(TComplex* x, int n) {
  // Decimation in frequency: sums and twiddled differences are taken from the full length down to
  // pairs.
  for (int len = n; len >= 2; len /= 2) {
    const int half = len / 2;
    for (int base = 0; base < n; base += len)
      for (int j = 0; j < half; ++j) {
        const double a = 2.0 * std::numbers::pi * j / len;
        const std::complex<float> w(static_cast<float>(std::cos(a)),
                                    static_cast<float>(std::sin(a)));
        const std::complex<float> u(x[base + j].re, x[base + j].im);
        const std::complex<float> v(x[base + j + half].re, x[base + j + half].im);
        const std::complex<float> s = u + v, d = (u - v) * w;
        x[base + j] = {s.real(), s.imag()};
        x[base + j + half] = {d.real(), d.imag()};
      }
  }
}
// Works from pairs upward with conjugate twiddles, undoing ScalarForward's bit-reversed order.
void ScalarInverse(TComplex* x, int n) {
  for (int len = 2; len <= n; len *= 2) {
    const int half = len / 2;
    for (int base = 0; base < n; base += len)
      for (int j = 0; j < half; ++j) {
        const double a = 2.0 * std::numbers::pi * j / len;
        const std::complex<float> w(static_cast<float>(std::cos(a)),
                                    -static_cast<float>(std::sin(a)));
        const std::complex<float> u(x[base + j].re, x[base + j].im);
        const std::complex<float> v =
            std::complex<float>(x[base + j + half].re, x[base + j + half].im) * w;
        const std::complex<float> s = u + v, d = u - v;
        x[base + j] = {s.real(), s.imag()};
        x[base + j + half] = {d.real(), d.imag()};
      }
  }
}

bool CpuHasAvx2() {
  // Called first so the feature checks also work during static initialisation. AVX2 is used only
  // when FMA is present as well.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

std::atomic<const KernelFns*>& KernelSlot() {
  static std::atomic<const KernelFns*> slot{CpuHasAvx2() ? &fft_detail::kAvx2Kernel
                                                         : &fft_detail::kSse2Kernel};
  return slot;
}

constexpr std::align_val_t kAlign{64};

TComplex* AllocateComplex() {
  // Every buffer has room for kMaxLength values whatever the current size, so a size change never
  // reallocates.
  auto* p = static_cast<TComplex*>(::operator new(sizeof(TComplex) * TDCFFT::kMaxLength, kAlign));
  std::memset(p, 0, sizeof(TComplex) * TDCFFT::kMaxLength);
  return p;
}

}  // namespace

void TDCFFT::FreeAligned::operator()(void* p) const {
  ::operator delete(p, kAlign);
}

TDCFFT::TDCFFT() : fSwapBuffer(AllocateComplex()), fCplx(AllocateComplex()) {
  Tables::Get();  // build every table now rather than on a streaming thread
}

void TDCFFT::SetFFTSize(TDCFFTSize size) {
  // Larger codes are clamped so that lookups in the per-code tables stay in range.
  fFFTSize = size > fts8192 ? fts8192 : size;
}

uint32_t TDCFFT::InternalBin(int p) const {
  return Tables::Get().BinsFor(fFFTSize)[p];
}

void TDCFFT::Flush() {
  std::memset(fCplx.get(), 0, sizeof(TComplex) * kMaxLength);
}

void TDCFFT::FFT() {
  const Tables& tables = Tables::Get();
  const Plan& plan = tables.PlanFor(fFFTSize);
  const KernelFns* kernel = KernelSlot().load(std::memory_order_relaxed);
  const int n = Length();
  TComplex* x = fCplx.get();
  if (n >= kSmallestPlanned)
    kernel->forward(&x->re, plan);
  else
    ScalarForward(x, n);
  // With reordering off, the output stays in internal order and IFFT with reordering off takes it
  // unchanged.
  if (fReOrder) {
    TComplex* tmp = fSwapBuffer.get();
    if (plan.rows) {
      kernel->to_natural(&x->re, &tmp->re, plan);
    } else {
      const uint32_t* positions = tables.PositionsFor(fFFTSize);
      for (int k = 0; k < n; ++k) tmp[k] = x[positions[k]];
    }
    // The permutation cannot be done in place, so it goes through fSwapBuffer and is then copied
    // back.
    std::memcpy(x, tmp, sizeof(TComplex) * n);
  }
}

void TDCFFT::IFFT() {
  const Tables& tables = Tables::Get();
  const Plan& plan = tables.PlanFor(fFFTSize);
  const KernelFns* kernel = KernelSlot().load(std::memory_order_relaxed);
  const int n = Length();
  TComplex* x = fCplx.get();
  if (fReOrder) {
    TComplex* tmp = fSwapBuffer.get();
    if (plan.rows) {
      kernel->from_natural(&x->re, &tmp->re, plan);
    } else {
      const uint32_t* bins = tables.BinsFor(fFFTSize);
      for (int p = 0; p < n; ++p) tmp[p] = x[bins[p]];
    }
    std::memcpy(x, tmp, sizeof(TComplex) * n);
  }
  // The 1/n factor is passed to the SIMD kernel, or applied to the input before the scalar passes.
  const float scale = fScale ? 1.0f / static_cast<float>(n) : 1.0f;
  if (n >= kSmallestPlanned) {
    kernel->inverse(&x->re, plan, scale);
  } else {
    for (int i = 0; i < n; ++i) x[i] = {x[i].re * scale, x[i].im * scale};
    ScalarInverse(x, n);
  }
}

FftKernel ActiveFftKernel() {
  return KernelSlot().load() == &fft_detail::kAvx2Kernel ? FftKernel::kAvx2 : FftKernel::kSse2;
}

bool SelectFftKernel(FftKernel kernel) {
  // A request for AVX2 on a CPU without AVX2 and FMA is refused and the current kernel is kept;
  // SSE2 is always accepted.
  if (kernel == FftKernel::kAvx2 && !CpuHasAvx2()) return false;
  KernelSlot().store(kernel == FftKernel::kAvx2 ? &fft_detail::kAvx2Kernel
                                                : &fft_detail::kSse2Kernel);
  return true;
}

}  // namespace tessaro::dsp

// Precomputed plans shared by the FFT kernels. Kept free of inline functions: the kernels are
// compiled with different instruction sets, and a shared inline function could be emitted with
// the wider set and then picked by the linker for every caller.
#pragma once

#include <cstdint>

namespace tessaro::dsp::fft_detail {

// One decimation-in-frequency pass over blocks of `length` points. Twiddles come in groups of
// four consecutive j, each twiddle as 8 floats of duplicated real parts then 8 floats of
// imaginary parts signed (-im, +im), so that a complex product is one swap and two multiplies.
// Radix 4: w^j, w^2j, w^3j per group (48 floats); radix 2: w^j (16 floats); w = e^(2 pi i/length).
struct Stage {
  int radix;
  int length;
  const float* twiddles;
};

// Plans for N >= 16: `stages` run first (largest block first), then a fused pass over blocks of
// 16 points that does the last two radix-4 steps in registers and stores each block in natural
// order.
//
// Internal position 16h + t holds natural bin c(h) + (n/16) t, so reordering is a transpose of
// 16-point rows into columns; `rows` lists h by c (n >= 64, else null).
struct Plan {
  int n;
  int stage_count;
  Stage stages[8];
  const float* twiddles16;
  const uint32_t* rows;
};

struct KernelFns {
  void (*forward)(float* data, const Plan& plan);
  void (*inverse)(float* data, const Plan& plan, float scale);
  // Out-of-place reordering between internal and natural order (plans with rows only).
  void (*to_natural)(const float* internal, float* natural, const Plan& plan);
  void (*from_natural)(const float* natural, float* internal, const Plan& plan);
};

extern const KernelFns kSse2Kernel;
extern const KernelFns kAvx2Kernel;

}  // namespace tessaro::dsp::fft_detail

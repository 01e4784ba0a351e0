// AVX2/FMA build of the FFT passes, chosen at start-up when the processor has both.
#include <immintrin.h>

#include "dsp/fft_kernel_impl.h"

namespace tessaro::dsp::fft_detail {
namespace {

// Holds four complex values as eight interleaved floats in one __m256, with the operations
// Passes<V> needs.
struct Avx2 {
  using Quad = __m256;
  static Quad Load(const float* p) { return _mm256_loadu_ps(p); }
  static void Store(float* p, Quad q) { _mm256_storeu_ps(p, q); }
  static Quad Splat(float v) { return _mm256_set1_ps(v); }
  static Quad Add(Quad a, Quad b) { return _mm256_add_ps(a, b); }
  static Quad Sub(Quad a, Quad b) { return _mm256_sub_ps(a, b); }
  static Quad Mul(Quad a, Quad b) { return _mm256_mul_ps(a, b); }
  // This rounds a*b + c once, so results may differ in the last bits from the SSE2 build.
  static Quad MulAdd(Quad a, Quad b, Quad c) { return _mm256_fmadd_ps(a, b, c); }
  static Quad NegMulAdd(Quad a, Quad b, Quad c) { return _mm256_fnmadd_ps(a, b, c); }
  // 0xB1 swaps the real and imaginary part of each complex value.
  static Quad Swap(Quad a) { return _mm256_permute_ps(a, 0xB1); }
  static Quad NegateReal(Quad a) {
    // Only the low float of each 64-bit lane, the real part, gets its sign flipped.
    return _mm256_xor_ps(a, _mm256_castsi256_ps(_mm256_set1_epi64x(0x80000000LL)));
  }
  // Each complex value moves as one double. The unpacks pair rows within 128-bit halves, and the
  // permutes join the lower halves into columns 0 and 1 and the upper halves into columns 2 and 3.
  static void Transpose(Quad& r0, Quad& r1, Quad& r2, Quad& r3) {
    const __m256d t0 = _mm256_unpacklo_pd(_mm256_castps_pd(r0), _mm256_castps_pd(r1));
    const __m256d t1 = _mm256_unpackhi_pd(_mm256_castps_pd(r0), _mm256_castps_pd(r1));
    const __m256d t2 = _mm256_unpacklo_pd(_mm256_castps_pd(r2), _mm256_castps_pd(r3));
    const __m256d t3 = _mm256_unpackhi_pd(_mm256_castps_pd(r2), _mm256_castps_pd(r3));
    r0 = _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x20));
    r1 = _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x20));
    r2 = _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x31));
    r3 = _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x31));
  }
};

void Forward(float* x, const Plan& plan) {
  Passes<Avx2>::Forward(x, plan);
}
void Inverse(float* x, const Plan& plan, float scale) {
  Passes<Avx2>::Inverse(x, plan, scale);
}
void ToNatural(const float* in, float* out, const Plan& plan) {
  Passes<Avx2>::ToNatural(in, out, plan);
}
void FromNatural(const float* in, float* out, const Plan& plan) {
  Passes<Avx2>::FromNatural(in, out, plan);
}

}  // namespace

// The order follows KernelFns: forward, inverse, to_natural, from_natural.
const KernelFns kAvx2Kernel{&Forward, &Inverse, &ToNatural, &FromNatural};

}  // namespace tessaro::dsp::fft_detail

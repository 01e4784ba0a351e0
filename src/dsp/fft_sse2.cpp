// SSE2 build of the FFT passes: the baseline every x86-64 processor runs.
#include <emmintrin.h>

#include "dsp/fft_kernel_impl.h"

namespace tessaro::dsp::fft_detail {
namespace {

// A quad is two __m128 halves of two complex values each, so Passes<V> runs the same code as on
// AVX2 with every operation done twice.
struct Sse2 {
  struct Quad {
    __m128 lo, hi;
  };
  static Quad Load(const float* p) { return {_mm_loadu_ps(p), _mm_loadu_ps(p + 4)}; }
  static void Store(float* p, Quad q) {
    _mm_storeu_ps(p, q.lo);
    _mm_storeu_ps(p + 4, q.hi);
  }
  static Quad Splat(float v) { return {_mm_set1_ps(v), _mm_set1_ps(v)}; }
  static Quad Add(Quad a, Quad b) { return {_mm_add_ps(a.lo, b.lo), _mm_add_ps(a.hi, b.hi)}; }
  static Quad Sub(Quad a, Quad b) { return {_mm_sub_ps(a.lo, b.lo), _mm_sub_ps(a.hi, b.hi)}; }
  static Quad Mul(Quad a, Quad b) { return {_mm_mul_ps(a.lo, b.lo), _mm_mul_ps(a.hi, b.hi)}; }
  // SSE2 has no fused multiply-add, so this rounds twice and results may differ slightly from the
  // AVX2 build.
  static Quad MulAdd(Quad a, Quad b, Quad c) { return Add(Mul(a, b), c); }
  static Quad NegMulAdd(Quad a, Quad b, Quad c) { return Sub(c, Mul(a, b)); }
  // 0xB1 swaps the real and imaginary part of each complex value in both halves.
  static Quad Swap(Quad a) {
    return {_mm_shuffle_ps(a.lo, a.lo, 0xB1), _mm_shuffle_ps(a.hi, a.hi, 0xB1)};
  }
  static Quad NegateReal(Quad a) {
    // _mm_set_epi32 lists the highest element first, so INT32_MIN lands in elements 0 and 2, which
    // are the real parts.
    const __m128 m = _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN));
    return {_mm_xor_ps(a.lo, m), _mm_xor_ps(a.hi, m)};
  }
  // Transposes a 4x4 matrix of complex values held as four rows.
  static void Transpose(Quad& r0, Quad& r1, Quad& r2, Quad& r3) {
    // Each complex value is handled as one double; lo pairs the first complex of two registers and
    // hi pairs the second.
    auto lo = [](__m128 a, __m128 b) {
      return _mm_castpd_ps(_mm_unpacklo_pd(_mm_castps_pd(a), _mm_castps_pd(b)));
    };
    auto hi = [](__m128 a, __m128 b) {
      return _mm_castpd_ps(_mm_unpackhi_pd(_mm_castps_pd(a), _mm_castps_pd(b)));
    };
    const Quad o0{lo(r0.lo, r1.lo), lo(r2.lo, r3.lo)};
    const Quad o1{hi(r0.lo, r1.lo), hi(r2.lo, r3.lo)};
    const Quad o2{lo(r0.hi, r1.hi), lo(r2.hi, r3.hi)};
    const Quad o3{hi(r0.hi, r1.hi), hi(r2.hi, r3.hi)};
    // The rows are assigned only after all four outputs exist, since every output reads from
    // several of the rows it overwrites.
    r0 = o0;
    r1 = o1;
    r2 = o2;
    r3 = o3;
  }
};

void Forward(float* x, const Plan& plan) {
  Passes<Sse2>::Forward(x, plan);
}
void Inverse(float* x, const Plan& plan, float scale) {
  Passes<Sse2>::Inverse(x, plan, scale);
}
void ToNatural(const float* in, float* out, const Plan& plan) {
  Passes<Sse2>::ToNatural(in, out, plan);
}
void FromNatural(const float* in, float* out, const Plan& plan) {
  Passes<Sse2>::FromNatural(in, out, plan);
}

}  // namespace

const KernelFns kSse2Kernel{&Forward, &Inverse, &ToNatural, &FromNatural};

}  // namespace tessaro::dsp::fft_detail

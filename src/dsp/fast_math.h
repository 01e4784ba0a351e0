// Vectorised power function for per-sample loops: b^e for a span of bases, two at a time with
// SSE2, through log2 and exp2 polynomials accurate to about 1e-11 relative, so that results
// differ from std::pow's only by rounding.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace tessaro::dsp {

namespace fast_math_detail {

// a + b x
inline __m128d Line(double a, double b, __m128d x) {
  return _mm_add_pd(_mm_set1_pd(a), _mm_mul_pd(_mm_set1_pd(b), x));
}

inline __m128d Log2(__m128d x) {
  const __m128i bits = _mm_castpd_si128(x);
  const __m128i mantissa_mask = _mm_set1_epi64x(0x000FFFFFFFFFFFFFLL);
  const __m128i one = _mm_set1_epi64x(0x3FF0000000000000LL);
  __m128d m = _mm_castsi128_pd(_mm_or_si128(_mm_and_si128(bits, mantissa_mask), one));
  __m128i exponent = _mm_srli_epi64(bits, 52);
  // Centre the mantissa on 1: [sqrt(1/2), sqrt(2)).
  const __m128d big = _mm_cmpgt_pd(m, _mm_set1_pd(1.4142135623730951));
  m = _mm_sub_pd(m, _mm_and_pd(big, _mm_mul_pd(m, _mm_set1_pd(0.5))));
  exponent = _mm_sub_epi64(exponent, _mm_castpd_si128(big));  // all-ones lane: +1
  // The biased exponent (< 2^11) as a double: put it under the mantissa of 2^52.
  const __m128d two52 = _mm_set1_pd(4503599627370496.0);
  const __m128d e = _mm_sub_pd(_mm_castsi128_pd(_mm_or_si128(exponent, _mm_castpd_si128(two52))),
                               _mm_set1_pd(4503599627370496.0 + 1023.0));
  // ln(m) = 2 atanh(t), t = (m - 1)/(m + 1), |t| <= 0.172.
  const __m128d t = _mm_div_pd(_mm_sub_pd(m, _mm_set1_pd(1.0)), _mm_add_pd(m, _mm_set1_pd(1.0)));
  // 1 + u/3 + u^2/5 + ... + u^5/11 with u = t^2, evaluated as a tree (Estrin) rather than a
  // chain: the loop is bound by latency, not by the number of operations.
  const __m128d u = _mm_mul_pd(t, t), u2 = _mm_mul_pd(u, u);
  const __m128d q0 = Line(1.0, 1.0 / 3, u), q1 = Line(1.0 / 5, 1.0 / 7, u),
                q2 = Line(1.0 / 9, 1.0 / 11, u);
  const __m128d s = _mm_add_pd(q0, _mm_mul_pd(u2, _mm_add_pd(q1, _mm_mul_pd(u2, q2))));
  return _mm_add_pd(e, _mm_mul_pd(_mm_mul_pd(t, s), _mm_set1_pd(2.0 * 1.4426950408889634)));
}

// |z| is limited to 1000: beyond that the result saturates at 2^+-1000.
inline __m128d Exp2(__m128d z) {
  z = _mm_min_pd(_mm_max_pd(z, _mm_set1_pd(-1000.0)), _mm_set1_pd(1000.0));
  // Adding 1.5 * 2^52 rounds to an integer, which then sits in the low mantissa bits.
  const __m128d magic = _mm_set1_pd(6755399441055744.0);
  const __m128d shifted = _mm_add_pd(z, magic);
  const __m128d n = _mm_sub_pd(shifted, magic);
  const __m128d f = _mm_mul_pd(_mm_sub_pd(z, n), _mm_set1_pd(0.6931471805599453));
  // e^f by its Taylor series to degree 10, evaluated as a tree.
  const __m128d f2 = _mm_mul_pd(f, f), f4 = _mm_mul_pd(f2, f2), f8 = _mm_mul_pd(f4, f4);
  const __m128d r0 = _mm_add_pd(Line(1.0, 1.0, f), _mm_mul_pd(f2, Line(1.0 / 2, 1.0 / 6, f)));
  const __m128d r1 =
      _mm_add_pd(Line(1.0 / 24, 1.0 / 120, f), _mm_mul_pd(f2, Line(1.0 / 720, 1.0 / 5040, f)));
  const __m128d r2 =
      _mm_add_pd(Line(1.0 / 40320, 1.0 / 362880, f), _mm_mul_pd(f2, _mm_set1_pd(1.0 / 3628800)));
  const __m128d p = _mm_add_pd(_mm_add_pd(r0, _mm_mul_pd(f4, r1)), _mm_mul_pd(f8, r2));
  const __m128i k = _mm_sub_epi64(_mm_castpd_si128(shifted), _mm_castpd_si128(magic));
  const __m128i scale = _mm_slli_epi64(_mm_add_epi64(k, _mm_set1_epi64x(1023)), 52);
  return _mm_mul_pd(p, _mm_castsi128_pd(scale));
}

}  // namespace fast_math_detail

// out[i] = base[i]^exponent for positive, finite, normal bases.
inline void PowSpan(const double* base, double exponent, double* out, uint32_t n) {
  using namespace fast_math_detail;
  const __m128d e = _mm_set1_pd(exponent);
  uint32_t i = 0;
  for (; i + 2 <= n; i += 2)
    _mm_storeu_pd(out + i, Exp2(_mm_mul_pd(e, Log2(_mm_loadu_pd(base + i)))));
  if (i < n) _mm_store_sd(out + i, Exp2(_mm_mul_pd(e, Log2(_mm_set1_pd(base[i])))));
}

}  // namespace tessaro::dsp

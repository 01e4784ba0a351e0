// The FFT passes, written once over a vector type V that holds four complex values ("quad").
// Included only by the per-instruction-set units; everything here has internal linkage so that
// each unit keeps its own copy built for its own instruction set.
#pragma once

#include "dsp/fft_plan.h"

namespace tessaro::dsp::fft_detail {
namespace {

template <class V>
struct Passes {
  using Q = typename V::Quad;

  // x * w and x * conj(w) with w given as duplicated real parts and signed imaginary parts.
  static Q Mul(Q x, const float* t) {
    return V::MulAdd(V::Swap(x), V::Load(t + 8), V::Mul(x, V::Load(t)));
  }
  static Q MulConj(Q x, const float* t) {
    return V::NegMulAdd(V::Swap(x), V::Load(t + 8), V::Mul(x, V::Load(t)));
  }
  static Q TimesI(Q x) { return V::NegateReal(V::Swap(x)); }

  // Radix-4 butterfly: forward with W4 = +i, inverse with W4 = -i.
  template <bool kInverse>
  static void Butterfly4(Q& a, Q& b, Q& c, Q& d) {
    const Q u0 = V::Add(a, c), u1 = V::Sub(a, c), u2 = V::Add(b, d), u3 = TimesI(V::Sub(b, d));
    a = V::Add(u0, u2);
    c = V::Sub(u0, u2);
    b = kInverse ? V::Sub(u1, u3) : V::Add(u1, u3);
    d = kInverse ? V::Add(u1, u3) : V::Sub(u1, u3);
  }
  static void Forward4(Q& a, Q& b, Q& c, Q& d) { Butterfly4<false>(a, b, c, d); }
  static void Inverse4(Q& a, Q& b, Q& c, Q& d) { Butterfly4<true>(a, b, c, d); }

  static void ForwardRadix2(float* x, int n, const Stage& s) {
    const int half = s.length / 2;
    for (int base = 0; base < n; base += s.length) {
      float* p = x + 2 * base;
      const float* t = s.twiddles;
      for (int j = 0; j < half; j += 4, p += 8, t += 16) {
        const Q a = V::Load(p), b = V::Load(p + 2 * half);
        V::Store(p, V::Add(a, b));
        V::Store(p + 2 * half, Mul(V::Sub(a, b), t));
      }
    }
  }
  static void InverseRadix2(float* x, int n, const Stage& s) {
    const int half = s.length / 2;
    for (int base = 0; base < n; base += s.length) {
      float* p = x + 2 * base;
      const float* t = s.twiddles;
      for (int j = 0; j < half; j += 4, p += 8, t += 16) {
        const Q a = V::Load(p), b = MulConj(V::Load(p + 2 * half), t);
        V::Store(p, V::Add(a, b));
        V::Store(p + 2 * half, V::Sub(a, b));
      }
    }
  }

  static void ForwardRadix4(float* x, int n, const Stage& s) {
    const int q2 = s.length / 2;  // a quarter of the block, in floats
    for (int base = 0; base < n; base += s.length) {
      float* p = x + 2 * base;
      const float* t = s.twiddles;
      for (int j = 0; j < s.length / 4; j += 4, p += 8, t += 48) {
        Q a = V::Load(p), b = V::Load(p + q2), c = V::Load(p + 2 * q2), d = V::Load(p + 3 * q2);
        Forward4(a, b, c, d);
        V::Store(p, a);
        V::Store(p + q2, Mul(b, t));
        V::Store(p + 2 * q2, Mul(c, t + 16));
        V::Store(p + 3 * q2, Mul(d, t + 32));
      }
    }
  }
  static void InverseRadix4(float* x, int n, const Stage& s) {
    const int q2 = s.length / 2;
    for (int base = 0; base < n; base += s.length) {
      float* p = x + 2 * base;
      const float* t = s.twiddles;
      for (int j = 0; j < s.length / 4; j += 4, p += 8, t += 48) {
        Q a = V::Load(p), b = MulConj(V::Load(p + q2), t), c = MulConj(V::Load(p + 2 * q2), t + 16),
          d = MulConj(V::Load(p + 3 * q2), t + 32);
        Inverse4(a, b, c, d);
        V::Store(p, a);
        V::Store(p + q2, b);
        V::Store(p + 2 * q2, c);
        V::Store(p + 3 * q2, d);
      }
    }
  }

  // The last two radix-4 steps on each block of 16: rows of four points, a butterfly across
  // rows, twiddles, a 4x4 transpose and a second butterfly across rows. Storing the rows as they
  // come out leaves the block's 16 bins in natural order.
  static void Forward16(float* x, int n, const float* t) {
    for (float* p = x; p < x + 2 * n; p += 32) {
      Q r0 = V::Load(p), r1 = V::Load(p + 8), r2 = V::Load(p + 16), r3 = V::Load(p + 24);
      Forward4(r0, r1, r2, r3);
      r1 = Mul(r1, t);
      r2 = Mul(r2, t + 16);
      r3 = Mul(r3, t + 32);
      V::Transpose(r0, r1, r2, r3);
      Forward4(r0, r1, r2, r3);
      V::Store(p, r0);
      V::Store(p + 8, r1);
      V::Store(p + 16, r2);
      V::Store(p + 24, r3);
    }
  }
  static void Inverse16(float* x, int n, const float* t, float scale) {
    const Q k = V::Splat(scale);
    for (float* p = x; p < x + 2 * n; p += 32) {
      Q r0 = V::Mul(V::Load(p), k), r1 = V::Mul(V::Load(p + 8), k), r2 = V::Mul(V::Load(p + 16), k),
        r3 = V::Mul(V::Load(p + 24), k);
      Inverse4(r0, r1, r2, r3);
      V::Transpose(r0, r1, r2, r3);
      r1 = MulConj(r1, t);
      r2 = MulConj(r2, t + 16);
      r3 = MulConj(r3, t + 32);
      Inverse4(r0, r1, r2, r3);
      V::Store(p, r0);
      V::Store(p + 8, r1);
      V::Store(p + 16, r2);
      V::Store(p + 24, r3);
    }
  }

  // Four rows whose bins are adjacent columns go through 4x4 transposes, so that both sides are
  // read and written four points at a time.
  static void ToNatural(const float* in, float* out, const Plan& plan) {
    const int cols = plan.n / 16;
    for (int c = 0; c < cols; c += 4) {
      const float* r0 = in + 32 * plan.rows[c];
      const float* r1 = in + 32 * plan.rows[c + 1];
      const float* r2 = in + 32 * plan.rows[c + 2];
      const float* r3 = in + 32 * plan.rows[c + 3];
      for (int t = 0; t < 16; t += 4) {
        Q a = V::Load(r0 + 2 * t), b = V::Load(r1 + 2 * t), d = V::Load(r2 + 2 * t),
          e = V::Load(r3 + 2 * t);
        V::Transpose(a, b, d, e);
        float* o = out + 2 * (c + cols * t);
        V::Store(o, a);
        V::Store(o + 2 * cols, b);
        V::Store(o + 4 * cols, d);
        V::Store(o + 6 * cols, e);
      }
    }
  }
  static void FromNatural(const float* in, float* out, const Plan& plan) {
    const int cols = plan.n / 16;
    for (int c = 0; c < cols; c += 4) {
      float* r0 = out + 32 * plan.rows[c];
      float* r1 = out + 32 * plan.rows[c + 1];
      float* r2 = out + 32 * plan.rows[c + 2];
      float* r3 = out + 32 * plan.rows[c + 3];
      for (int t = 0; t < 16; t += 4) {
        const float* i = in + 2 * (c + cols * t);
        Q a = V::Load(i), b = V::Load(i + 2 * cols), d = V::Load(i + 4 * cols),
          e = V::Load(i + 6 * cols);
        V::Transpose(a, b, d, e);
        V::Store(r0 + 2 * t, a);
        V::Store(r1 + 2 * t, b);
        V::Store(r2 + 2 * t, d);
        V::Store(r3 + 2 * t, e);
      }
    }
  }

  static void Forward(float* x, const Plan& plan) {
    for (int i = 0; i < plan.stage_count; ++i) {
      const Stage& s = plan.stages[i];
      if (s.radix == 2)
        ForwardRadix2(x, plan.n, s);
      else
        ForwardRadix4(x, plan.n, s);
    }
    Forward16(x, plan.n, plan.twiddles16);
  }
  // The exact mirror of Forward with conjugate twiddles; the scaling rides on the first pass.
  static void Inverse(float* x, const Plan& plan, float scale) {
    Inverse16(x, plan.n, plan.twiddles16, scale);
    for (int i = plan.stage_count - 1; i >= 0; --i) {
      const Stage& s = plan.stages[i];
      if (s.radix == 2)
        InverseRadix2(x, plan.n, s);
      else
        InverseRadix4(x, plan.n, s);
    }
  }
};

}  // namespace
}  // namespace tessaro::dsp::fft_detail

// Fixtures for the DSP tests: interleaved PCM written independently of the library's helpers,
// and a check of a control interface's get/set pairs.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/dsp_module.h"

namespace tessaro::dsp::test {

struct Format {
  int bits;
  bool is_float;
  int channels;
  int rate = 44100;
  int Bytes() const { return bits / 8; }
  TDSStream Stream() const {
    TDSStream s;
    s.Frequency = rate;
    s.Channels = channels;
    s.Bits = bits;
    s.Float = is_float;
    return s;
  }
  // Largest integer value of the width (1 for float).
  double Full() const { return is_float ? 1.0 : std::ldexp(1.0, bits - 1); }
};

// A buffer of `frames` frames; the value function gives raw sample values (integers in the
// width's range, 8-bit signed around 0, or floats), rounded to the nearest integer here.
inline std::vector<uint8_t> MakePcm(const Format& f, int frames,
                                    const std::function<double(int ch, int frame)>& value) {
  std::vector<uint8_t> buf(size_t(frames) * f.channels * f.Bytes());
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < f.channels; ++c) {
      uint8_t* p = buf.data() + (size_t(i) * f.channels + c) * f.Bytes();
      const double v = value(c, i);
      if (f.is_float) {
        const float x = static_cast<float>(v);
        std::memcpy(p, &x, 4);
        continue;
      }
      int64_t x = std::llround(v);
      if (f.bits == 8) x += 128;
      for (int b = 0; b < f.Bytes(); ++b) p[b] = static_cast<uint8_t>(x >> (8 * b));
    }
  return buf;
}

// Raw value of one sample, as MakePcm takes it.
inline double At(const std::vector<uint8_t>& buf, const Format& f, int ch, int frame) {
  const uint8_t* p = buf.data() + (size_t(frame) * f.channels + ch) * f.Bytes();
  if (f.is_float) {
    float x;
    std::memcpy(&x, p, 4);
    return x;
  }
  if (f.bits == 8) return int(p[0]) - 128;
  int64_t x = 0;
  for (int b = 0; b < f.Bytes(); ++b) x |= int64_t(p[b]) << (8 * b);
  const int shift = 64 - f.bits;
  return double(int64_t(uint64_t(x) << shift) >> shift);
}

inline double Sine(double amplitude, double hz, int frame, int rate = 44100) {
  return amplitude * std::sin(2.0 * std::numbers::pi * hz * frame / rate);
}

inline int Frames(const std::vector<uint8_t>& buf, const Format& f) {
  return static_cast<int>(buf.size() / (f.channels * f.Bytes()));
}

// Largest |value| of one channel over frames [from, to).
inline double Peak(const std::vector<uint8_t>& buf, const Format& f, int ch, int from, int to) {
  double m = 0;
  for (int i = from; i < to; ++i) m = std::max(m, std::abs(At(buf, f, ch, i)));
  return m;
}

// Runs one whole buffer through a module.
inline void Feed(TDCDSPModule& m, std::vector<uint8_t>& buf, const Format& f) {
  m.Process(buf.data(), static_cast<uint32_t>(buf.size()), f.Stream());
}

// One setting of a control interface: its getter and setter, the default and a value to store.
template <class I, class T>
struct Setting {
  com::HRESULT (I::*get)(T*);
  com::HRESULT (I::*set)(T);
  T initial;
  T value;
};

// Each getter gives the default; each setter stores its value, which the getter then gives.
template <class I, class T>
void ExpectSettingsRoundTrip(I* itf, std::initializer_list<Setting<I, T>> settings) {
  for (const auto& s : settings) {
    T v{};
    EXPECT_EQ((itf->*s.get)(&v), com::S_OK);
    EXPECT_EQ(v, s.initial);
    EXPECT_EQ((itf->*s.set)(s.value), com::S_OK);
    (itf->*s.get)(&v);
    EXPECT_EQ(v, s.value);
  }
}

}  // namespace tessaro::dsp::test

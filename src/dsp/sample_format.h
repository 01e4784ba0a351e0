// Sample access, rounding and clipping by sample width, shared by the DSP modules.
//
// 8-bit samples are unsigned with 128 as zero; 16- and 24-bit samples are signed (24-bit as three
// bytes little-endian); 32-bit samples are signed integers or floats. Integer results are rounded
// to the nearest integer with ties to even (the SSE conversion in its default rounding mode), then
// clipped to the width's range. 32-bit integers clip at -2147483647 so that negating a result can
// never overflow; a float that is not a number becomes full scale (+1.0), and so does a NaN that
// reaches an integer conversion, so that no path turns garbage into an arbitrary value.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace tessaro::dsp {

enum class SampleKind : uint8_t { kNone, kU8, kS16, kS24, kS32, kF32 };

// kNone for widths the modules leave alone. The float flag counts only for 32-bit samples.
constexpr SampleKind SampleKindOf(int bits, bool is_float) {
  switch (bits) {
    case 8:
      return SampleKind::kU8;
    case 16:
      return SampleKind::kS16;
    case 24:
      return SampleKind::kS24;
    case 32:
      return is_float ? SampleKind::kF32 : SampleKind::kS32;
    default:
      return SampleKind::kNone;
  }
}

inline constexpr int64_t kInt32ClipMin = -2147483647;
inline constexpr int64_t kInt32ClipMax = 2147483647;

// Bytes, integer range and the factor that maps the range onto -1 ... +1, by kind.
struct SampleTraits {
  int bytes;
  int64_t min;
  int64_t max;
  double full_scale;
};
constexpr SampleTraits TraitsOf(SampleKind k) {
  constexpr SampleTraits kTable[] = {
      {0, 0, 0, 1.0},                                   // kNone
      {1, -128, 127, 128.0},                            // kU8
      {2, -32768, 32767, 32768.0},                      // kS16
      {3, -8388608, 8388607, 8388608.0},                // kS24
      {4, kInt32ClipMin, kInt32ClipMax, 2147483648.0},  // kS32
      {4, kInt32ClipMin, kInt32ClipMax, 1.0},           // kF32
  };
  return kTable[static_cast<int>(k)];
}
constexpr int SampleBytes(SampleKind k) {
  return TraitsOf(k).bytes;
}
constexpr int64_t SampleMin(SampleKind k) {
  return TraitsOf(k).min;
}
constexpr int64_t SampleMax(SampleKind k) {
  return TraitsOf(k).max;
}
constexpr double SampleFullScale(SampleKind k) {
  return TraitsOf(k).full_scale;
}

// Rounds to nearest, ties to even, and clips to lo ... hi; NaN gives hi.
inline int64_t RoundClip(double v, int64_t lo, int64_t hi) {
  if (!(v < static_cast<double>(hi))) return hi;
  if (!(v > static_cast<double>(lo))) return lo;
  return _mm_cvtsd_si64(_mm_set_sd(v));
}
inline int32_t RoundClip(float v, int32_t lo, int32_t hi) {
  if (!(v < static_cast<float>(hi))) return hi;
  if (!(v > static_cast<float>(lo))) return lo;
  return _mm_cvtss_si32(_mm_set_ss(v));
}

inline int32_t Clip8(int64_t v) {
  return v < -128 ? -128 : v > 127 ? 127 : static_cast<int32_t>(v);
}
inline int32_t Clip16(int64_t v) {
  return v < -32768 ? -32768 : v > 32767 ? 32767 : static_cast<int32_t>(v);
}
inline int32_t Clip24(int64_t v) {
  return v < -8388608 ? -8388608 : v > 8388607 ? 8388607 : static_cast<int32_t>(v);
}
inline int32_t Clip32(int64_t v) {
  return static_cast<int32_t>(v < kInt32ClipMin   ? kInt32ClipMin
                              : v > kInt32ClipMax ? kInt32ClipMax
                                                  : v);
}
inline float ClipFloat(float v) {
  if (!(v <= 1.0f)) return 1.0f;  // also NaN
  return v < -1.0f ? -1.0f : v;
}
inline int64_t ClipToKind(SampleKind k, int64_t v) {
  const int64_t lo = SampleMin(k), hi = SampleMax(k);
  return v < lo ? lo : v > hi ? hi : v;
}

// Float samples entering a filter with memory (overlap tails, level windows, recursions): a NaN
// would stay in that memory for good, so it counts as full scale (+1.0), and magnitudes are
// bounded far above any real signal so that the filter's sums cannot overflow either.
inline float SanitizeFloat(float v) {
  constexpr float kLimit = 65536.0f;
  if (!(v == v)) return 1.0f;
  return v > kLimit ? kLimit : v < -kLimit ? -kLimit : v;
}

// Integer sample value, 8-bit re-centred on 0.
template <SampleKind K>
inline int32_t LoadInt(const uint8_t* p) {
  if constexpr (K == SampleKind::kU8) {
    return static_cast<int32_t>(p[0]) - 128;
  } else if constexpr (K == SampleKind::kS16) {
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
  } else if constexpr (K == SampleKind::kS24) {
    return static_cast<int32_t>(p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16) |
                                ((p[2] & 0x80u) ? 0xFF000000u : 0u));
  } else {
    static_cast<void>(p);
    static_assert(K == SampleKind::kS32);
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
}

// Stores an integer that is already inside the width's range.
template <SampleKind K>
inline void StoreInt(uint8_t* p, int32_t v) {
  if constexpr (K == SampleKind::kU8) {
    p[0] = static_cast<uint8_t>(v + 128);
  } else if constexpr (K == SampleKind::kS16) {
    const int16_t s = static_cast<int16_t>(v);
    std::memcpy(p, &s, 2);
  } else if constexpr (K == SampleKind::kS24) {
    const uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
  } else {
    static_assert(K == SampleKind::kS32);
    std::memcpy(p, &v, 4);
  }
}

inline float LoadFloat(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void StoreFloat(uint8_t* p, float v) {
  std::memcpy(p, &v, 4);
}

// Samples scaled to -1 ... +1 of full scale, and back with rounding and clipping.
template <SampleKind K>
inline double LoadNormalized(const uint8_t* p) {
  if constexpr (K == SampleKind::kF32)
    return LoadFloat(p);
  else
    return LoadInt<K>(p) * (1.0 / SampleFullScale(K));
}
template <SampleKind K>
inline void StoreNormalized(uint8_t* p, double y) {
  if constexpr (K == SampleKind::kF32)
    StoreFloat(p, static_cast<float>(y));
  else
    StoreInt<K>(
        p, static_cast<int32_t>(RoundClip(y * SampleFullScale(K), SampleMin(K), SampleMax(K))));
}

// Calls f with the sample kind as a compile-time constant; nothing for unsupported widths.
template <class F>
inline void DispatchSampleKind(SampleKind k, F&& f) {
  switch (k) {
    case SampleKind::kU8:
      f.template operator()<SampleKind::kU8>();
      break;
    case SampleKind::kS16:
      f.template operator()<SampleKind::kS16>();
      break;
    case SampleKind::kS24:
      f.template operator()<SampleKind::kS24>();
      break;
    case SampleKind::kS32:
      f.template operator()<SampleKind::kS32>();
      break;
    case SampleKind::kF32:
      f.template operator()<SampleKind::kF32>();
      break;
    default:
      break;
  }
}

}  // namespace tessaro::dsp

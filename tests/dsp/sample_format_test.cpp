/*
 * Checks the sample-format helpers: rounding of doubles to integers with ties to even and clipping
 * to a range, the per-width clip functions, raw and normalised loads and stores for each width,
 * and the choice of sample kind from a bit count and float flag.
 */
#include "dsp/sample_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessaro::dsp {
namespace {

TEST(SampleFormat, RoundsTiesToEvenAndClips) {
  const struct {
    double v;
    int64_t lo, hi, expected;
  } cases[] = {
      {2.5, -10, 10, 2},
      {3.5, -10, 10, 4},
      {-2.5, -10, 10, -2},
      {-3.5, -10, 10, -4},
      {0.49999, -10, 10, 0},
      {32767.6, -32768, 32767, 32767},
      {-40000, -32768, 32767, -32768},
      {1e300, -128, 127, 127},
      {std::numeric_limits<double>::quiet_NaN(), -128, 127, 127},
      {-3e9, kInt32ClipMin, kInt32ClipMax, -2147483647},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundClip(c.v, c.lo, c.hi), c.expected) << c.v;
  // 8388606.5 is exact in a float because it is below 2^23, so the float input is a true tie and
  // rounds to the even 8388606.
  EXPECT_EQ(RoundClip(8388606.5f, -8388608, 8388607), 8388606);
  EXPECT_EQ(Clip32(INT64_MIN), -2147483647);
  EXPECT_EQ(Clip24(-9000000), -8388608);
  EXPECT_EQ(ClipFloat(std::numeric_limits<float>::quiet_NaN()), 1.0f);
  EXPECT_EQ(ClipFloat(-7.0f), -1.0f);
  EXPECT_EQ(ClipFloat(0.25f), 0.25f);
}

TEST(SampleFormat, ReadsAndWritesEveryWidth) {
  const uint8_t s24[] = {0x01, 0x00, 0x80};  // -8388607
  EXPECT_EQ(LoadInt<SampleKind::kS24>(s24), -8388607);
  const uint8_t u8[] = {0x00};
  EXPECT_EQ(LoadInt<SampleKind::kU8>(u8), -128);
  // An unsigned 8-bit 0 is the most negative value and normalises to exactly −1.
  EXPECT_EQ(LoadNormalized<SampleKind::kU8>(u8), -1.0);

  uint8_t out[4] = {};
  // −0.5 times 2^23 gives −4194304.
  StoreNormalized<SampleKind::kS24>(out, -0.5);
  EXPECT_EQ(LoadInt<SampleKind::kS24>(out), -4194304);
  StoreNormalized<SampleKind::kS32>(out, -1.0);  // not -2147483648
  EXPECT_EQ(LoadInt<SampleKind::kS32>(out), -2147483647);
  StoreNormalized<SampleKind::kU8>(out, 1.0);
  EXPECT_EQ(out[0], 255);
  StoreNormalized<SampleKind::kS16>(out, 0.5 / 32768);  // a tie: rounds to even 0
  EXPECT_EQ(LoadInt<SampleKind::kS16>(out), 0);

  EXPECT_EQ(SampleKindOf(32, true), SampleKind::kF32);
  // A width of 16 gives kS16 even with the float flag set, and 20 bits has no kind at all.
  EXPECT_EQ(SampleKindOf(16, true), SampleKind::kS16);
  EXPECT_EQ(SampleKindOf(20, false), SampleKind::kNone);
}

}  // namespace
}  // namespace tessaro::dsp

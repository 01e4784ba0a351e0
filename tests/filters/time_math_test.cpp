// Time stamp arithmetic on the extremes a hostile file can hold: "no time stamp" stays so, and
// nothing overflows (the sanitizer build checks the latter).
#include <gtest/gtest.h>

#include "filters/ffmpeg/av_ptr.h"

namespace tessaro::ff {
namespace {

// AV_NOPTS_VALUE is INT64_MIN, so "no time stamp" sits at the bottom of the range and must not be
// reached by arithmetic.
constexpr int64_t kNone = AV_NOPTS_VALUE;

// Sums and differences clamp to INT64_MAX or kMinTime, and a kNone operand gives kNone. For
// example, INT64_MAX - 1 plus 10 gives INT64_MAX, and kMinTime minus 1 stays kMinTime instead of
// wrapping.
TEST(TimeMath, AddAndSubtractSaturateAndKeepNoTimeStamp) {
  struct Case {
    int64_t a, b, sum, difference;
  } cases[] = {
      {1000, 250, 1250, 750},
      {kNone, 5, kNone, kNone},
      {5, kNone, kNone, kNone},
      {INT64_MAX - 1, 10, INT64_MAX, INT64_MAX - 11},
      {INT64_MAX, INT64_MAX, INT64_MAX, 0},
      {kMinTime, 1, kMinTime + 1, kMinTime},
      {kMinTime + 5, -10, kMinTime, kMinTime + 15},
      {-10, INT64_MAX, INT64_MAX - 10, kMinTime},
      {10, kMinTime, kMinTime + 10, INT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " and " << c.b);
    EXPECT_EQ(AddTime(c.a, c.b), c.sum);
    EXPECT_EQ(SubTime(c.a, c.b), c.difference);
  }
}

// ToUnits multiplies by the time base: 1500 in 1/1000 becomes 15'000'000 units, and 90000 in
// 1/90000 becomes one second. A zero numerator gives kNone, and results past the range clamp.
TEST(TimeMath, RescalingSaturatesInsteadOfBecomingNoTimeStamp) {
  const AVRational ms{1, 1000}, ninety{1, 90000}, slow{1000, 1};
  struct Case {
    int64_t ts;
    AVRational tb;
    int64_t units;
  } cases[] = {
      {1500, ms, 15'000'000},
      {90000, ninety, kUnitsPerSecond},
      {-90000, ninety, -kUnitsPerSecond},
      {kNone, ms, kNone},
      {INT64_MAX, ms, INT64_MAX},
      {kMinTime, ms, kMinTime},
      {INT64_MAX / 2, slow, INT64_MAX},
      {-(INT64_MAX / 2), slow, kMinTime},
      {5, AVRational{0, 1}, kNone},  // a broken time base
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ts << " in " << c.tb.num << "/" << c.tb.den);
    EXPECT_EQ(ToUnits(c.ts, c.tb), c.units);
  }
  // With a time base of 1/INT32_MAX, converting INT64_MAX / 2 units would need a value far beyond
  // 64 bits, so the result clamps to INT64_MAX.
  const AVRational fine{1, INT32_MAX};
  EXPECT_EQ(FromUnits(kUnitsPerSecond, ninety), 90000);
  EXPECT_EQ(FromUnits(INT64_MAX / 2, fine), INT64_MAX);
  EXPECT_EQ(FromUnits(-(INT64_MAX / 2), fine), kMinTime);
  EXPECT_EQ(FromUnits(kNone, ninety), kNone);
}

}  // namespace
}  // namespace tessaro::ff

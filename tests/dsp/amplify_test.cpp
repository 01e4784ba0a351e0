/*
 * Tests the amplify stage. Each case builds a fresh enabled TDCAmplify, sets a volume where 10000
 * is unity, fills a short PCM buffer, feeds it in place and reads the scaled samples back. Volumes
 * per channel under the separate switch, and the refusal of channel indexes above 9, are checked
 * as well.
 */
#include "dsp/amplify.h"

#include <gtest/gtest.h>

#include "fixtures.h"

namespace tessaro::dsp {
namespace {

using test::At;
using test::Feed;
using test::Format;
using test::MakePcm;

// Integers: value x volume / 10000 truncated toward zero, then clipped to the width (32-bit at
// -2147483647); floats are scaled without clipping.
TEST(Amplify, ScalesAndClipsEveryWidth) {
  // Worked rows: 3 x 5000 / 10000 = 1.5 truncates to 1, and -3 gives -1 rather than -2, which
  // shows truncation toward zero. 20000 x 2 = 40000 clips to 32767.
  const struct {
    Format f;
    double in;
    int32_t volume;
    double out;
  } cases[] = {
      {{16, false, 1}, 20000, 10000, 20000},
      {{16, false, 1}, 20000, 15000, 30000},
      {{16, false, 1}, 20000, 20000, 32767},
      {{16, false, 1}, -20000, 20000, -32768},
      {{16, false, 1}, 3, 5000, 1},
      {{16, false, 1}, -3, 5000, -1},
      {{16, false, 1}, 30000, 100000, 32767},
      {{8, false, 1}, 72, 20000, 127},
      {{8, false, 1}, -100, 5000, -50},
      {{24, false, 1}, 8000000, 15000, 8388607},
      {{24, false, 1}, -5000000, 12000, -6000000},
      {{32, false, 1}, 2e9, 15000, 2147483647},
      {{32, false, 1}, -2e9, 15000, -2147483647},
      {{32, true, 1}, 0.9, 20000, 1.8},
  };
  for (const auto& c : cases) {
    auto a = com::MakeCom<TDCAmplify>();
    a->SetEnabled(true);
    a->set_Volume(0, c.volume);
    auto buf = MakePcm(c.f, 3, [&](int, int) { return c.in; });
    Feed(*a, buf, c.f);
    for (int i = 0; i < 3; ++i)
      EXPECT_FLOAT_EQ(At(buf, c.f, 0, i), c.out)
          << c.f.bits << " bits, " << c.in << " x " << c.volume;
  }
}

TEST(Amplify, SeparateVolumesPerChannel) {
  const Format f{16, false, 12};
  for (bool seperate : {false, true}) {
    auto a = com::MakeCom<TDCAmplify>();
    a->SetEnabled(true);
    a->set_Seperate(com::ToComBool(seperate));
    // Only channels 0 to 9 get volumes, 1000 to 10000. Input 1000 then gives 100 x (c + 1), and
    // channels 10 and 11 expect channel 9's 1000. With the switch off, every channel uses channel
    // 0's volume and gives 100.
    for (int c = 0; c < 10; ++c) a->set_Volume(static_cast<uint8_t>(c), 1000 * (c + 1));
    auto buf = MakePcm(f, 2, [](int, int) { return 1000.0; });
    Feed(*a, buf, f);
    for (int c = 0; c < 12; ++c)
      EXPECT_EQ(At(buf, f, c, 1), seperate ? 100.0 * (std::min(c, 9) + 1) : 100.0) << c;
  }
}

TEST(Amplify, ChannelsAboveNineAreRefused) {
  auto a = com::MakeCom<TDCAmplify>();
  int32_t v = -1;
  // An untouched channel reads unity, 10000. Index 10 returns S_FALSE and writes 0 into the out
  // value.
  EXPECT_EQ(a->get_Volume(9, &v), com::S_OK);
  EXPECT_EQ(v, 10000);
  EXPECT_EQ(a->set_Volume(10, 5), com::S_FALSE);
  EXPECT_EQ(a->get_Volume(10, &v), com::S_FALSE);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(a->set_Volume(3, 123), com::S_OK);
  a->get_Volume(3, &v);
  EXPECT_EQ(v, 123);
}

}  // namespace
}  // namespace tessaro::dsp

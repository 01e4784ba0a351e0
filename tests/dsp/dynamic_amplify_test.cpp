#include "dsp/dynamic_amplify.h"

#include <gtest/gtest.h>

#include "fixtures.h"

namespace tessaro::dsp {
namespace {

using test::Feed;
using test::Format;
using test::MakePcm;
using test::Peak;
using test::Sine;

const Format kStereo{32, true, 2};

com::ComPtr<TDCDynamicAmplify> MakeAmp(uint32_t max_amplification) {
  auto a = com::MakeCom<TDCDynamicAmplify>();
  a->set_MaxAmplification(max_amplification);
  a->SetEnabled(true);
  return a;
}

float Current(TDCDynamicAmplify& a) {
  float g = 0;
  a.get_CurrentAmplification(&g);
  return g;
}

// Feeds `seconds` of a stereo sine in 100 ms buffers; returns the output peak of the last buffer.
double FeedSine(TDCDynamicAmplify& a, double amplitude, double seconds) {
  double peak = 0;
  for (int b = 0; b < static_cast<int>(seconds * 10 + 0.5); ++b) {
    auto buf =
        MakePcm(kStereo, 4410, [&](int, int i) { return Sine(amplitude, 300, b * 4410 + i); });
    Feed(a, buf, kStereo);
    peak = Peak(buf, kStereo, 0, 0, 4410);
  }
  return peak;
}

TEST(DynamicAmplify, DefaultsAndSettingsRoundTrip) {
  auto a = com::MakeCom<TDCDynamicAmplify>();
  EXPECT_EQ(Current(*a), 1.0f);
  using S = test::Setting<IDCDynamicAmplify, uint32_t>;
  test::ExpectSettingsRoundTrip<IDCDynamicAmplify, uint32_t>(
      a.Get(),
      {S{&IDCDynamicAmplify::get_AttackTime, &IDCDynamicAmplify::set_AttackTime, 1000, 250},
       S{&IDCDynamicAmplify::get_ReleaseTime, &IDCDynamicAmplify::set_ReleaseTime, 3000, 0},
       S{&IDCDynamicAmplify::get_MaxAmplification, &IDCDynamicAmplify::set_MaxAmplification, 10000,
         22000}});
}

// A quiet sine (peak 0.01, -40 dBFS) is lifted toward -6 dBFS, as far as the ceiling allows,
// slowly: one attack time of waiting, then 90 % of the way within the release time.
TEST(DynamicAmplify, QuietInputRisesSlowlyUpToTheCeiling) {
  const struct {
    uint32_t max, release;
    double ceiling;
  } cases[] = {{22000, 3000, 22.0}, {10000, 3000, 10.0}, {22000, 300, 22.0}, {1000, 300, 1.0}};
  for (const auto& c : cases) {
    // After 1.5 s: one second of waiting, then half a second of rise.
    const double at_1_5s = 1.0 + (c.ceiling - 1.0) * (1.0 - std::pow(0.1, 500.0 / c.release));
    const double at_12s = c.ceiling;
    auto a = MakeAmp(c.max);
    a->set_ReleaseTime(c.release);
    FeedSine(*a, 0.01, 0.5);
    EXPECT_NEAR(Current(*a), 1.0, 0.01) << "still waiting, max " << c.max;
    FeedSine(*a, 0.01, 1.0);
    EXPECT_NEAR(Current(*a), at_1_5s, 0.03 * at_1_5s) << c.max << "/" << c.release;
    const double peak = FeedSine(*a, 0.01, 10.5);
    EXPECT_NEAR(Current(*a), at_12s, 0.01 * at_12s) << c.max << "/" << c.release;
    EXPECT_NEAR(peak, 0.01 * at_12s, 0.0002 * at_12s);
  }
}

// After a long quiet passage a sudden loud sound must not go past full scale, and the
// amplification falls back to 1.0 within about the attack time.
TEST(DynamicAmplify, SuddenLoudInputNeverExceedsFullScale) {
  auto a = MakeAmp(22000);
  FeedSine(*a, 0.01, 12.0);
  ASSERT_GT(Current(*a), 20.0f);
  double worst = 0;
  for (int b = 0; b < 15; ++b) {
    auto buf = MakePcm(kStereo, 4410, [&](int, int i) { return Sine(0.9, 300, b * 4410 + i + 7); });
    Feed(*a, buf, kStereo);
    worst = std::max({worst, Peak(buf, kStereo, 0, 0, 4410), Peak(buf, kStereo, 1, 0, 4410)});
  }
  EXPECT_LE(worst, 1.0);
  EXPECT_NEAR(Current(*a), 1.0f, 0.01);

  // Sixteen-bit samples are not clipped either: a clipped sine would sit on the rail for
  // several samples in a row.
  const Format f16{16, false, 1};
  auto b = MakeAmp(22000);
  auto quiet = MakePcm(f16, 12 * 44100, [](int, int i) { return Sine(300, 300, i); });
  Feed(*b, quiet, f16);
  auto loud = MakePcm(f16, 44100, [](int, int i) { return Sine(30000, 300, i); });
  Feed(*b, loud, f16);
  for (int i = 1; i < 44100; ++i)
    ASSERT_FALSE(std::abs(test::At(loud, f16, 0, i)) >= 32767 &&
                 std::abs(test::At(loud, f16, 0, i - 1)) >= 32767)
        << i;
  EXPECT_GT(Peak(loud, f16, 0, 0, 44100), 32000);
}

// Silence after loud material neither raises the amplification nor stops being silence.
TEST(DynamicAmplify, SilenceIsNotAmplified) {
  auto a = MakeAmp(22000);
  FeedSine(*a, 0.8, 1.0);
  EXPECT_EQ(Current(*a), 1.0f);
  const double rest = FeedSine(*a, 0.0, 10.0);
  EXPECT_EQ(rest, 0.0);
  EXPECT_EQ(Current(*a), 1.0f);
}

}  // namespace
}  // namespace tessaro::dsp

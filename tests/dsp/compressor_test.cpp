#include "dsp/compressor.h"

#include <gtest/gtest.h>

#include "fixtures.h"

namespace tessaro::dsp {
namespace {

using test::At;
using test::Feed;
using test::Format;
using test::MakePcm;
using test::Peak;
using test::Sine;

com::ComPtr<TDCCompressor> MakeCompressor(bool player_settings) {
  auto c = com::MakeCom<TDCCompressor>();
  if (player_settings) {
    c->set_ThresholdDB(-22.0f);
    c->set_GainDB(8.0f);
  }
  c->SetEnabled(true);
  return c;
}

// The level window lasts 2 ms, rounded to whole samples, and at least one sample.
TEST(Compressor, WindowLengthFollowsTheSampleRate) {
  auto c = MakeCompressor(false);
  EXPECT_EQ(c->CircleSize(), 2);
  for (auto [rate, size] : {std::pair{44100, 88}, {48000, 96}, {8000, 16}, {250, 1}, {200, 1}}) {
    Format f{16, false, 1, rate};
    auto buf = MakePcm(f, 10, [](int, int) { return 0.0; });
    Feed(*c, buf, f);
    EXPECT_EQ(c->CircleSize(), size) << rate;
  }
}

// A new rate resizes the window and restarts the level from silence.
TEST(Compressor, RateChangeRestartsTheLevelWindow) {
  auto c = MakeCompressor(false);
  Format f44{16, false, 2, 44100}, f48{16, false, 2, 48000};
  auto loud = MakePcm(f44, 1000, [](int, int) { return 30000.0; });
  Feed(*c, loud, f44);
  auto one = MakePcm(f48, 1, [](int ch, int) { return ch == 0 ? 16384.0 : 0.0; });
  Feed(*c, one, f48);
  EXPECT_EQ(c->CircleSize(), 96);
  EXPECT_NEAR(c->InputLevel(), 0.5 * std::sqrt(2.0 / 96), 1e-6);  // only the new sample counts
}

TEST(Compressor, SmoothingFactorsFollowTimesAndRate) {
  auto c = MakeCompressor(false);
  c->set_AttackTime(0.05f);  // before any buffer the sample period is 0: no movement
  EXPECT_EQ(c->AttackFactor(), 0.0);
  Format f{16, false, 2};
  auto buf = MakePcm(f, 10, [](int, int) { return 0.0; });
  Feed(*c, buf, f);
  EXPECT_NEAR(c->AttackFactor(), 0.0010437, 1e-7);
  EXPECT_NEAR(c->DecayFactor(), 0.00010442, 1e-8);
  c->set_DecayTime(0.1f);  // recomputed at once with the last rate
  EXPECT_NEAR(c->DecayFactor(), 1.0 - std::pow(0.1, 1.0 / 4410), 1e-9);
}

TEST(Compressor, SilenceStaysSilenceInEveryWidth) {
  for (Format f : {Format{8, false, 2}, Format{16, false, 2}, Format{24, false, 2},
                   Format{32, false, 2}, Format{32, true, 2}}) {
    auto c = MakeCompressor(true);
    c->set_GainDB(20.0f);
    auto buf = MakePcm(f, 3000, [](int, int) { return 0.0; });
    const auto silent = buf;
    Feed(*c, buf, f);
    EXPECT_EQ(buf, silent) << f.bits;
  }
}

// Below the threshold only the make-up gain acts: +8 dB is x2.512, limited at full scale.
TEST(Compressor, PlayerSettingsLiftQuietInputByEightDecibels) {
  const Format f{16, false, 2};
  auto c = MakeCompressor(true);
  auto in = MakePcm(f, 4410, [](int ch, int i) { return Sine(1000, 440 + 100 * ch, i); });
  auto out = in;
  Feed(*c, out, f);
  const double gain = std::pow(10.0, 8.0 / 20);
  for (int i = 0; i < 4410; ++i)
    for (int ch = 0; ch < 2; ++ch)
      ASSERT_NEAR(At(out, f, ch, i), At(in, f, ch, i) * gain, 0.51) << i;
  EXPECT_FALSE(c->AboveThreshold());

  // Lone peaks of +-16000 keep the 2 ms level below -22 dB, so they too get +8 dB and clip.
  auto peaks = MakePcm(
      f, 2000, [](int ch, int i) { return i % 200 == 0 ? (ch == 0 ? 16000.0 : -16000.0) : 0.0; });
  Feed(*c, peaks, f);
  for (int i = 0; i < 2000; i += 200) {
    EXPECT_EQ(At(peaks, f, 0, i), 32767);
    EXPECT_EQ(At(peaks, f, 1, i), -32768);
  }
}

// A full-scale sine drives the gain toward (10^(-22/20))^(1/2) = 0.282, so with +8 dB the output
// settles near 0.71 of full scale; until then it is limited at full scale.
TEST(Compressor, FullScaleSineSettlesNearSeventyPercent) {
  for (Format f : {Format{16, false, 2}, Format{32, true, 2}}) {
    auto c = MakeCompressor(true);
    const double full = f.is_float ? 1.0 : 32767.0;
    auto buf = MakePcm(f, 3 * 44100, [&](int, int i) { return Sine(full, 1000, i); });
    Feed(*c, buf, f);
    EXPECT_NEAR(Peak(buf, f, 0, 0, 441), f.Full(), f.is_float ? 0 : 1) << f.bits;
    EXPECT_NEAR(Peak(buf, f, 0, 2 * 44100, 3 * 44100) / f.Full(), 0.708, 0.02) << f.bits;
    EXPECT_NEAR(c->CurrentGain(), 0.2818, 0.01) << f.bits;
    EXPECT_TRUE(c->AboveThreshold());
  }
}

// Values that would make the gain infinite or NaN are refused and the old value kept, so a bad
// setting can never turn silence into full-scale DC.
TEST(Compressor, SettingsThatBreakTheGainAreRefused) {
  using Setter = HRESULT (IDCCompressor::*)(float);
  using Getter = HRESULT (IDCCompressor::*)(float*);
  const float nan = std::nanf(""), inf = INFINITY;
  struct Case {
    const char* what;
    Setter set;
    Getter get;
    float value;
  } cases[] = {
      {"ratio 0", &IDCCompressor::set_Ratio, &IDCCompressor::get_Ratio, 0.0f},
      {"negative ratio", &IDCCompressor::set_Ratio, &IDCCompressor::get_Ratio, -2.0f},
      {"NaN ratio", &IDCCompressor::set_Ratio, &IDCCompressor::get_Ratio, nan},
      {"negative attack", &IDCCompressor::set_AttackTime, &IDCCompressor::get_AttackTime, -0.01f},
      {"NaN attack", &IDCCompressor::set_AttackTime, &IDCCompressor::get_AttackTime, nan},
      {"negative decay", &IDCCompressor::set_DecayTime, &IDCCompressor::get_DecayTime, -1.0f},
      {"NaN threshold", &IDCCompressor::set_ThresholdDB, &IDCCompressor::get_ThresholdDB, nan},
      {"infinite gain", &IDCCompressor::set_GainDB, &IDCCompressor::get_GainDB, inf},
      {"NaN gain", &IDCCompressor::set_GainDB, &IDCCompressor::get_GainDB, nan},
  };
  const Format f{16, false, 2};
  for (const auto& c : cases) {
    auto comp = MakeCompressor(true);
    IDCCompressor* itf = comp.Get();
    float before = 0, after = 0;
    (itf->*c.get)(&before);
    EXPECT_EQ((itf->*c.set)(c.value), com::E_INVALIDARG) << c.what;
    (itf->*c.get)(&after);
    EXPECT_EQ(after, before) << c.what;
    // A loud burst then silence: the silence must stay silent.
    auto buf = MakePcm(f, 4410, [](int, int i) { return i < 2205 ? Sine(32000, 1000, i) : 0.0; });
    Feed(*comp, buf, f);
    EXPECT_EQ(Peak(buf, f, 0, 2205 + 441, 4410), 0) << c.what;
  }
  // The edges that are still meaningful stay accepted: instant attack, a limiter's ratio.
  auto comp = MakeCompressor(true);
  EXPECT_EQ(comp->set_AttackTime(0.0f), com::S_OK);
  EXPECT_EQ(comp->set_Ratio(inf), com::S_OK);
  EXPECT_EQ(comp->set_Ratio(0.5f), com::S_OK);
}

TEST(Compressor, SettingsRoundTripThroughTheInterface) {
  auto c = com::MakeCom<TDCCompressor>();
  IDCCompressor* itf = c.Get();
  using S = test::Setting<IDCCompressor, float>;
  test::ExpectSettingsRoundTrip<IDCCompressor, float>(
      itf, {S{&IDCCompressor::get_AttackTime, &IDCCompressor::set_AttackTime, 0.05f, 0.2f},
            S{&IDCCompressor::get_DecayTime, &IDCCompressor::set_DecayTime, 0.5f, 1.5f},
            S{&IDCCompressor::get_ThresholdDB, &IDCCompressor::set_ThresholdDB, -12.0f, -22.0f},
            S{&IDCCompressor::get_Ratio, &IDCCompressor::set_Ratio, 2.0f, 4.0f},
            S{&IDCCompressor::get_GainDB, &IDCCompressor::set_GainDB, 0.0f, 8.0f}});
  BOOL32 b = 1;
  itf->get_Enabled(&b);
  EXPECT_EQ(b, com::kComFalse);
  itf->set_Enabled(com::kComTrue);
  itf->get_Enabled(&b);
  EXPECT_EQ(b, com::kComTrue);
}

}  // namespace
}  // namespace tessaro::dsp

/*
 * Tests the parametric equalizer by measuring how it changes the amplitude of steady sines.
 * SteadyGain feeds one second of a tone at a tenth of full scale through the module and divides
 * the peak of the second half by the input amplitude, which gives a linear gain once the filter
 * has settled. Each test sets a band's frequency, Q and gain on a freshly made, enabled module,
 * then compares the measured gains, whole output buffers or return codes.
 */
#include "dsp/parametric_eq.h"

#include <gtest/gtest.h>

#include "fixtures.h"

namespace tessaro::dsp {
namespace {

using test::Feed;
using test::Format;
using test::MakePcm;
using test::Peak;
using test::Sine;

double SteadyGain(TDCParametricEQ& eq, const Format& f, double hz, int ch = 0) {
  auto buf = MakePcm(f, f.rate, [&](int, int i) { return Sine(0.1 * f.Full(), hz, i, f.rate); });
  Feed(eq, buf, f);
  // Starting at half a second leaves the filter's transient out. A boost of +12 dB reads as
  // 10^(12/20) ≈ 3.981, the value expected in the first case.
  return Peak(buf, f, ch, f.rate / 2, f.rate) / (0.1 * f.Full());
}

// The peaking filter gives its gain at the centre and leaves distant frequencies alone.
TEST(ParametricEQ, PeakAtTheCentreFrequency) {
  const struct {
    Format f;
    float hz, q, db;
    double probe, gain;
  } cases[] = {
      {{32, true, 1}, 1000, 1, 12, 1000, 3.981},
      {{32, true, 1}, 1000, 1, 12, 20, 1.0},
      {{16, false, 2}, 3000, 2, -9, 3000, 0.355},
      {{16, false, 2}, 3000, 2, -9, 15000, 1.0},
      {{32, true, 1, 48000}, 50, 0.7f, 6, 50, 1.995},
      {{32, true, 1}, 22050, 1, 12, 1000, 1.0},  // at half the rate: unchanged
  };
  for (const auto& c : cases) {
    auto eq = com::MakeCom<TDCParametricEQ>();
    eq->SetEnabled(true);
    eq->set_Frequency(0, c.hz);
    eq->set_Q(0, c.q);
    eq->set_Gain(0, c.db);
    // The tolerance is 2% of the expected gain, so a unity gain must come within 0.02.
    EXPECT_NEAR(SteadyGain(*eq, c.f, c.probe), c.gain, 0.02 * c.gain)
        << c.hz << " Hz at " << c.probe;
  }
}

TEST(ParametricEQ, FrequenciesBelowOneHertzCountAsOneHertz) {
  const Format f{32, true, 1};
  std::vector<uint8_t> out[2];
  for (int k = 0; k < 2; ++k) {
    auto eq = com::MakeCom<TDCParametricEQ>();
    eq->SetEnabled(true);
    eq->set_Frequency(0, k == 0 ? 0.2f : 1.0f);
    eq->set_Gain(0, 6);
    // The 3 Hz component at 0.5 plus 440 Hz at 0.1 peaks at no more than 0.6 unfiltered, so a peak
    // above 0.61 shows the 6 dB boost near 1 Hz acted.
    out[k] = MakePcm(f, 44100, [](int, int i) { return Sine(0.5, 3, i) + Sine(0.1, 440, i); });
    Feed(*eq, out[k], f);
  }
  // Byte-identical output shows that the 0.2 Hz setting was designed exactly as 1 Hz.
  EXPECT_EQ(out[0], out[1]);
  EXPECT_GT(Peak(out[0], f, 0, 0, 44100), 0.61);  // the filter did act
}

TEST(ParametricEQ, NyquistAndBadQPassSamplesThroughUnchanged) {
  const Format f{32, true, 2};
  for (auto [hz, q] :
       {std::pair{30000.0f, 1.0f}, {22050.0f, 1.0f}, {1000.0f, 0.0f}, {1000.0f, -1.0f}}) {
    auto eq = com::MakeCom<TDCParametricEQ>();
    eq->SetEnabled(true);
    eq->set_Frequency(0, hz);
    eq->set_Q(0, q);
    eq->set_Gain(0, 12);
    auto buf = MakePcm(f, 44100, [](int ch, int i) { return Sine(0.5, 1000 + ch, i); });
    const auto in = buf;
    Feed(*eq, buf, f);
    // Exact byte equality is required on both channels, not a tolerance.
    EXPECT_EQ(buf, in) << hz << "/" << q;
  }
}

TEST(ParametricEQ, SeparateSettingsAndRateChanges) {
  auto eq = com::MakeCom<TDCParametricEQ>();
  eq->SetEnabled(true);
  // With separate settings, channel 0 follows band index 0 and channel 1 follows index 1: +12 dB
  // gives 3.981 and −12 dB gives 10^(−12/20) ≈ 0.251.
  eq->set_Seperate(com::kComTrue);
  eq->set_Frequency(0, 1000);
  eq->set_Gain(0, 12);
  eq->set_Frequency(1, 1000);
  eq->set_Gain(1, -12);
  const Format f44{32, true, 2}, f48{32, true, 2, 48000};
  EXPECT_NEAR(SteadyGain(*eq, f44, 1000, 0), 3.981, 0.08);
  EXPECT_NEAR(SteadyGain(*eq, f44, 1000, 1), 0.251, 0.005);
  EXPECT_NEAR(SteadyGain(*eq, f48, 1000, 0), 3.981, 0.08);  // redesigned for the new rate

  float v = 0;
  // Index 10 is refused with S_FALSE while index 9 is accepted, and an untouched band reports a Q
  // of 1.
  EXPECT_EQ(eq->get_Frequency(10, &v), com::S_FALSE);
  EXPECT_EQ(eq->set_Gain(10, 3), com::S_FALSE);
  EXPECT_EQ(eq->get_Q(9, &v), com::S_OK);
  EXPECT_EQ(v, 1.0f);
}

}  // namespace
}  // namespace tessaro::dsp

/*
 * Tests the FFT equalizer by feeding PCM buffers in place and checking the output. A flat response
 * should only delay the signal, by one eighth of the transform size. Band gains of 10^(v/100)
 * should shape the spectrum and clip at the integer rails. The overlap state should carry across
 * buffer splits and chunk sizes. Bad band indexes should be ignored. The chain switch and the
 * interface switch should differ in whether they keep the tail. MakeEqualizer defaults to size
 * 2048, which gives the 256-frame delay used throughout.
 */
#include "dsp/equalizer.h"

#include <gtest/gtest.h>

#include <random>

#include "fixtures.h"

namespace tessaro::dsp {
namespace {

using test::At;
using test::Feed;
using test::Format;
using test::MakePcm;
using test::Peak;
using test::Sine;

// A bare TDCEqualizer reads back fts1024, so the size is set here before enabling.
com::ComPtr<TDCEqualizer> MakeEqualizer(TDCFFTSize size = fts2048) {
  auto eq = com::MakeCom<TDCEqualizer>();
  eq->SetFFTSize(size);
  eq->SetEnabled(true);
  return eq;
}

// Sets bins over the half-open range from to to-1 on one channel.
void SetBins(TDCEqualizer& eq, int channel, int from, int to, int value) {
  for (int b = from; b < to; ++b) eq.SetBand(channel, b, value);
}

// Flat gains pass every width unchanged apart from the delay of N/8 frames. Three channels run
// the paired and the single path; 10000 frames cross the 8192-frame chunk boundary.
TEST(Equalizer, FlatGainsDelayEveryWidthByOneEighthOfTheTransform) {
  const struct {
    Format f;
    double lsb;  // rounding step of the width as the equalizer stores it
  } cases[] = {
      {{8, false, 3}, 1},      {{16, false, 3}, 1}, {{24, false, 3}, 1},
      {{32, false, 3}, 32768}, {{32, true, 3}, 0},
  };
  const double hz[] = {1000, 440, 3000};
  for (const auto& c : cases) {
    const double amp = 0.5 * c.f.Full();
    auto in = MakePcm(c.f, 10000, [&](int ch, int i) { return Sine(amp, hz[ch], i); });
    auto out = in;
    auto eq = MakeEqualizer();
    Feed(*eq, out, c.f);
    // Before the delay only the kernel's small side taps (about 2/N each) answer the abrupt
    // start; once the kernel is full the sine comes through unchanged.
    double lead = 0, err = 0;
    for (int ch = 0; ch < 3; ++ch) {
      for (int i = 0; i < 256; ++i) lead = std::max(lead, std::abs(At(out, c.f, ch, i)));
      // Comparison starts at 512, twice the 256-frame delay, so the ramp-in is skipped. Each
      // output frame is matched against the input 256 frames earlier.
      for (int i = 512; i < 10000; ++i)
        err = std::max(err, std::abs(At(out, c.f, ch, i) - At(in, c.f, ch, i - 256)));
    }
    EXPECT_LE(lead, c.lsb + 0.01 * amp) << c.f.bits;
    EXPECT_LE(err, c.lsb + 1e-4 * amp) << c.f.bits << (c.f.is_float ? " float" : "");
  }
}

TEST(Equalizer, DelayFollowsTheTransformSize) {
  // The delay is N/8: 256/8 = 32, 1024/8 = 128 and 8192/8 = 1024.
  for (auto [size, delay] : {std::pair{fts256, 32}, {fts1024, 128}, {fts8192, 1024}}) {
    const Format f{32, true, 1};
    auto buf = MakePcm(f, 4096, [](int, int i) { return i == 0 ? 1.0 : 0.0; });
    auto eq = MakeEqualizer(fts2048);
    // The equalizer is built at 2048 and resized through the interface before the first buffer, so
    // the peak position shows that the new size took effect.
    eq->set_FFTSize(size);
    Feed(*eq, buf, f);
    int peak = 0;
    for (int i = 0; i < 4096; ++i)
      if (std::abs(At(buf, f, 0, i)) > std::abs(At(buf, f, 0, peak))) peak = i;
    EXPECT_EQ(peak, delay);
    EXPECT_NEAR(At(buf, f, 0, peak), 1.0, 0.01);
  }
}

// Gains of 10^(v/100) over the bins around 1 kHz (about 21.5 Hz per bin) reach a 1 kHz sine
// and leave a 5 kHz sine alone.
TEST(Equalizer, BandGainsShapeTheResponse) {
  const Format f{16, false, 2};
  // Worked gains: 10^(100/100) = 10, 10^(-1) = 0.1 and 10^(0.5) = 3.1623. Bins 30 to 69 span about
  // 645 to 1500 Hz, while 5 kHz lies near bin 232 and stays untouched.
  for (auto [value, gain] : {std::pair{100, 10.0}, {-100, 0.1}, {50, 3.1623}}) {
    auto eq = MakeEqualizer();
    SetBins(*eq, 0, 30, 70, value);
    auto buf = MakePcm(f, 8192, [](int ch, int i) { return Sine(1000, ch == 0 ? 1000 : 5000, i); });
    Feed(*eq, buf, f);
    EXPECT_NEAR(Peak(buf, f, 0, 2048, 8192), 1000 * gain, 1000 * gain * 0.02 + 1) << value;
    EXPECT_NEAR(Peak(buf, f, 1, 2048, 8192), 1000, 20) << value;
  }
}

TEST(Equalizer, SixteenBitBoostClipsInsteadOfWrapping) {
  const Format f{16, false, 1};
  auto eq = MakeEqualizer();
  // Bins 0 to 1023 cover half of the 2048 transform. Any input above 4000 is multiplied by 10, for
  // example to 40000, which is past 32767 and must sit on the rail.
  SetBins(*eq, 0, 0, 1024, 100);  // +20 dB everywhere
  auto in = MakePcm(f, 6000, [](int, int i) { return Sine(10000, 1000, i); });
  auto out = in;
  Feed(*eq, out, f);
  double lo = 0, hi = 0;
  for (int i = 1000; i < 6000; ++i) {
    const double x = At(in, f, 0, i - 256), y = At(out, f, 0, i);
    lo = std::min(lo, y);
    hi = std::max(hi, y);
    if (std::abs(x) > 4000) {
      EXPECT_EQ(y, x > 0 ? 32767 : -32768) << i;
    }
  }
  EXPECT_EQ(hi, 32767);
  EXPECT_EQ(lo, -32768);
}

TEST(Equalizer, EightBitSilenceStaysAtTheMidpoint) {
  const Format f{8, false, 2};
  auto eq = MakeEqualizer();
  SetBins(*eq, 0, 0, 500, 100);
  SetBins(*eq, 0, 500, 1024, -60);
  // Unsigned 8-bit silence is the value 128. The buffer holds 2 channels x 5000 frames, one byte
  // each, and no gain may move it.
  std::vector<uint8_t> buf(2 * 5000, 128);
  Feed(*eq, buf, f);
  for (uint8_t b : buf) ASSERT_EQ(b, 128);
}

// The overlap tails carry across buffers and chunks: any split of a stream gives the result of
// processing it in one piece.
TEST(Equalizer, BufferSplitsAndChunkSizesDoNotChangeTheOutput) {
  const Format f{32, true, 2};
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> noise(-0.3, 0.3);
  const auto in =
      MakePcm(f, 9000, [&](int ch, int i) { return Sine(0.4, 700 + 300 * ch, i) + noise(rng); });

  auto whole = in;
  auto reference = MakeEqualizer();
  SetBins(*reference, 0, 10, 200, 60);
  Feed(*reference, whole, f);

  for (uint32_t sample_size : {8192u, 0u, 700u}) {
    auto pieces = in;
    auto eq = MakeEqualizer();
    SetBins(*eq, 0, 10, 200, 60);
    eq->SetSampleSize(sample_size);
    size_t pos = 0;
    // The pieces add up to 3674 frames before 100000, which the min clamps to the remaining bytes.
    // Each stereo float frame is 8 bytes.
    for (int frames : {100, 37, 1536, 1, 2000, 100000}) {
      const size_t bytes = std::min(pieces.size() - pos, size_t(frames) * 8);
      eq->Process(pieces.data() + pos, static_cast<uint32_t>(bytes), f.Stream());
      pos += bytes;
    }
    double err = 0;
    for (int i = 0; i < 9000; ++i)
      for (int ch = 0; ch < 2; ++ch)
        err = std::max(err, std::abs(At(pieces, f, ch, i) - At(whole, f, ch, i)));
    EXPECT_LT(err, 1e-5) << sample_size;
  }
}

TEST(Equalizer, ShortBufferTailReachesTheNextBuffer) {
  const Format f{32, true, 1};
  auto eq = MakeEqualizer();
  auto first = MakePcm(f, 100, [](int, int i) { return i == 0 ? 1.0 : 0.0; });
  auto second = MakePcm(f, 600, [](int, int) { return 0.0; });
  Feed(*eq, first, f);
  Feed(*eq, second, f);
  EXPECT_LT(Peak(first, f, 0, 0, 100), 0.01);
  // The impulse at frame 0 comes out 256 frames later, which is frame 156 of the second buffer.
  EXPECT_NEAR(At(second, f, 0, 256 - 100), 1.0, 0.01);
}

TEST(Equalizer, BandValuesRoundTripAndIgnoreBadIndexes) {
  auto eq = MakeEqualizer();
  const struct {
    uint8_t channel;
    uint16_t bin;
    int8_t value;
  } good[] = {{0, 5, 100}, {0, 6, -100}, {3, 0, 1}, {9, 8191, -37}, {0, 1023, 127}, {1, 7, -128}};
  for (const auto& g : good) {
    ASSERT_EQ(eq->set_Band(g.channel, g.bin, g.value), com::S_OK);
    int8_t v = 0;
    ASSERT_EQ(eq->get_Band(g.channel, g.bin, &v), com::S_OK);
    EXPECT_EQ(v, g.value) << int(g.channel) << "/" << g.bin;
  }
  const std::pair<uint8_t, uint16_t> bad[] = {{10, 0}, {255, 5}, {0, 8192}, {9, 65535}};
  for (auto [channel, bin] : bad) {
    // Out-of-range indexes still return S_OK, store nothing, and read back as 0 even over a preset
    // 99.
    EXPECT_EQ(eq->set_Band(channel, bin, 50), com::S_OK);
    int8_t v = 99;
    EXPECT_EQ(eq->get_Band(channel, bin, &v), com::S_OK);
    EXPECT_EQ(v, 0);
  }
  int8_t untouched = 1;
  eq->get_Band(0, 100, &untouched);
  EXPECT_EQ(untouched, 0);
}

TEST(Equalizer, InterfaceSwitchesAndSizeReadBack) {
  auto eq = com::MakeCom<TDCEqualizer>();
  BOOL32 b = 1;
  TDCFFTSize size{};
  EXPECT_EQ(eq->get_Enabled(&b), com::S_OK);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(eq->get_FFTSize(&size), com::S_OK);
  EXPECT_EQ(size, fts1024);
  eq->set_Enabled(com::kComTrue);
  eq->set_Seperate(com::kComTrue);
  eq->set_FFTSize(fts4096);
  eq->get_Enabled(&b);
  EXPECT_EQ(b, com::kComTrue);
  eq->get_Seperate(&b);
  EXPECT_EQ(b, com::kComTrue);
  eq->get_FFTSize(&size);
  EXPECT_EQ(size, fts4096);
  EXPECT_EQ(eq->get_Band(0, 0, nullptr), com::E_POINTER);
  com::ComPtr<IDCEqualizer> itf;
  // The object from ControlInterface must answer QueryInterface for IDCEqualizer.
  EXPECT_EQ(com::ComPtr<com::IUnknown>(eq->ControlInterface()).As(itf), com::S_OK);
}

// The chain's switch starts from empty tails; the interface's keeps the tail that was left.
TEST(Equalizer, EnablingThroughTheChainClearsTailsButTheInterfaceDoesNot) {
  const Format f{32, true, 1};
  for (bool through_chain : {true, false}) {
    auto eq = MakeEqualizer();
    auto impulse_at_end = MakePcm(f, 1000, [](int, int i) { return i == 999 ? 1.0 : 0.0; });
    Feed(*eq, impulse_at_end, f);
    if (through_chain) {
      eq->SetEnabled(false);
      eq->SetEnabled(true);
    } else {
      eq->set_Enabled(com::kComFalse);
      eq->set_Enabled(com::kComTrue);
    }
    auto next = MakePcm(f, 600, [](int, int) { return 0.0; });
    Feed(*eq, next, f);
    // The impulse at frame 999 appears 256 frames later, at frame 255 of the next buffer, only if
    // the tail survived the toggle.
    EXPECT_NEAR(At(next, f, 0, 255), through_chain ? 0.0 : 1.0, 0.01) << through_chain;
  }
}

// Separate gains per channel; channels above 9 are filtered too, with channel 9's gains.
TEST(Equalizer, SeparateGainsAndMoreThanTenChannels) {
  const Format f{32, true, 12};
  for (bool seperate : {true, false}) {
    auto eq = MakeEqualizer();
    eq->SetSeperate(seperate);
    SetBins(*eq, 0, 0, 1024, -100);
    SetBins(*eq, 9, 0, 1024, 100);
    auto buf = MakePcm(f, 6000, [](int, int i) { return Sine(0.05, 1000, i); });
    Feed(*eq, buf, f);
    for (int ch = 0; ch < 12; ++ch) {
      // With the switch off, every channel takes channel 0's 0.1. With it on, channels 1 to 8 have
      // unset bins and stay at gain 1, and channels 9 to 11 take channel 9's gain of 10.
      const double gain = !seperate || ch == 0 ? 0.1 : ch >= 9 ? 10.0 : 1.0;
      EXPECT_NEAR(Peak(buf, f, ch, 2000, 6000), 0.05 * gain, 0.05 * gain * 0.01)
          << "channel " << ch << (seperate ? " separate" : " shared");
      // The first 200 frames fall before the delay and must stay near zero, which shows that
      // channels above 9 also pass through the filter.
      EXPECT_LT(Peak(buf, f, ch, 0, 200), 0.05 * gain * 0.01) << "channel " << ch << " not delayed";
    }
  }
}

}  // namespace
}  // namespace tessaro::dsp

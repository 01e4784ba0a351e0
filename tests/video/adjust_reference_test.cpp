// The CPU reference is what the GL read-back tests compare against, so it is checked here
// against values worked out by hand.
#include "video/adjust.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

namespace tessaro::video {
namespace {

// Compares only the three colour channels; alpha is never checked. Callers loosen the default
// tolerance of 1e-5 where rotation is involved.
void ExpectRgb(const Rgba& got, float r, float g, float b, float tol = 1e-5f) {
  EXPECT_NEAR(got.r, r, tol);
  EXPECT_NEAR(got.g, g, tol);
  EXPECT_NEAR(got.b, b, tol);
}

// The sampler returns c at every coordinate, so the sharpening taps see no detail and only the
// colour steps act on the centre sample.
Rgba Flat(const Rgba& c, const AdjustParams& p) {
  return Adjust([&](float, float) { return c; }, 0.5f, 0.5f, p);
}

TEST(AdjustReference, InitialValuesAndNonPositiveBoostsLeaveThePictureAlone) {
  const Rgba c{0.8f, 0.3f, 0.1f, 1.0f};
  AdjustParams initial;
  // Slots 0 to 3 of the initial constants map in order to brightness, contrast, hue and
  // saturation. The field array in the neutral test uses the same order.
  const auto slots = InitialConstants();
  initial.brightness = slots[0].value;
  initial.contrast = slots[1].value;
  initial.hue = slots[2].value;
  initial.saturation = slots[3].value;
  ExpectRgb(Flat(c, initial), 0.8f, 0.3f, 0.1f);
  AdjustParams negative;
  negative.vibrance = -1;
  negative.sharp_strength = -1;
  ExpectRgb(Flat(c, negative), 0.8f, 0.3f, 0.1f);
  AdjustParams fullTurn;
  fullTurn.hue = 360;
  ExpectRgb(Flat(c, fullTurn), 0.8f, 0.3f, 0.1f, 1e-4f);
}

TEST(AdjustReference, EachStepDoesWhatItsNameSays) {
  const Rgba red{1, 0, 0, 1}, c{0.8f, 0.3f, 0.1f, 1};
  ExpectRgb(RotateHue(red, 120), 0, 1, 0, 1e-5f);
  ExpectRgb(RotateHue(red, 240), 0, 0, 1, 1e-5f);
  // Rec. 709 luma weights; for c this gives l ≈ 0.3919.
  const float l = 0.2126f * 0.8f + 0.7152f * 0.3f + 0.0722f * 0.1f;
  ExpectRgb(Saturate(c, 0, 1), l, l, l);
  // Factor 2 doubles each channel's distance from the grey level: l + 2·(0.8 − l) = 1.6 − l for
  // red, and likewise for the other channels.
  ExpectRgb(Saturate(c, 2, 1), 1.6f - l, 0.6f - l, 0.2f - l);
  // These expected values fit out = (x − 0.5)·(1 + contrast) + 0.5 + brightness, with no clamping.
  // Contrast −1 flattens every channel to 0.7, and contrast 1 takes 0.1 to −0.3.
  ExpectRgb(BrightnessContrast(c, 0.2f, -1), 0.7f, 0.7f, 0.7f);
  ExpectRgb(BrightnessContrast({1, 1, 1, 1}, 0.5f, 0), 1.5f, 1.5f, 1.5f);
  ExpectRgb(BrightnessContrast(c, 0, 1), 1.1f, 0.1f, -0.3f);
}

TEST(AdjustReference, VibranceFavoursWeakColours) {
  const Rgba weak{0.55f, 0.5f, 0.5f, 1}, strong{0.9f, 0.1f, 0.1f, 1};
  // Gain in the red-green spread. The expected values fit 1 + amount·(1 − (max − min)), where max
  // − min is 0.05 for the weak colour and 0.8 for the strong one.
  auto spreadGain = [](const Rgba& in, const Rgba& out) { return (out.r - out.g) / (in.r - in.g); };
  const Rgba w = Vibrance(weak, 0.5f), s = Vibrance(strong, 0.5f);
  EXPECT_NEAR(spreadGain(weak, w), 1 + 0.5f * 0.95f, 1e-5f);
  EXPECT_NEAR(spreadGain(strong, s), 1 + 0.5f * 0.2f, 1e-5f);
  EXPECT_NEAR(Luma(w), Luma(weak), 1e-5f) << "grey level kept";
}

TEST(AdjustReference, SharpeningAddsScaledLumaDetailOnlyForPositiveStrength) {
  const Rgba centre{0.5f, 0.5f, 0.5f, 1};
  const std::array<Rgba, 4> taps = {Rgba{0.3f, 0.3f, 0.3f, 1}, Rgba{0.3f, 0.3f, 0.3f, 1},
                                    Rgba{0.3f, 0.3f, 0.3f, 1}, Rgba{0.3f, 0.3f, 0.3f, 1}};
  // Detail 0.2 in every channel: 1.53 times its luma, times the strength.
  const float e = 0.5f * 0.2f * (0.325278014f + 1.09425604f + 0.110466003f);
  ExpectRgb(Sharpen(centre, taps, 0.5f), 0.5f + e, 0.5f + e, 0.5f + e);
  // The three scaled luma coefficients add up to 1.53.
  EXPECT_NEAR(e / (0.5f * 0.2f), 1.53f, 1e-3f);
  ExpectRgb(Sharpen(centre, taps, -1), 0.5f, 0.5f, 0.5f);
}

// The presenter leaves the pass out when AdjustIsNeutral says so: that must hold exactly when the
// reference changes no 8-bit colour.
TEST(AdjustReference, NeutralConstantsAreExactlyThoseThatChangeNo8BitColour) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, float>> set;  // slot index 0..5 and value
    bool neutral;
  };
  const Case cases[] = {
      {"initial", {}, true},
      {"non-positive boosts", {{4, -1.0f}, {5, -0.5f}}, true},
      {"zero boosts", {{4, 0.0f}, {5, 0.0f}}, true},
      {"brightness", {{0, 0.01f}}, false},
      {"contrast", {{1, -0.05f}}, false},
      {"hue", {{2, 10.0f}}, false},
      {"saturation", {{3, 0.9f}}, false},
      {"vibrance", {{4, 0.3f}}, false},
      {"sharpening", {{5, 0.5f}}, false},
      {"NaN brightness", {{0, std::nanf("")}}, false},
  };
  // A picture with detail for the sharpening taps: neighbours differ from the centre.
  auto sampler = [](uint8_t r, uint8_t g, uint8_t b) {
    // Left of the centre, every channel is 60/255 darker. The taps therefore differ from the
    // centre sample taken at u = 0.5, which gets no offset.
    return [=](float u, float) {
      const float k = u < 0.5f ? 60.0f / 255 : 0.0f;
      return Rgba{float(r) / 255 - k, float(g) / 255 - k, float(b) / 255 - k, 1.0f};
    };
  };
  // Clamps to 0..1 and rounds to an 8-bit level, so a difference below half a step counts as no
  // change.
  auto to8 = [](float v) { return std::lround(std::clamp(v, 0.0f, 1.0f) * 255); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto slots = InitialConstants();
    AdjustParams params;
    float* field[] = {&params.brightness, &params.contrast, &params.hue,
                      &params.saturation, &params.vibrance, &params.sharp_strength};
    for (auto [i, v] : c.set) {
      slots[size_t(i)] = {v, 1};
      *field[i] = v;
    }
    EXPECT_EQ(AdjustIsNeutral(slots), c.neutral);
    int changed = 0;
    // Odd levels from 1 to 253 give 127 values in each of three colour families, so 381 colours
    // are tried per case.
    for (int level = 1; level < 255; level += 2)
      for (auto [r, g, b] : {std::tuple{level, level, level}, std::tuple{level, 255 - level, 40},
                             std::tuple{200, level, 255 - level}}) {
        const Rgba in = sampler(uint8_t(r), uint8_t(g), uint8_t(b))(0.5f, 0.5f);
        const Rgba out = Adjust(sampler(uint8_t(r), uint8_t(g), uint8_t(b)), 0.5f, 0.5f, params);
        changed += to8(out.r) != to8(in.r) || to8(out.g) != to8(in.g) || to8(out.b) != to8(in.b);
      }
    // A case is neutral exactly when none of the 381 colours moves by an 8-bit step; any
    // non-neutral setting must move at least one.
    EXPECT_EQ(changed == 0, c.neutral) << changed << " colours changed";
  }
}

}  // namespace
}  // namespace tessaro::video

#include "dsp/fast_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace tessaro::dsp {
namespace {

// The compressor raises level ratios from just above 1 to far above, to exponents around -0.25.
TEST(FastMath, PowSpanMatchesStdPow) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> log_base(-30.0, 30.0);
  std::vector<double> bases = {
      1.0,    1.0000001, 1.4142135623730951, 1.4142135623730954, 2.0, 0.5, 3.0,
      1e-300, 1e300,     12345.678};
  for (int i = 0; i < 1000; ++i) bases.push_back(std::exp2(log_base(rng)));
  for (double exponent : {-0.25, -0.5, 0.5, 1.0, -3.0, 0.0}) {
    std::vector<double> out(bases.size());
    PowSpan(bases.data(), exponent, out.data(), static_cast<uint32_t>(bases.size()));
    for (size_t i = 0; i < bases.size(); ++i) {
      const double want = std::pow(bases[i], exponent);
      if (std::abs(exponent * std::log2(bases[i])) >= 1000) continue;  // saturates by design
      ASSERT_NEAR(out[i] / want, 1.0, 1e-10) << bases[i] << "^" << exponent;
    }
  }
  // An odd count takes the scalar tail.
  double one[1] = {8.0}, r[1] = {0};
  PowSpan(one, 1.0 / 3, r, 1);
  EXPECT_NEAR(r[0], 2.0, 1e-12);
}

}  // namespace
}  // namespace tessaro::dsp

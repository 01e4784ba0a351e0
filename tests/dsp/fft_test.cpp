/*
 * Checks the FFT object against a direct DFT computed in double precision, once for each kernel
 * the processor offers. The parameterised fixture selects a kernel in SetUp, skips the test when
 * the machine lacks it, and restores the previously active kernel in TearDown. Load narrows random
 * complex signals into the transform's single-precision buffer, and At reads results back.
 * MaxError compares only the bins the reference computed. One test covers every size in both
 * directions, with and without scaling; the other checks that unreordered output is a permutation
 * of the bins and still gives circular convolution.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/fast_fourier.h"

namespace tessaro::dsp {
namespace {

using cd = std::complex<double>;

// Bins of the direct DFT with the given sign of the exponent: every bin for small sizes, a
// spread of them (both ends included) for large ones, so that the reference stays cheap.
struct Reference {
  std::vector<int> bins;
  std::vector<cd> values;
};
// Computes the n twiddle factors once and picks them by j*k mod n, so each reference bin costs n
// multiplies and no further trigonometry; the product is widened to 64 bits before the modulo.
Reference DirectDft(const std::vector<cd>& x, int sign) {
  const int n = static_cast<int>(x.size());
  std::vector<cd> w(n);
  for (int m = 0; m < n; ++m) w[m] = std::polar(1.0, sign * 2.0 * std::numbers::pi * m / n);
  Reference r;
  // Example: for n=8192 the step is 8192/256+1 = 33, which gives bins 0, 33, …, 8184 (249 of them)
  // before 8191 is appended below; any n up to 1024 checks every bin.
  const int step = n <= 1024 ? 1 : n / 256 + 1;
  for (int k = 0; k < n; k += step) r.bins.push_back(k);
  // Adds the last bin when the stride skipped it, so both ends are always checked; with step 1 it
  // is already present.
  if (r.bins.back() != n - 1) r.bins.push_back(n - 1);
  for (int k : r.bins) {
    cd sum = 0;
    for (int j = 0; j < n; ++j) sum += x[j] * w[static_cast<int64_t>(j) * k % n];
    r.values.push_back(sum);
  }
  return r;
}

// A fixed seed makes each size's signal reproducible; real and imaginary parts are uniform in [-1,
// 1).
std::vector<cd> RandomSignal(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<cd> x(n);
  for (auto& v : x) v = {d(rng), d(rng)};
  return x;
}

// Writes x.size() entries, so x must be no longer than the transform's current size.
void Load(TDCFFT& f, const std::vector<cd>& x) {
  for (size_t i = 0; i < x.size(); ++i)
    f.Cplx()[i] = {static_cast<float>(x[i].real()), static_cast<float>(x[i].imag())};
}

cd At(const TDCFFT& f, int i) {
  return {f.Cplx()[i].re, f.Cplx()[i].im};
}

// Bins the reference did not compute go unchecked.
double MaxError(const TDCFFT& f, const Reference& expected) {
  double err = 0;
  for (size_t i = 0; i < expected.bins.size(); ++i)
    err = std::max(err, std::abs(At(f, expected.bins[i]) - expected.values[i]));
  return err;
}

class FftKernels : public testing::TestWithParam<FftKernel> {
 protected:
  void SetUp() override {
    // The active kernel is saved before any selection, so TearDown can put it back and later tests
    // start from the kernel they found.
    previous_ = ActiveFftKernel();
    if (!SelectFftKernel(GetParam())) GTEST_SKIP() << "processor lacks this kernel";
  }
  void TearDown() override { SelectFftKernel(previous_); }
  FftKernel previous_{};
};

TEST_P(FftKernels, MatchDirectDftInBothDirectionsForEverySize) {
  // Steps through the size codes with ++, so it relies on fts2 to fts8192 being consecutive
  // values; Length gives the point count for each code.
  for (int code = fts2; code <= fts8192; ++code) {
    TDCFFT f;
    f.SetFFTSize(static_cast<TDCFFTSize>(code));
    const int n = f.Length();
    const auto x = RandomSignal(n, 100 + code);
    // Single-precision error grows with log N; the bound is relative to sqrt(N) (white noise).
    const double tol = 2e-6 * std::sqrt(n) * (code + 2);

    Load(f, x);
    f.FFT();
    // The forward result is compared with a +1 exponent and the inverse results with −1.
    EXPECT_LT(MaxError(f, DirectDft(x, +1)), tol) << "forward N=" << n;

    // The input is reloaded before each transform because the transform overwrites the buffer it
    // reads.
    Load(f, x);
    f.SetScale(false);
    f.IFFT();
    EXPECT_LT(MaxError(f, DirectDft(x, -1)), tol) << "inverse N=" << n;

    Load(f, x);
    // With scaling on, each inverse bin is divided by n, and the tolerance is divided by n to
    // match.
    f.SetScale(true);
    f.IFFT();
    auto scaled = DirectDft(x, -1);
    for (auto& v : scaled.values) v /= n;
    EXPECT_LT(MaxError(f, scaled), tol / n) << "scaled inverse N=" << n;
  }
}

// Without reordering the spectrum stays in the kernel's order, where position p holds bin
// InternalBin(p); a bin-by-bin product of two such spectra, transformed back, must still be the
// circular convolution.
TEST_P(FftKernels, InternalOrderIsAPermutationThatStillConvolves) {
  for (TDCFFTSize size : {fts8, fts16, fts32, fts2048, fts8192}) {
    TDCFFT a, b;
    for (TDCFFT* f : {&a, &b}) {
      f->SetFFTSize(size);
      // Reordering is off on both operands, so both spectra share the kernel's internal order.
      f->SetReOrder(false);
    }
    const int n = a.Length();
    const auto x = RandomSignal(n, 7), h = RandomSignal(n, 8);
    Load(a, x);
    Load(b, h);
    a.FFT();
    b.FFT();

    TDCFFT natural;
    natural.SetFFTSize(size);
    // seen flags a position that maps to a bin already taken; with n positions and no repeats,
    // InternalBin covers 0..n-1 exactly once.
    std::vector<bool> seen(n);
    for (int p = 0; p < n; ++p) {
      ASSERT_FALSE(seen[a.InternalBin(p)]) << "N=" << n << " p=" << p;
      seen[a.InternalBin(p)] = true;
      // Scatters each internal position into natural order so that the same MaxError check
      // applies.
      natural.Cplx()[a.InternalBin(p)] = a.Cplx()[p];
    }
    EXPECT_LT(MaxError(natural, DirectDft(x, +1)), 1e-4 * std::sqrt(n)) << "N=" << n;

    // A pointwise complex multiply needs no reordering because both spectra use the same
    // permutation.
    for (int k = 0; k < n; ++k) {
      const TComplex u = a.Cplx()[k], v = b.Cplx()[k];
      a.Cplx()[k] = {u.re * v.re - u.im * v.im, u.re * v.im + u.im * v.re};
    }
    // The circular sum below is not divided by n, so the inverse here must remove the factor n
    // that the product of two unnormalised spectra carries.
    a.IFFT();
    double err = 0;
    // Only the first 64 outputs are checked, because each reference output costs n multiplies.
    for (int i = 0; i < std::min(n, 64); ++i) {
      cd sum = 0;
      // The index wraps modulo n; for example n=8, i=1, j=3 reads h[6].
      for (int j = 0; j < n; ++j) sum += x[j] * h[(i - j + n) % n];
      err = std::max(err, std::abs(At(a, i) - sum));
    }
    EXPECT_LT(err, 2e-5 * n) << "N=" << n;
  }
}

// Instantiates the suite once per kernel; the name generator gives the readable suffixes Sse2 and
// Avx2.
INSTANTIATE_TEST_SUITE_P(, FftKernels, testing::Values(FftKernel::kSse2, FftKernel::kAvx2),
                         [](const auto& param_info) {
                           return param_info.param == FftKernel::kAvx2 ? "Avx2" : "Sse2";
                         });

}  // namespace
}  // namespace tessaro::dsp

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/equalizer.h"
#include "dsp/fast_fourier.h"

namespace tessaro::dsp {
namespace {

void FillRandom(TComplex* x, int n) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  for (int i = 0; i < n; ++i) x[i] = {d(rng), d(rng)};
}

void BM_Fft(benchmark::State& state) {
  const auto kernel = static_cast<FftKernel>(state.range(0));
  const bool reorder = state.range(1) != 0;
  const FftKernel previous = ActiveFftKernel();
  if (!SelectFftKernel(kernel)) {
    state.SkipWithError("kernel not supported");
    return;
  }
  TDCFFT f;
  f.SetFFTSize(fts2048);
  f.SetReOrder(reorder);
  FillRandom(f.Cplx(), 2048);
  for (auto _ : state) {
    f.FFT();
    f.IFFT();
    benchmark::DoNotOptimize(f.Cplx());
  }
  SelectFftKernel(previous);
}
BENCHMARK(BM_Fft)->ArgsProduct({{0, 1}, {0, 1}});

void BM_Fftw(benchmark::State& state) {
  auto* buf = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * 2048));
  fftwf_plan fwd = fftwf_plan_dft_1d(2048, buf, buf, FFTW_FORWARD, FFTW_MEASURE);
  fftwf_plan inv = fftwf_plan_dft_1d(2048, buf, buf, FFTW_BACKWARD, FFTW_MEASURE);
  FillRandom(reinterpret_cast<TComplex*>(buf), 2048);
  for (auto _ : state) {
    fftwf_execute(fwd);
    fftwf_execute(inv);
    for (int i = 0; i < 2048; ++i) {  // keep values bounded, as our scaled inverse does
      buf[i][0] *= 1.0f / 2048;
      buf[i][1] *= 1.0f / 2048;
    }
    benchmark::DoNotOptimize(buf);
  }
  fftwf_destroy_plan(fwd);
  fftwf_destroy_plan(inv);
  fftwf_free(buf);
}
BENCHMARK(BM_Fftw);

// One second of 44.1 kHz stereo per iteration; the counter reads as times real time.
constexpr int kRate = 44100;

std::vector<float> MusicLikeFloat(int frames) {
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<float> v(size_t(frames) * 2);
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < 2; ++c)
      v[2 * i + c] = 0.3f * std::sin(2 * 3.14159265f * (220.0f + 110 * c) * i / kRate) + noise(rng);
  return v;
}

void BM_Equalizer(benchmark::State& state) {
  auto eq = com::MakeCom<TDCEqualizer>();
  eq->SetFFTSize(fts2048);
  eq->SetEnabled(true);
  for (int b = 0; b < 1024; ++b) eq->SetBand(0, b, (b % 200) - 100);
  const auto source = MusicLikeFloat(kRate);
  auto buf = source;
  TDSStream s;
  s.Frequency = kRate;
  s.Channels = 2;
  s.Bits = 32;
  s.Float = true;
  for (auto _ : state) {
    state.PauseTiming();
    buf = source;
    state.ResumeTiming();
    eq->Process(buf.data(), static_cast<uint32_t>(buf.size() * 4), s);
    benchmark::DoNotOptimize(buf.data());
  }
  state.counters["x_realtime"] =
      benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Equalizer)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessaro::dsp

BENCHMARK_MAIN();

// DSP benchmarks: the FFT against FFTW, the equalizer alone, the player's chain, and the
// equalizer's kernel rebuild. Prints google-benchmark's table, then a summary of the figures.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "dsp/compressor.h"
#include "dsp/dynamic_amplify.h"
#include "dsp/dynamic_filter_list.h"
#include "dsp/equalizer.h"
#include "dsp/fast_fourier.h"

namespace tessaro::dsp {
namespace {

constexpr int kFftLength = 2048;
constexpr int kRate = 44100;
constexpr int kBufferFrames = 4410;       // 100 ms buffers, as a decoder delivers them
constexpr int kBuffersPerIteration = 10;  // one second of audio per iteration

void FillRandom(TComplex* x, int n) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  for (int i = 0; i < n; ++i) x[i] = {d(rng), d(rng)};
}

void Fft(benchmark::State& state, FftKernel kernel, bool natural_order) {
  const FftKernel previous = ActiveFftKernel();
  if (!SelectFftKernel(kernel)) {
    state.SkipWithError("the processor lacks this kernel");
    return;
  }
  TDCFFT f;
  f.SetFFTSize(fts2048);
  f.SetReOrder(natural_order);
  FillRandom(f.Cplx(), kFftLength);
  for (auto _ : state) {
    f.FFT();
    f.IFFT();
    benchmark::DoNotOptimize(f.Cplx());
  }
  SelectFftKernel(previous);
}

// Forward and inverse in place, scaled by 1/N like ours so that the data stays bounded.
void Fftw(benchmark::State& state) {
  auto* buf = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * kFftLength));
  fftwf_plan fwd = fftwf_plan_dft_1d(kFftLength, buf, buf, FFTW_FORWARD, FFTW_MEASURE);
  fftwf_plan inv = fftwf_plan_dft_1d(kFftLength, buf, buf, FFTW_BACKWARD, FFTW_MEASURE);
  FillRandom(reinterpret_cast<TComplex*>(buf), kFftLength);
  for (auto _ : state) {
    fftwf_execute(fwd);
    fftwf_execute(inv);
    for (int i = 0; i < kFftLength; ++i) {
      buf[i][0] *= 1.0f / kFftLength;
      buf[i][1] *= 1.0f / kFftLength;
    }
    benchmark::DoNotOptimize(buf);
  }
  fftwf_destroy_plan(fwd);
  fftwf_destroy_plan(inv);
  fftwf_free(buf);
}

// Stand-in for a film soundtrack: two tones and noise under an envelope that swells from about
// -40 dBFS to -6 dBFS and back every four seconds, so the compressor works both below and above
// its threshold.
std::vector<double> FilmLike(int frames) {
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0.0, 0.2);
  std::vector<double> v(size_t(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    const double t = double(i) / kRate;
    const double envelope =
        std::pow(10.0, (-23.0 + 17.0 * std::sin(2 * std::numbers::pi * t / 4)) / 20);
    for (int c = 0; c < 2; ++c)
      v[2 * i + c] = envelope * (0.6 * std::sin(2 * std::numbers::pi * (180.0 + 70 * c) * t) +
                                 0.3 * std::sin(2 * std::numbers::pi * 2500 * t) + noise(rng));
  }
  return v;
}

TDSStream Stereo(bool is_float) {
  TDSStream s;
  s.Frequency = kRate;
  s.Channels = 2;
  s.Bits = is_float ? 32 : 16;
  s.Float = is_float;
  return s;
}

// Four seconds of source, as bytes in the requested format.
std::vector<uint8_t> Source(bool is_float) {
  const auto v = FilmLike(4 * kRate);
  std::vector<uint8_t> bytes(v.size() * (is_float ? 4 : 2));
  for (size_t i = 0; i < v.size(); ++i) {
    if (is_float) {
      const float x = static_cast<float>(v[i]);
      std::memcpy(&bytes[4 * i], &x, 4);
    } else {
      const int16_t x = static_cast<int16_t>(std::lround(std::clamp(v[i], -1.0, 1.0) * 32767));
      std::memcpy(&bytes[2 * i], &x, 2);
    }
  }
  return bytes;
}

// Runs one second per iteration, in 100 ms buffers, through `process`, from a fresh copy of
// the source each time (the copy is not timed).
template <class F>
void StreamSeconds(benchmark::State& state, bool is_float, F&& process) {
  const auto source = Source(is_float);
  const size_t second = size_t(kRate) * 2 * (is_float ? 4 : 2);
  const size_t buffer = second / kBuffersPerIteration;
  std::vector<uint8_t> work(second);
  size_t offset = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.data(), source.data() + offset, second);
    offset = (offset + second) % source.size();
    state.ResumeTiming();
    for (size_t pos = 0; pos < second; pos += buffer)
      process(work.data() + pos, static_cast<uint32_t>(buffer));
    benchmark::DoNotOptimize(work.data());
  }
}

// The player's ten user bands, with a smile curve of the kind users set.
void SetPlayerBands(IDCEqualizer& eq) {
  const int starts[] = {0, 3, 9, 16, 29, 48, 100, 141, 280, 559, 1024};
  const int values[] = {60, 40, 20, 0, -20, -20, 0, 20, 40, 60};
  for (int band = 0; band < 10; ++band)
    for (int bin = starts[band]; bin < starts[band + 1]; ++bin)
      eq.set_Band(0, static_cast<uint16_t>(bin), static_cast<int8_t>(values[band]));
}

void Equalizer(benchmark::State& state) {
  auto eq = com::MakeCom<TDCEqualizer>();
  eq->SetFFTSize(fts2048);
  eq->SetEnabled(true);
  SetPlayerBands(*eq);
  const TDSStream s = Stereo(true);
  StreamSeconds(state, true, [&](uint8_t* p, uint32_t n) { eq->Process(p, n, s); });
}

// The chain as the player builds it, with the equalizer and the sound booster switched on.
void Chain(benchmark::State& state, bool is_float) {
  TDCFilterList list;
  list.Init(Stereo(is_float));
  com::ComPtr<IDCEqualizer> eq;
  com::ComPtr<IDCDynamicAmplify> amp;
  com::ComPtr<IDCCompressor> comp;
  list.Add(ftEqualizer)->ControlInterface().As(eq);
  list.Add(ftDynamicAmplify)->ControlInterface().As(amp);
  list.Add(ftCompressor)->ControlInterface().As(comp);
  SetPlayerBands(*eq);
  amp->set_MaxAmplification(22000);
  comp->set_ThresholdDB(-22.0f);
  comp->set_GainDB(8.0f);
  for (int i = 0; i < 3; ++i) list.GetItem(i)->SetEnabled(true);
  StreamSeconds(state, is_float, [&](uint8_t* p, uint32_t n) { list.Process(p, n); });
}

// A band change followed by the smallest buffer; `change` false measures that buffer alone.
void KernelRebuild(benchmark::State& state, bool change) {
  auto eq = com::MakeCom<TDCEqualizer>();
  eq->SetFFTSize(fts2048);
  eq->SetEnabled(true);
  const TDSStream s = Stereo(true);
  float frame[2] = {0.1f, -0.1f};
  int8_t v = 0;
  eq->Process(frame, sizeof frame, s);
  for (auto _ : state) {
    if (change) eq->SetBand(0, 40, v = static_cast<int8_t>(v == 10 ? -10 : 10));
    eq->Process(frame, sizeof frame, s);
    benchmark::DoNotOptimize(frame);
  }
}

// Collects CPU seconds per iteration by name for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.iterations > 0 && !r.error_occurred)
        seconds_[r.benchmark_name()] = r.cpu_accumulated_time / static_cast<double>(r.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
  double Seconds(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

void PrintSummary(const SummaryReporter& r) {
  const double fftw = r.Seconds("fft2048/fftw");
  std::printf("\nSummary (CPU time, one core):\n");
  std::printf("  FFT 2048 forward+inverse, FFTW3f:            %8.2f us\n", fftw * 1e6);
  for (const char* name : {"fft2048/ours_natural", "fft2048/ours_internal", "fft2048/sse2_natural",
                           "fft2048/sse2_internal"}) {
    const double t = r.Seconds(name);
    if (t > 0 && fftw > 0)
      std::printf("  %-42s %8.2f us  = %.2f x FFTW\n", name, t * 1e6, t / fftw);
  }
  std::printf("  (active kernel: %s)\n", ActiveFftKernel() == FftKernel::kAvx2 ? "AVX2" : "SSE2");
  auto realtime = [&](const char* name, const char* label) {
    const double t = r.Seconds(name);
    if (t > 0) std::printf("  %-42s %8.0f x real time\n", label, 1.0 / t);
  };
  realtime("equalizer", "equalizer 2048, 44.1 kHz stereo float");
  realtime("chain/int16", "player's chain, 44.1 kHz stereo 16-bit");
  realtime("chain/float", "player's chain, 44.1 kHz stereo float");
  const double with = r.Seconds("rebuild/band_change"), without = r.Seconds("rebuild/no_change");
  if (with > 0 && without > 0)
    std::printf("  %-42s %8.2f us\n", "kernel rebuild after a band change", (with - without) * 1e6);
}

}  // namespace
}  // namespace tessaro::dsp

int main(int argc, char** argv) {
  using namespace tessaro::dsp;
  benchmark::RegisterBenchmark("fft2048/fftw", Fftw);
  benchmark::RegisterBenchmark("fft2048/ours_natural", Fft, ActiveFftKernel(), true);
  benchmark::RegisterBenchmark("fft2048/ours_internal", Fft, ActiveFftKernel(), false);
  benchmark::RegisterBenchmark("fft2048/sse2_natural", Fft, FftKernel::kSse2, true);
  benchmark::RegisterBenchmark("fft2048/sse2_internal", Fft, FftKernel::kSse2, false);
  benchmark::RegisterBenchmark("equalizer", Equalizer)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("chain/int16", Chain, false)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("chain/float", Chain, true)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("rebuild/band_change", KernelRebuild, true);
  benchmark::RegisterBenchmark("rebuild/no_change", KernelRebuild, false);
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(reporter);
  benchmark::Shutdown();
  return 0;
}

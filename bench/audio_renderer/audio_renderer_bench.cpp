// Process CPU time per minute of 48 kHz stereo float audio played through the renderer, and the
// jitter of its reference clock against the wall clock. Plays in real time for kSeconds (the
// null sink consumes at the real rate) and scales the CPU figure to one minute.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <thread>
#include <vector>

#include "filters/audio_renderer/pulse_renderer.h"
#include "platform/dshow/clock.h"
#include "platform/dshow/graph.h"
#include "tone_source.h"

using namespace tessaro;
using namespace tessaro::dshow;
using namespace std::chrono_literals;

namespace {

constexpr int kSeconds = 10;

double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CPU time the tone source alone spends making `seconds` of audio, to tell it apart.
double SourceCpuSeconds(const audio::test::ToneOptions& options, int seconds) {
  const auto* wfx = options.type.FormatAs<WAVEFORMATEX>();
  std::vector<uint8_t> frame(wfx->nBlockAlign);
  double start = CpuSeconds();
  int64_t frames = int64_t{wfx->nSamplesPerSec} * seconds;
  for (int64_t n = 0; n < frames; ++n) {
    double v = options.amplitude *
               std::sin(2 * std::numbers::pi * options.frequency * n / wfx->nSamplesPerSec);
    for (int c = 0; c < wfx->nChannels; ++c) audio::test::StoreSample(v, *wfx, true, &frame[c * 4]);
  }
  volatile uint8_t sink = frame[0];
  (void)sink;
  return CpuSeconds() - start;
}

}  // namespace

int main() {
  audio::test::ToneOptions options;  // 48 kHz stereo float, 20 ms per sample
  ComPtr<IBaseFilter> renderer;
  if (FAILED(audio::CreateAudioRenderer(renderer.ReleaseAndGetAddressOf()))) {
    std::fprintf(stderr, "no PulseAudio server answers\n");
    return 1;
  }
  ComPtr<audio::test::ToneSource> source(new audio::test::ToneSource(options));
  ComPtr<IFilterGraph2> graph = CreateFilterGraph();
  graph->AddFilter(source.Get(), "source");
  graph->AddFilter(renderer.Get(), audio::kAudioRendererName);
  ComPtr<IPin> in;
  renderer->FindPin(audio::kAudioInputPinName, in.ReleaseAndGetAddressOf());
  if (graph->Connect(source->OutPin(), in.Get()) != S_OK) return 1;
  graph->SetDefaultSyncSource();
  auto control = graph.As<IMediaControl>();
  auto clock = renderer.As<IReferenceClock>();

  control->Run();
  std::this_thread::sleep_for(1s);  // past start-up and the latency settling
  double cpu0 = CpuSeconds();
  std::vector<std::pair<double, double>> samples;  // (wall, clock) in seconds
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
  while (std::chrono::steady_clock::now() < end) {
    REFERENCE_TIME c = 0;
    clock->GetTime(&c);
    REFERENCE_TIME w = CSystemClock::Now();
    samples.emplace_back(static_cast<double>(w) / kUnitsPerSecond,
                         static_cast<double>(c) / kUnitsPerSecond);
    std::this_thread::sleep_for(10ms);
  }
  double cpu = CpuSeconds() - cpu0;
  control->Stop();

  // Clock against wall: a least-squares line gives the rate; the residuals are the jitter.
  double n = static_cast<double>(samples.size()), sw = 0, sc = 0, sww = 0, swc = 0;
  double w0 = samples.front().first, c0 = samples.front().second;
  for (auto [w, c] : samples) {
    w -= w0, c -= c0;
    sw += w, sc += c, sww += w * w, swc += w * c;
  }
  double rate = (n * swc - sw * sc) / (n * sww - sw * sw);
  double offset = (sc - rate * sw) / n, sumSq = 0, worst = 0;
  for (auto [w, c] : samples) {
    double r = (c - c0) - (offset + rate * (w - w0));
    sumSq += r * r;
    worst = std::max(worst, std::fabs(r));
  }
  double sourceCpu = SourceCpuSeconds(options, kSeconds);
  double perMinute = 60.0 / kSeconds;
  std::printf("played %d s of 48 kHz stereo float in real time\n", kSeconds);
  std::printf(
      "process CPU per minute played: %.3f s (tone source alone: %.3f s; renderer and "
      "graph: %.3f s)\n",
      cpu * perMinute, sourceCpu * perMinute, (cpu - sourceCpu) * perMinute);
  std::printf("clock rate against the wall clock: %.6f\n", rate);
  std::printf("clock jitter against the wall clock: rms %.1f us, max %.1f us (%zu readings)\n",
              std::sqrt(sumSq / n) * 1e6, worst * 1e6, samples.size());
  return 0;
}

// Shows the splash, then moving synthetic 720p frames with the adjustments applied, played
// through the renderer filter in a graph paced by its clock.
// With --idle-cpu N it instead reports the CPU time the process spends over N seconds of the
// idle splash, and over N seconds of a paused picture.
// Usage: video_demo [--seconds N] [--screenshot FILE.png] [--idle-cpu N]
#include <sys/resource.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/filter_names.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/source.h"
#include "synthetic.h"
#include "video/video_renderer.h"

using namespace tessaro;
using namespace tessaro::video;
using namespace tessaro::dshow;

namespace {

// Size of the synthetic frames, and kFrame, one frame's duration of 40 ms in the graph's time
// units, so the stream runs at 25 frames a second.
constexpr int kW = 1280, kH = 720;
constexpr REFERENCE_TIME kFrame = 40 * kUnitsPerMs;

// Returns the user plus system CPU time this process has used so far, in seconds; each idle
// measurement is the difference of two readings.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Output pin that offers exactly the one media type it was built with and fills every sample with
// the next moving-bands NV12 frame.
class BandsStream final : public CSourceStream {
 public:
  BandsStream(CBaseFilter* filter, const MediaType& type)
      : CSourceStream(filter, "Out"), type_(type) {}
  HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override {
    return type == type_ ? S_OK : S_FALSE;
  }
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) override {
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *type = type_;
    return S_OK;
  }
  // Asks for at least three buffers of at least one frame's size, keeping any larger values
  // already in the request.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = std::max(request->cBuffers, 3);
    request->cbBuffer = std::max(request->cbBuffer, int32_t(type_.lSampleSize));
    ALLOCATOR_PROPERTIES actual;
    return allocator->SetProperties(*request, &actual);
  }
  // Each call draws frame n_ into frame_, copies at most the sample's size of it and stamps it
  // with the times n_ to n_+1 frames, so the renderer paces it by the graph clock; the fourth
  // sample (n_ = 3) covers 120 to 160 ms.
  HRESULT FillBuffer(IMediaSample* sample) override {
    bench::FillNv12(frame_, kW, kH, n_);
    uint8_t* p = nullptr;
    sample->GetPointer(&p);
    std::memcpy(p, frame_.data(), std::min(frame_.size(), size_t(sample->GetSize())));
    REFERENCE_TIME start = n_ * kFrame, stop = start + kFrame;
    sample->SetTime(&start, &stop);
    ++n_;
    return S_OK;
  }

 private:
  MediaType type_;
  std::vector<uint8_t> frame_;
  int n_ = 0;
};

class BandsSource final : public CSource {
 public:
  explicit BandsSource(const MediaType& type)
      : CSource("Moving bands", "{0B7C1E64-2D35-4F1A-9E58-6C7D8E9FA002}"_guid) {
    AddPin(std::make_unique<BandsStream>(this, type));
  }
  ~BandsSource() override { Stop(); }
};

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  double seconds = 5, idleSeconds = 0;
  const char* shot = nullptr;
  // Every option takes a value, so the loop stops one word short of the end; an option given last,
  // without its value, is ignored.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0)
      seconds = std::atof(argv[++i]);
    else if (std::strcmp(argv[i], "--screenshot") == 0)
      shot = argv[++i];
    else if (std::strcmp(argv[i], "--idle-cpu") == 0)
      idleSeconds = std::atof(argv[++i]);
  }
  QWindow window;
  window.setTitle("Tessaro video demo");
  window.resize(960, 540);
  auto renderer = com::MakeCom<TVideoRenderer>(&window);
  window.show();
  // SetVideoWindow answers the drawing path the renderer chose; SetLogo puts up the splash that
  // stays until an input is connected.
  ComPtr<ID2R2> d2r2 = ComPtr<IBaseFilter>(renderer.Get()).As<ID2R2>();
  const int32_t path = d2r2->SetVideoWindow(&window);
  d2r2->SetLogo();

  if (path != kPathOpenGL) {
    std::fprintf(stderr, "video_demo: the synthetic frames need the OpenGL NV12 path\n");
    return 1;
  }
  const MediaType type = MakeVideoInfo2Type(MEDIASUBTYPE_NV12, kW, kH, 16, 9, kFrame);
  ComPtr<IFilterGraph2> graph = CreateFilterGraph();
  auto source = com::MakeCom<BandsSource>(type);
  graph->AddFilter(source.Get(), "Moving bands");
  graph->AddFilter(renderer.Get(), kVideoRendererFilterName);
  // Connects the source's only pin straight to the renderer's input with the bands type, with no
  // filter in between; each mode calls it once.
  auto connect = [&] {
    return SUCCEEDED(graph->ConnectDirect(source->GetPin(0), renderer->InputPin(), &type));
  };

  // Timeline for --idle-cpu 3 (idleMs 3000): the splash is measured from 0.5 s to 3.5 s, the graph
  // then runs until 4.5 s and pauses, and the paused picture is measured from 5.0 s to 8.0 s.
  if (idleSeconds > 0) {
    // Splash from 0.5 s on; then a second of playing, and the paused picture 0.5 s later.
    const int idleMs = int(idleSeconds * 1000);
    double mark = 0;
    QTimer::singleShot(500, [&] { mark = CpuSeconds(); });
    QTimer::singleShot(500 + idleMs, [&] {
      std::printf("idle splash: %.2f s CPU over %.0f s\n", CpuSeconds() - mark, idleSeconds);
      if (!connect()) app.exit(1);  // a connected input ends the splash
      graph.As<IMediaControl>()->Run();
    });
    QTimer::singleShot(1500 + idleMs, [&] { graph.As<IMediaControl>()->Pause(); });
    QTimer::singleShot(2000 + idleMs, [&] { mark = CpuSeconds(); });
    QTimer::singleShot(2000 + 2 * idleMs, [&] {
      std::printf("paused picture: %.2f s CPU over %.0f s\n", CpuSeconds() - mark, idleSeconds);
      app.quit();
    });
    const int rc = app.exec();
    // The graph is stopped only after the loop has ended, while the window and the renderer still
    // exist.
    graph.As<IMediaControl>()->Stop();
    return rc;
  }

  if (!connect()) return 1;
  // The adjustments are set and playback starts one second in, so the splash is on screen first.
  QTimer::singleShot(1000, [&] {
    d2r2->SetPSConstant(5, 25.0f);  // hue
    d2r2->SetPSConstant(6, 1.4f);   // saturation
    d2r2->SetPSConstant(4, 0.15f);  // contrast
    d2r2->SetPSConstant(7, 0.5f);   // vibrance
    d2r2->SetPSConstant(8, 0.8f);   // sharpening
    graph.As<IMediaControl>()->Run();
  });
  QTimer::singleShot(int(seconds * 1000), [&] {
    // Window id 0 grabs the whole screen, not only the player's window.
    if (shot) window.screen()->grabWindow(0).save(shot);
    // The presenter's counters and the renderer's late drops are read once, at the end time.
    const auto stats = renderer->Presenter().GetStats();
    std::printf("presented %llu, dropped busy %llu, renderer dropped late %lld\n",
                (unsigned long long)stats.presented, (unsigned long long)stats.dropped_busy,
                (long long)renderer->FramesDropped());
    app.quit();
  });
  const int rc = app.exec();
  graph.As<IMediaControl>()->Stop();
  return rc;
}

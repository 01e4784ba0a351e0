// CPU the presenter costs per frame, measured in process CPU time (user + system of every
// thread, the GL rasteriser's included) rather than wall time, so that a loaded machine changes
// the figures little. Each frame is handed over and waited for, one at a time.
// usage: presenter_cost [FRAMES [DUMPDIR]]   prints one line per case:
//   window frame adjustment  cpu-ms/frame  fragments/frame (when the presenter can count them)
// With DUMPDIR, the picture each case ends with is saved there as a PNG, to compare the pictures
// of two builds pixel for pixel.
#include <QGuiApplication>
#include <QImage>
#include <QString>
#include <QTest>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "synthetic.h"
#include "video/presenter.h"

using namespace tessaro::video;

namespace {

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The fragment count is asked for only where the presenter offers it, so that this file also
// builds against presenters without it for a before/after comparison.
template <typename R>
void CountFragments(R& r, bool on) {
  if constexpr (requires { r.SetCountFragments(on); }) r.SetCountFragments(on);
}
template <typename S>
long long Fragments(const S& s) {
  if constexpr (requires { s.last_fragments; })
    return (long long)s.last_fragments;
  else
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const int frames = argc > 1 ? std::atoi(argv[1]) : 40;
  const QString dump = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
  struct Size {
    int w, h;
  };
  const Size windows[] = {{885, 546}, {1920, 1080}};
  const Size videos[] = {{1920, 1080}, {1280, 720}};
  for (const Size& win : windows) {
    QWindow window;
    window.resize(win.w, win.h);
    TfrmRenderer r(&window);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window) || r.useGDI()) {
      std::fprintf(stderr, "no exposed OpenGL window\n");
      return 1;
    }
    for (const Size& v : videos) {
      std::vector<std::vector<uint8_t>> pics(8);
      for (size_t i = 0; i < pics.size(); ++i) bench::FillNv12(pics[i], v.w, v.h, int(i));
      r.ResetDevice(v.w, v.h, 16.0 / 9, true);
      for (bool adjusted : {false, true}) {
        r.SetPSConstant(6, adjusted ? 1.2f : 1.0f);  // saturation
        r.SetPSConstant(8, adjusted ? 0.5f : 0.0f);  // sharpening
        for (int i = 0; i < 3; ++i) {  // textures made, caches warm
          r.DoRenderSample(pics[0].data(), int(pics[0].size()), 0, 1, false);
          r.WaitIdle(5000);
          app.processEvents();
        }
        // The occlusion query waits for each draw; it is on only for the count, not the timing.
        const double t0 = CpuSeconds();
        for (int i = 0; i < frames; ++i) {
          const auto& f = pics[size_t(i) % pics.size()];
          r.DoRenderSample(f.data(), int(f.size()), 0, 1, false);
          r.WaitIdle(5000);
          app.processEvents();
        }
        const double cpuMs = (CpuSeconds() - t0) * 1000 / frames;
        CountFragments(r, true);
        r.SetCapture(!dump.isEmpty());
        r.DoRenderSample(pics[1].data(), int(pics[1].size()), 0, 1, false);
        r.WaitIdle(5000);
        CountFragments(r, false);
        r.SetCapture(false);
        if (!dump.isEmpty())
          r.LastPicture().save(QString("%1/%2x%3-%4x%5-%6.png")
                                   .arg(dump)
                                   .arg(win.w)
                                   .arg(win.h)
                                   .arg(v.w)
                                   .arg(v.h)
                                   .arg(adjusted ? "on" : "off"));
        std::printf("%dx%d %dx%d %-4s %7.2f %10lld\n", win.w, win.h, v.w, v.h,
                    adjusted ? "on" : "off", cpuMs, Fragments(r.GetStats()));
        std::fflush(stdout);
      }
    }
  }
  return 0;
}

// Prints the presenter's cost per 1080p NV12 frame (hand-over copy, upload, both passes and
// presentation) and the frames dropped while a 1080p25 stream plays in real time.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "synthetic.h"
#include "video/presenter.h"

using namespace tessaro::video;

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const int w = 1920, h = 1080;
  QWindow window;
  window.resize(w, h);
  TfrmRenderer r(&window);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window) || r.useGDI()) {
    std::fprintf(stderr, "no exposed OpenGL window\n");
    return 1;
  }
  r.ResetDevice(w, h, 16.0 / 9, true);
  r.SetPSConstant(6, 1.2f);  // adjustments on, as a user would have them
  r.SetPSConstant(8, 0.5f);
  std::vector<std::vector<uint8_t>> frames(25);
  for (int i = 0; i < 25; ++i) bench::FillNv12(frames[i], w, h, i);

  // Cost per frame, one at a time.
  const int n = 60;
  std::vector<double> ms, handover;
  for (int i = 0; i < n + 5; ++i) {
    const auto& f = frames[i % frames.size()];
    QElapsedTimer t;
    t.start();
    r.DoRenderSample(f.data(), int(f.size()), 0, 1, false);
    const double h0 = t.nsecsElapsed() / 1e6;
    r.WaitIdle(5000);
    if (i >= 5) {  // the first frames create textures
      ms.push_back(t.nsecsElapsed() / 1e6);
      handover.push_back(h0);
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  // A repeat redraws the uploaded picture through the adjustment only (the paused repaint).
  std::vector<double> repeat;
  for (int i = 0; i < 20; ++i) {
    QElapsedTimer t;
    t.start();
    r.DoRenderSample(nullptr, 0, 0, 0, true);
    r.WaitIdle(5000);
    repeat.push_back(t.nsecsElapsed() / 1e6);
  }
  std::printf("1080p NV12 frame, total presenter cost: median %.2f ms (min %.2f, max %.2f)\n",
              median(ms), *std::min_element(ms.begin(), ms.end()),
              *std::max_element(ms.begin(), ms.end()));
  std::printf("  hand-over on the streaming thread (copy): median %.2f ms\n", median(handover));
  std::printf("  repeat (adjustment pass + present only): median %.2f ms\n", median(repeat));

  // Real time: 25 frames a second for 10 s, never waiting for the presenter.
  const auto before = r.GetStats();
  const auto start = std::chrono::steady_clock::now();
  const int total = 250;
  for (int i = 0; i < total; ++i) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * i));
    const auto& f = frames[i % frames.size()];
    r.DoRenderSample(f.data(), int(f.size()), 0, 1, false);
    app.processEvents();
  }
  r.WaitIdle(5000);
  const auto after = r.GetStats();
  std::printf(
      "1080p25 for 10 s: %d frames, %llu presented, %llu dropped (presenter busy), "
      "%llu not drawn otherwise\n",
      total, (unsigned long long)(after.presented - before.presented),
      (unsigned long long)(after.dropped_busy - before.dropped_busy),
      (unsigned long long)(after.dropped_other - before.dropped_other));
  std::printf("budget used at 25 fps: %.0f %%\n", median(ms) / 40.0 * 100);
  return 0;
}

// Shows the splash, then moving synthetic 720p frames with the adjustments applied.
// Usage: video_demo [--seconds N] [--screenshot FILE.png]
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cstring>
#include <vector>

#include "synthetic.h"
#include "video/pictures.h"
#include "video/presenter.h"

using namespace tessaro::video;

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  double seconds = 5;
  const char* shot = nullptr;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0)
      seconds = std::atof(argv[++i]);
    else if (std::strcmp(argv[i], "--screenshot") == 0)
      shot = argv[++i];
  }
  QWindow window;
  window.setTitle("Tessaro video demo");
  window.resize(960, 540);
  TfrmRenderer r(&window);
  window.show();

  const auto splash = MakeSplashPicture();
  r.ResetDevice(kPictureWidth, kPictureHeight, kPictureAspect, false);
  const int w = 1280, h = 720;
  std::vector<uint8_t> frame;
  int n = 0;
  QTimer splashRepaint, frames;
  QObject::connect(&splashRepaint, &QTimer::timeout,
                   [&] { r.DoRenderSample(splash.data(), int(splash.size()), 0, 0, true); });
  splashRepaint.start(40);
  QTimer::singleShot(1000, [&] {
    splashRepaint.stop();
    r.ResetDevice(w, h, 16.0 / 9, true);
    r.SetPSConstant(5, 25.0f);  // hue
    r.SetPSConstant(6, 1.4f);   // saturation
    r.SetPSConstant(4, 0.15f);  // contrast
    r.SetPSConstant(7, 0.5f);   // vibrance
    r.SetPSConstant(8, 0.8f);   // sharpening
    frames.start(40);
  });
  QObject::connect(&frames, &QTimer::timeout, [&] {
    bench::FillNv12(frame, w, h, n++);
    r.DoRenderSample(frame.data(), int(frame.size()), n, n + 1, false);
  });
  QTimer::singleShot(int(seconds * 1000), [&] {
    if (shot) window.screen()->grabWindow(0).save(shot);
    app.quit();
  });
  return app.exec();
}

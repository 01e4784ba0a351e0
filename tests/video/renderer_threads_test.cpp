// The renderer between its threads: the UI thread taking the window away while the render
// thread draws.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTest>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <thread>

#include "video/video_renderer.h"

// Last: its macros clash with names in the headers above.
#include <X11/Xlib.h>

namespace tessaro::video {
namespace {

using namespace std::chrono_literals;

// Holds the X display's lock for `hold` on a thread of its own, which stops the render thread at
// its next call into the window system, in the middle of a draw.
class DisplayHold {
 public:
  DisplayHold(Display* dpy, std::chrono::milliseconds hold) {
    thread_ = std::thread([this, dpy, hold] {
      XLockDisplay(dpy);
      locked_ = true;
      std::this_thread::sleep_for(hold);
      released_ = std::chrono::steady_clock::now();
      XUnlockDisplay(dpy);
    });
    while (!locked_) std::this_thread::sleep_for(1ms);
  }
  ~DisplayHold() {
    if (thread_.joinable()) thread_.join();
  }
  std::chrono::steady_clock::time_point Released() {
    if (thread_.joinable()) thread_.join();
    return released_;
  }

 private:
  std::atomic<bool> locked_{false};
  std::chrono::steady_clock::time_point released_;
  std::thread thread_;
};

// Once SetVideoWindow or Kill has returned, the caller may destroy the old window: no draw into
// it may still be running, however long it takes.
TEST(RendererThreads, WindowIsGivenUpOnlyAfterTheDrawIntoItEnds) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->display()) GTEST_SKIP() << "not on X11";
  Display* dpy = x11->display();
  struct Case {
    const char* name;
    bool kill;
  } cases[] = {{"switch away", false}, {"kill", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWindow window;
    window.resize(160, 90);
    auto renderer = com::MakeCom<TVideoRenderer>(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    TfrmRenderer& presenter = renderer->Presenter();
    if (presenter.useGDI()) GTEST_SKIP() << "no OpenGL";
    presenter.ResetDevice(64, 36, 16.0 / 9, false);
    const std::vector<uint8_t> frame(64 * 36 * 4, 0x80);
    presenter.DoRenderSample(frame.data(), int32_t(frame.size()), 0, 0, false);
    ASSERT_TRUE(presenter.WaitIdle(2000));  // the first draw sets the window up

    DisplayHold hold(dpy, 1500ms);
    presenter.DoRenderSample(frame.data(), int32_t(frame.size()), 0, 0, false);
    ASSERT_FALSE(presenter.WaitIdle(50)) << "the draw did not stop at the display";
    if (c.kill)
      renderer->Kill();
    else
      renderer->SetVideoWindow(nullptr);
    const auto returned = std::chrono::steady_clock::now();
    EXPECT_TRUE(presenter.WaitIdle(0)) << "returned while the draw was running";
    EXPECT_TRUE(returned >= hold.Released()) << "returned before the draw could end";
  }
}

}  // namespace
}  // namespace tessaro::video

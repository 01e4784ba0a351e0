// The renderer between its threads: the streaming thread changing the video type while the UI
// thread reads it, and the UI thread taking the window away while the render thread draws.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "dshow/synthetic_filters.h"
#include "video/video_renderer.h"

// Last: its macros clash with names in the headers above.
#include <X11/Xlib.h>

namespace tessaro::video {
namespace {

using namespace dshow;
using namespace std::chrono_literals;

// Two types whose sizes differ in every field GetVideoSize derives, so that a read mixing
// them shows.
struct TypeCase {
  MediaType type;
  TSize size;
};

TEST(RendererThreads, TypeChangesOnTheStreamingThreadAreReadWhole) {
  QWindow window;
  window.resize(160, 90);
  auto renderer = com::MakeCom<TVideoRenderer>(&window);
  const TypeCase cases[] = {
      {MakeVideoInfo2Type(MEDIASUBTYPE_RGB32, 320, 240, 4, 3, 40 * kUnitsPerMs), {320, 240}},
      {MakeVideoInfo2Type(MEDIASUBTYPE_RGB32, 1280, 720, 16, 9, 40 * kUnitsPerMs), {1280, 720}},
  };
  auto graph = CreateFilterGraph();
  test::SourceOptions idle;  // only gives the renderer a connection; delivers nothing
  idle.count = 0;
  idle.type = cases[0].type;
  auto source = com::MakeCom<test::NumberedSource>(idle);
  graph->AddFilter(renderer.Get(), "renderer");
  graph->AddFilter(source.Get(), "source");
  ASSERT_EQ(graph->ConnectDirect(source->OutPin(), renderer->InputPin(), &cases[0].type), S_OK);

  // The streaming thread's side of a mid-stream type change, over and over, for as long as the
  // UI thread reads.
  std::atomic<bool> stop{false};
  std::atomic<int> writes{0};
  std::thread streaming([&] {
    for (int i = 0; !stop; ++i) {
      renderer->SetMediaType(cases[(i + 1) % 2].type);
      ++writes;
    }
  });
  constexpr int kEach = 2000;
  int torn = 0, reads = 0, failed = 0;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while ((reads < kEach || writes < kEach) && std::chrono::steady_clock::now() < end) {
    TSize size{};
    VIDEOINFOHEADER2 params{};
    if (renderer->GetVideoSize(&size) != S_OK || renderer->GetVideoParams(&params) != S_OK) {
      ++failed;
      break;
    }
    ++reads;
    const bool sizeWhole = std::any_of(std::begin(cases), std::end(cases), [&](const TypeCase& c) {
      return c.size.cx == size.cx && c.size.cy == size.cy;
    });
    const bool paramsWhole = std::any_of(std::begin(cases), std::end(cases), [&](const TypeCase& c) {
      return std::memcmp(&params, c.type.pbFormat(), sizeof params) == 0;
    });
    if (!sizeWhole || !paramsWhole) ++torn;
  }
  stop = true;
  streaming.join();
  EXPECT_EQ(failed, 0);
  EXPECT_GE(reads, kEach);
  EXPECT_GE(writes.load(), kEach);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  graph->Disconnect(source->OutPin());
  graph->Disconnect(renderer->InputPin());
}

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

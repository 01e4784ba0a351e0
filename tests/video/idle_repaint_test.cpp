// The renderer's repaint timer while nothing plays: an unchanged picture is never redrawn, a
// resize or exposure of the window is.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QEvent>
#include <QTest>
#include <QWindow>

#include "video/video_renderer.h"
#include "wait_for.h"

namespace tessaro::video {
namespace {

using testing_support::LimitMs;
using testing_support::WaitFor;

// Counts the resizes and exposures of a window: the only changes that may make an idle
// picture stale.
struct WindowEvents : QObject {
  explicit WindowEvents(QWindow* w) { w->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override {
    count += e->type() == QEvent::Expose || e->type() == QEvent::Resize;
    return false;
  }
  int count = 0;
};

// Waits until every change seen so far has been drawn: the picture is not stale, no redraw is
// being decided and none is running. The UI thread's events, which are what mark the picture
// stale, do not run meanwhile, so the state holds until the caller runs them again.
bool DrawnUpToNow(TVideoRenderer& renderer) {
  TfrmRenderer& presenter = renderer.Presenter();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs(5000));
  for (;;) {
    if (!presenter.NeedsRedraw()) {
      // LastSample takes the lock the repaint timer holds while it decides on a redraw and
      // starts it, so a redraw decided before the picture was drawn is under way by now.
      renderer.LastSample();
      if (presenter.WaitIdle(LimitMs(5000)) && !presenter.NeedsRedraw()) return true;
    }
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(IdleRepaint, UnchangedPictureIsNotRedrawnButAResizeIs) {
  QWindow window;
  window.resize(160, 90);
  auto renderer = com::MakeCom<TVideoRenderer>(&window);
  // Windows of tests running side by side on the same display expose this one at any time, and
  // each exposure may be redrawn; nothing else may. Installed after the renderer's own filter,
  // this one sees every event that one does.
  WindowEvents events(&window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, LimitMs(5000)));
  TfrmRenderer& presenter = renderer->Presenter();
  ASSERT_FALSE(presenter.useGDI()) << "no OpenGL under this display";
  presenter.SetCapture(true);
  auto presented = [&] { return presenter.GetStats().presented; };

  ASSERT_EQ(renderer->SetLogo(), com::S_OK);
  ASSERT_TRUE(WaitFor([&] { return presented() >= 1; }));
  // The redraws of exposures counted before this point, still under way, would be taken for
  // redraws without a cause.
  ASSERT_TRUE(DrawnUpToNow(*renderer)) << "the picture stays stale: it is redrawn without end";
  const uint64_t settled = presented();
  const int eventsSettled = events.count;
  WaitFor([] { return false; }, 2000);  // some 50 repaint periods
  EXPECT_LE(presented() - settled, uint64_t(events.count - eventsSettled))
      << "an unchanged splash is redrawn";

  window.resize(200, 120);
  EXPECT_TRUE(WaitFor([&] { return presenter.LastPicture().size() == QSize(200, 120); }))
      << "the resized window is not redrawn";
}

}  // namespace
}  // namespace tessaro::video

// The renderer's repaint timer while nothing plays: an unchanged picture is never redrawn, a
// resize or exposure of the window is.
#include <gtest/gtest.h>

#include <QEvent>
#include <QTest>
#include <QWindow>

#include "video/video_renderer.h"
#include "wait_for.h"

namespace tessaro::video {
namespace {

using testing_support::LimitMs;
using testing_support::WaitFor;

// Counts the resizes and exposures of a window.
struct WindowEvents : QObject {
  explicit WindowEvents(QWindow* w) { w->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override {
    count += e->type() == QEvent::Expose || e->type() == QEvent::Resize;
    return false;
  }
  int count = 0;
};

TEST(IdleRepaint, UnchangedPictureIsNotRedrawnButAResizeIs) {
  QWindow window;
  window.resize(160, 90);
  auto renderer = com::MakeCom<TVideoRenderer>(&window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, LimitMs(5000)));
  TfrmRenderer& presenter = renderer->Presenter();
  ASSERT_FALSE(presenter.useGDI()) << "no OpenGL under this display";
  presenter.SetCapture(true);
  auto presented = [&] { return presenter.GetStats().presented; };

  ASSERT_EQ(renderer->SetLogo(), com::S_OK);
  ASSERT_TRUE(WaitFor([&] { return presented() >= 1; }));
  WaitFor([] { return false; }, 300);  // let the window system settle
  // Windows of tests running side by side on the same display may expose this one, and each
  // exposure may be redrawn; nothing else may.
  WindowEvents events(&window);
  const uint64_t settled = presented();
  WaitFor([] { return false; }, 2000);  // some 50 repaint periods
  EXPECT_LE(presented() - settled, uint64_t(events.count)) << "an unchanged splash is redrawn";

  window.resize(200, 120);
  EXPECT_TRUE(WaitFor([&] { return presenter.LastPicture().size() == QSize(200, 120); }))
      << "the resized window is not redrawn";
}

}  // namespace
}  // namespace tessaro::video

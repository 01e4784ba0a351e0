// The XRandR layout against a real X server of the test's own. Xvfb has a single output; the
// test makes it dark by taking its CRTC away, the way a user switches a TV off in the display
// settings, and checks every answer against the server's own view of its outputs.
#include <gtest/gtest.h>

#include <string>

#include "support/own_xvfb.h"
#include "system/xrandr_layout.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace tessaro {
namespace {

struct OutputState {
  std::string name;
  RRCrtc crtc = 0;
  int x = 0, y = 0, width = 0, height = 0;
};

// The server's first output as a separate client sees it.
OutputState FirstOutput(Display* d) {
  OutputState out;
  XRRScreenResources* res = XRRGetScreenResources(d, DefaultRootWindow(d));
  if (!res || res->noutput == 0) return out;
  XRROutputInfo* o = XRRGetOutputInfo(d, res, res->outputs[0]);
  out.name = o->name;
  out.crtc = o->crtc;
  if (o->crtc) {
    XRRCrtcInfo* c = XRRGetCrtcInfo(d, res, o->crtc);
    out.x = c->x;
    out.y = c->y;
    out.width = static_cast<int>(c->width);
    out.height = static_cast<int>(c->height);
    XRRFreeCrtcInfo(c);
  }
  XRRFreeOutputInfo(o);
  XRRFreeScreenResources(res);
  return out;
}

void SwitchOff(Display* d) {
  XRRScreenResources* res = XRRGetScreenResources(d, DefaultRootWindow(d));
  for (int i = 0; i < res->ncrtc; ++i)
    XRRSetCrtcConfig(d, res, res->crtcs[i], CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
  XRRFreeScreenResources(res);
  XSync(d, False);
}

class XRandRLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.Started()) << "Xvfb could not be started";
    display_ = XOpenDisplay(xvfb_.Name().c_str());
    ASSERT_NE(display_, nullptr);
    layout_ = MakeXRandRLayout(xvfb_.Name().c_str());
    ASSERT_NE(layout_, nullptr) << "the server lacks XRandR 1.2";
  }
  void TearDown() override {
    layout_.reset();
    if (display_) XCloseDisplay(display_);
  }

  test::OwnXvfb xvfb_{"1920x1080x24"};
  Display* display_ = nullptr;
  std::unique_ptr<TDisplayLayout> layout_;
};

TEST_F(XRandRLayout, NoDarkOutputLeavesTheLayoutAlone) {
  const OutputState before = FirstOutput(display_);
  ASSERT_NE(before.crtc, 0u);
  EXPECT_EQ(layout_->DarkOutputs(), 0);
  EXPECT_EQ(layout_->AttachDarkOutput(), "");
  const OutputState after = FirstOutput(display_);
  EXPECT_EQ(after.crtc, before.crtc);
  EXPECT_EQ(after.width, before.width);
  EXPECT_EQ(after.x, before.x);
}

TEST_F(XRandRLayout, AttachesADarkOutputAndDetachesIt) {
  SwitchOff(display_);
  const OutputState dark = FirstOutput(display_);
  if (dark.crtc != 0)
    GTEST_SKIP() << "this X server keeps its only output on a CRTC, so it offers no spare output";

  EXPECT_EQ(layout_->DarkOutputs(), 1);
  layout_->DetachOutput("");  // nothing to do
  layout_->DetachOutput("no-such-output");
  EXPECT_EQ(FirstOutput(display_).crtc, 0u);

  const std::string name = layout_->AttachDarkOutput();
  ASSERT_EQ(name, dark.name);
  const OutputState on = FirstOutput(display_);
  EXPECT_NE(on.crtc, 0u);
  // Right of an empty desktop, in the output's own mode.
  EXPECT_EQ(on.x, 0);
  EXPECT_EQ(on.y, 0);
  EXPECT_EQ(on.width, 1920);
  EXPECT_EQ(on.height, 1080);
  EXPECT_EQ(layout_->DarkOutputs(), 0);
  EXPECT_EQ(layout_->AttachDarkOutput(), "") << "nothing left to attach";

  layout_->DetachOutput(name);
  EXPECT_EQ(FirstOutput(display_).crtc, 0u);
  EXPECT_EQ(layout_->DarkOutputs(), 1);
}

}  // namespace
}  // namespace tessaro

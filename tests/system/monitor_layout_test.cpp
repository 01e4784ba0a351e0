// The monitor rules that need no display: which screens count, which monitor the picture goes to
// in TV mode, and which dark output an XRandR attach takes, where, and on which CRTC.
#include <gtest/gtest.h>

#include <QPoint>
#include <QRect>
#include <optional>
#include <vector>

#include "system/monitor_watcher.h"
#include "system/xrandr_layout.h"

namespace tessaro {
namespace {

TEST(MonitorRules, UsableMonitor) {
  const struct {
    QRect geometry;
    bool usable;
  } cases[] = {
      {{0, 0, 1920, 1080}, true},   {{1920, 0, 1, 1}, true},  {{0, 0, 0, 0}, false},
      {{100, 0, 0, 1080}, false},   {{0, 0, 1280, 0}, false}, {{-1280, 0, 1280, 1024}, false},
      {{0, -1, 1920, 1080}, false},
  };
  // Zero width or zero height fails, and so does any negative coordinate. A 1x1 rectangle at a
  // positive x passes.
  for (const auto& c : cases) EXPECT_EQ(IsUsableMonitor(c.geometry), c.usable) << c.geometry.x();
}

TEST(MonitorRules, SecondScreenTarget) {
  // Per the cases, the target is monitor 1 when the window is on monitor 0, and monitor 0
  // otherwise, including a window on the third monitor. A point off every monitor goes by its
  // nearest one. (-300,10) is nearest 0, so the target is 1. (2500,1500) is 476 below monitor 1
  // but about 717 from monitor 0, so the target is 0. (1920,0) lies on monitor 1, because monitor
  // 0 ends at x 1919.
  const std::vector<QRect> two{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  const std::vector<QRect> three{{0, 0, 1280, 1024}, {1280, 0, 1280, 1024}, {2560, 0, 1280, 1024}};
  const std::vector<QRect> stacked{{0, 0, 1920, 1080}, {0, 1080, 1920, 1080}};
  const struct {
    const char* name;
    const std::vector<QRect>& monitors;
    QPoint window;
    int target;
  } cases[] = {
      {"two, on 0", two, {100, 100}, 1},
      {"two, on 1", two, {2000, 50}, 0},
      {"two, on the border of 1", two, {1920, 0}, 0},
      {"two, last pixel of 0", two, {1919, 1079}, 1},
      {"two, below 1 (off every monitor)", two, {2500, 1500}, 0},
      {"two, left of 0 (off every monitor)", two, {-300, 10}, 1},
      {"three, on 0", three, {10, 10}, 1},
      {"three, on 1", three, {1300, 10}, 0},
      {"three, on 2", three, {3000, 500}, 0},
      {"three, right of 2", three, {5000, 10}, 0},
      {"stacked, on 1", stacked, {500, 1200}, 0},
      {"stacked, on 0", stacked, {500, 1000}, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SecondScreenTarget(c.monitors, c.window), c.target) << c.name;
  // With no monitors there is no nearest one, and the call returns -1.
  EXPECT_EQ(NearestMonitor({}, {0, 0}), -1);
}

// A laptop's panel on CRTC 10 (1920 x 1080 at 0,0); the other outputs and CRTCs vary per case.
TRandrSnapshot Laptop() {
  TRandrSnapshot s;
  s.screenWidth = 1920;
  s.screenHeight = 1080;
  s.maxWidth = s.maxHeight = 8192;
  // Modes are listed as id, width, height. CRTCs and outputs refer to them by id.
  s.modes = {{1, 1920, 1080}, {2, 1280, 1024}, {3, 3840, 2160}, {4, 1024, 768}};
  // CRTC 11 has zero size and serves as the free CRTC in the cases below.
  s.crtcs = {{10, 0, 0, 1920, 1080, 1}, {11, 0, 0, 0, 0, 0}};
  // Outputs are listed as id, name, current CRTC (0 for none), the CRTCs the output can use, and
  // its modes.
  s.outputs = {{100, "eDP-1", 10, {10, 11}, {1}}};
  return s;
}

TEST(XRandRPlan, DarkOutputsAndAttach) {
  struct Case {
    const char* name;
    TRandrSnapshot snapshot;
    int dark;
    std::optional<TRandrAttachPlan> plan;
  };
  std::vector<Case> cases;
  cases.push_back({"only the panel", Laptop(), 0, std::nullopt});
  {
    TRandrSnapshot s = Laptop();
    s.outputs.push_back({101, "HDMI-1", 0, {10, 11}, {2, 4}});
    // The plan takes the first listed mode, 2 (1280x1024), on free CRTC 11, placed at x 1920. The
    // screen grows to 1920 + 1280 = 3200 wide and keeps height 1080, because 1024 is shorter.
    cases.push_back({"a TV switched off: its preferred mode right of the panel, screen grown", s, 1,
                     TRandrAttachPlan{101, 11, 2, "HDMI-1", 1920, 0, 3200, 1080}});
  }
  {
    TRandrSnapshot s = Laptop();
    s.outputs.push_back({101, "DP-1", 0, {10, 11}, {}});  // nothing plugged in
    s.outputs.push_back({102, "HDMI-1", 0, {11}, {3}});
    // DP-1 has no CRTC, so it counts as dark (two in all), but it has no mode to attach with.
    // HDMI-1 gets mode 3 (3840x2160): width 1920 + 3840 = 5760, height max(1080, 2160) = 2160.
    cases.push_back({"an empty output counts but is passed over; a taller mode grows the height", s,
                     2, TRandrAttachPlan{102, 11, 3, "HDMI-1", 1920, 0, 5760, 2160}});
  }
  {
    TRandrSnapshot s = Laptop();
    s.outputs.push_back({101, "HDMI-1", 0, {10}, {2}});  // can only use the panel's CRTC
    // CRTC 10 is busy with the panel, so the output still counts as dark but no plan is made.
    cases.push_back({"no free CRTC the output can use", s, 1, std::nullopt});
  }
  {
    TRandrSnapshot s = Laptop();
    // Attaching needs 1920 + 1280 = 3200, which exceeds the 2048 limit.
    s.maxWidth = 2048;
    s.outputs.push_back({101, "HDMI-1", 0, {11}, {2}});
    cases.push_back({"the screen cannot grow to hold it", s, 1, std::nullopt});
  }
  {
    TRandrSnapshot s = Laptop();
    s.crtcs.push_back({12, 1920, 0, 1280, 1024, 1});  // a second monitor already on
    s.screenWidth = 3200;
    s.outputs.push_back({101, "DP-2", 12, {12}, {2}});
    s.outputs.push_back({102, "HDMI-1", 0, {10, 11, 12}, {4}});
    // DP-2 is lit on CRTC 12, so it is not dark. HDMI-1 takes free CRTC 11 at x 3200, the right
    // edge of CRTC 12 (1920 + 1280). Mode 4 (1024x768) gives width 3200 + 1024 = 4224, and the
    // height stays 1080.
    cases.push_back({"right of the rightmost monitor, screen height kept", s, 1,
                     TRandrAttachPlan{102, 11, 4, "HDMI-1", 3200, 0, 4224, 1080}});
  }
  {
    TRandrSnapshot s = Laptop();
    s.outputs.push_back({101, "HDMI-1", 0, {11}, {99}});  // a mode the server does not list
    cases.push_back({"an unknown mode", s, 1, std::nullopt});
  }
  for (const auto& c : cases) {
    // Each case's name is attached to every failure reported inside this iteration.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CountDarkOutputs(c.snapshot), c.dark);
    const auto plan = PlanAttach(c.snapshot);
    ASSERT_EQ(plan.has_value(), c.plan.has_value());
    if (!plan) continue;
    EXPECT_EQ(plan->output, c.plan->output);
    EXPECT_EQ(plan->name, c.plan->name);
    EXPECT_EQ(plan->crtc, c.plan->crtc);
    EXPECT_EQ(plan->mode, c.plan->mode);
    EXPECT_EQ(QPoint(plan->x, plan->y), QPoint(c.plan->x, c.plan->y));
    EXPECT_EQ(plan->screenWidth, c.plan->screenWidth);
    EXPECT_EQ(plan->screenHeight, c.plan->screenHeight);
  }
}

}  // namespace
}  // namespace tessaro

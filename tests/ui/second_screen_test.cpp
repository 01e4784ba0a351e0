// TV mode over a small real window standing in for the main window, on an X server of the
// suite's own whose monitors the cases add and unplug at run time (RandR monitors, which Qt
// sees as screens). Dark outputs come from a fake layout: Xvfb has no spare output to attach;
// its "attach" adds a monitor the way a real one would make a new screen appear.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/own_xvfb.h"
#include "support/wait.h"
#include "system/monitor_watcher.h"
#include "ui/randr_monitors.h"
#include "ui/second_screen.h"

namespace tessaro {
namespace {

test::RandrMonitors* gMonitors = nullptr;

// Monitor 0 holds the server's output; the others have none, like screens a user adds.
const QRect kMonitors[] = {{0, 0, 1280, 1024}, {1280, 0, 1280, 1024}, {2560, 0, 1280, 1024}};
const char* const kNames[] = {"M0", "M1", "M2"};

bool Pump(const std::function<bool()>& done, int ms = 3000) {
  return test::WaitFor(
      [&] {
        QCoreApplication::processEvents();
        return done();
      },
      test::WallClockLimit(std::chrono::milliseconds(ms)));
}

size_t ScreenCount() {
  return QGuiApplication::screens().size();
}

// Leaves exactly the first `n` monitors and waits until Qt sees them.
bool UseMonitors(size_t n) {
  for (size_t i = 1; i < 3; ++i) {
    const QRect& r = kMonitors[i];
    if (i < n)
      gMonitors->Set(kNames[i], r.x(), r.y(), r.width(), r.height());
    else
      gMonitors->Remove(kNames[i]);
  }
  return Pump([n] { return ScreenCount() == n; });
}

// Each event with the number of monitors its handler saw.
TEST(MonitorWatcher, EventsSeeTheCurrentMonitorList) {
  ASSERT_NE(gMonitors, nullptr) << "no X server of the suite's own with RandR 1.5";
  ASSERT_TRUE(UseMonitors(1));
  TComponentMonitors watcher(MakeNullDisplayLayout());
  std::vector<std::string> events;
  const auto record = [&](const char* what) {
    return [&events, what] {
      events.push_back(what + std::to_string(TComponentMonitors::Monitors().size()));
    };
  };
  watcher.OnArrival = record("arrival");
  watcher.OnRemove = record("remove");
  watcher.OnDisplayChange = record("change");
  const auto settle = [&](size_t n) {
    events.clear();
    return Pump([&] { return !events.empty() && events.back() == "change" + std::to_string(n); });
  };

  const QRect& r = kMonitors[1];
  ASSERT_TRUE(gMonitors->Set(kNames[1], r.x(), r.y(), r.width(), r.height()));
  ASSERT_TRUE(settle(2));
  EXPECT_EQ(events.front(), "arrival2");

  ASSERT_TRUE(gMonitors->Remove(kNames[1]));
  ASSERT_TRUE(settle(1));
  EXPECT_EQ(events.front(), "remove1");
}

class FakeLayout final : public TDisplayLayout {
 public:
  int DarkOutputs() override { return dark; }
  std::string AttachDarkOutput() override {
    ++attaches;
    if (name.empty()) return {};
    // Without a new screen the output stays dark, as when the server took the change but the
    // output did not come up.
    if (addsScreen) {
      gMonitors->Set("TV", 1280, 0, 1280, 1024);
      dark = 0;
    }
    return name;
  }
  void DetachOutput(const std::string& n) override {
    detached.push_back(n);
    if (addsScreen) gMonitors->Remove("TV");
    dark = 1;
  }

  int dark = 0;
  std::string name;  // what an attach returns
  bool addsScreen = false;
  int attaches = 0;
  std::vector<std::string> detached;
};

class HostWindow final : public QWidget, public TSecondScreenHost {
 public:
  HostWindow() {
    panel = new QWindow();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(QWidget::createWindowContainer(panel, this));
    setMinimumHeight(TSecondScreenController::kNormalMinHeight);
  }
  TDisplayOut Out() const override { return out; }
  void SetOut(TDisplayOut o) override { out = o; }
  QRect Bounds() const override { return geometry(); }
  void SetBounds(const QRect& r) override { setGeometry(r); }
  void SetHeightLimits(int minimum, int maximum) override {
    setMinimumHeight(minimum);
    setMaximumHeight(maximum);
  }
  void SetRenderWindow(QWindow* w) override { rendered = w; }
  QWindow* VideoPanel() const override { return panel; }
  void SetTvButton(const QString& e, const QString& h) override {
    element = e;
    hint = h;
  }
  void SetTvButtonEnabled(bool e) override { enabled = e; }

  QWindow* panel;
  TDisplayOut out = doNormal;
  QWindow* rendered = nullptr;
  QString element = "toTv", hint = "IDS_42";
  bool enabled = false;
};

class SecondScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(gMonitors, nullptr) << "no X server of the suite's own with RandR 1.5";
    ASSERT_TRUE(UseMonitors(1));
    auto fake = std::make_unique<FakeLayout>();
    layout_ = fake.get();
    watcher_ = std::make_unique<TComponentMonitors>(std::move(fake));
    host_ = std::make_unique<HostWindow>();
    host_->setGeometry(kStart);
    host_->show();
    ASSERT_TRUE(Pump([&] { return host_->windowHandle() && host_->windowHandle()->isExposed(); }));
    screen_ = std::make_unique<TFScreen>();
    controller_ = std::make_unique<TSecondScreenController>(*host_, *watcher_, *screen_);
    watcher_->OnDisplayChange = [this] { controller_->DisplayChanged(); };
    watcher_->OnArrival = [this] { controller_->MonitorArrivedOrRemoved(); };
    watcher_->OnRemove = [this] { controller_->MonitorArrivedOrRemoved(); };
  }
  void TearDown() override {
    if (controller_) controller_->Release();
    watcher_.reset();
    controller_.reset();
    screen_.reset();
    host_.reset();
    gMonitors->Remove("TV");
  }

  void ExpectNormal() {
    EXPECT_EQ(host_->out, doNormal);
    EXPECT_EQ(host_->geometry(), kStart);
    EXPECT_EQ(host_->minimumHeight(), TSecondScreenController::kNormalMinHeight);
    EXPECT_EQ(host_->maximumHeight(), QWIDGETSIZE_MAX);
    EXPECT_EQ(host_->element, "toTv");
    EXPECT_EQ(host_->hint, "IDS_42");
    EXPECT_FALSE(screen_->isVisible());
  }

  static constexpr QRect kStart{100, 100, 800, 500};
  FakeLayout* layout_ = nullptr;
  std::unique_ptr<TComponentMonitors> watcher_;
  std::unique_ptr<HostWindow> host_;
  std::unique_ptr<TFScreen> screen_;
  std::unique_ptr<TSecondScreenController> controller_;
};

TEST_F(SecondScreen, ButtonEnabledWithMoreThanOneMonitorOrADarkOutput) {
  EXPECT_FALSE(host_->enabled);
  ASSERT_TRUE(UseMonitors(2));
  EXPECT_TRUE(Pump([&] { return host_->enabled; })) << "a second monitor arrived";
  ASSERT_TRUE(UseMonitors(1));
  EXPECT_TRUE(Pump([&] { return !host_->enabled; })) << "the second monitor was removed";

  // A screen left of the desktop's origin is not a monitor.
  ASSERT_TRUE(gMonitors->Set("NEG", -1280, 0, 1280, 1024));
  ASSERT_TRUE(Pump([] { return ScreenCount() == 2; }));
  controller_->DisplayChanged();
  EXPECT_FALSE(host_->enabled);
  gMonitors->Remove("NEG");
  ASSERT_TRUE(Pump([] { return ScreenCount() == 1; }));

  layout_->dark = 1;
  controller_->MonitorArrivedOrRemoved();
  EXPECT_TRUE(host_->enabled) << "one monitor and one dark output";
}

TEST_F(SecondScreen, PictureGoesToTheOtherOfMonitorsZeroAndOne) {
  const struct {
    size_t monitors;
    int windowOn;
    int target;
  } cases[] = {{2, 1, 0}, {2, 0, 1}, {3, 2, 0}, {3, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.monitors << " monitors, window on " << c.windowOn);
    ASSERT_TRUE(UseMonitors(c.monitors));
    const std::vector<QScreen*> monitors = TComponentMonitors::Monitors();
    ASSERT_EQ(monitors.size(), c.monitors);
    const QRect start =
        QRect(monitors[c.windowOn]->geometry().topLeft() + QPoint(40, 30), QSize(800, 500));
    host_->setGeometry(start);
    ASSERT_TRUE(Pump([&] { return host_->geometry() == start; }));

    controller_->TvButtonClick();
    EXPECT_EQ(host_->out, doTV);
    EXPECT_TRUE(screen_->isVisible());
    EXPECT_EQ(screen_->geometry(), monitors[c.target]->geometry());
    EXPECT_EQ(screen_->windowHandle()->screen(), monitors[c.target]);
    EXPECT_EQ(host_->rendered, screen_->RenderWindow());

    controller_->TvButtonClick();
    EXPECT_EQ(host_->out, doNormal);
    EXPECT_FALSE(screen_->isVisible());
    EXPECT_EQ(host_->rendered, host_->panel);
    EXPECT_EQ(host_->geometry(), start);
  }
}

TEST_F(SecondScreen, PressingTwiceRestoresBoundsAndLimits) {
  ASSERT_TRUE(UseMonitors(2));
  controller_->TvButtonClick();
  EXPECT_EQ(host_->out, doTV);
  EXPECT_EQ(host_->minimumHeight(), TSecondScreenController::kTvHeight);
  EXPECT_EQ(host_->maximumHeight(), TSecondScreenController::kTvHeight);
  EXPECT_TRUE(Pump([&] { return host_->height() == TSecondScreenController::kTvHeight; }))
      << "the window shrinks to its control bar";
  EXPECT_EQ(host_->element, "toTvOn");
  EXPECT_EQ(host_->hint, "IDS_44");

  controller_->TvButtonClick();
  ExpectNormal();
  EXPECT_EQ(host_->rendered, host_->panel);
}

TEST_F(SecondScreen, UnpluggingTheTvMonitorReturnsThePicture) {
  ASSERT_TRUE(UseMonitors(2));
  ASSERT_TRUE(Pump([&] { return host_->enabled; }));
  controller_->TvButtonClick();
  ASSERT_EQ(host_->out, doTV);
  ASSERT_EQ(host_->rendered, screen_->RenderWindow());

  ASSERT_TRUE(gMonitors->Remove(kNames[1]));
  ASSERT_TRUE(Pump([&] { return host_->out == doNormal; }));
  ExpectNormal();
  EXPECT_EQ(host_->rendered, host_->panel);
  EXPECT_FALSE(host_->enabled);
  // The button goes on working.
  ASSERT_TRUE(UseMonitors(2));
  controller_->TvButtonClick();
  EXPECT_EQ(host_->rendered, screen_->RenderWindow());
}

TEST_F(SecondScreen, AttachesADarkOutputAndDetachesItOnReturn) {
  layout_->dark = 1;
  layout_->name = "HDMI-1";
  layout_->addsScreen = true;
  controller_->MonitorArrivedOrRemoved();
  ASSERT_TRUE(host_->enabled);

  controller_->TvButtonClick();
  EXPECT_EQ(layout_->attaches, 1);
  EXPECT_EQ(controller_->AttachedDisplay(), "HDMI-1");
  EXPECT_EQ(host_->out, doTV);
  EXPECT_TRUE(screen_->isVisible());
  EXPECT_EQ(screen_->geometry(), QRect(1280, 0, 1280, 1024)) << "on the attached output";
  EXPECT_EQ(host_->rendered, screen_->RenderWindow());

  controller_->TvButtonClick();
  EXPECT_EQ(layout_->detached, std::vector<std::string>{"HDMI-1"});
  EXPECT_EQ(controller_->AttachedDisplay(), "");
  ExpectNormal();
  EXPECT_TRUE(Pump([] { return ScreenCount() == 1; }));
}

// An attach the server refused, and one that brings no new screen: TV mode without a second
// screen, one attempt only, and the button returns as usual.
TEST_F(SecondScreen, AttachWithoutANewScreen) {
  const struct {
    const char* name;
    const char* attached;
    std::vector<std::string> detached;
  } cases[] = {{"refused", "", {}}, {"no new screen", "HDMI-1", {"HDMI-1"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *layout_ = FakeLayout{};
    layout_->dark = 1;
    layout_->name = c.attached;
    controller_->TvButtonClick();
    EXPECT_EQ(layout_->attaches, 1);
    EXPECT_EQ(host_->out, doTV);
    EXPECT_FALSE(screen_->isVisible());
    EXPECT_EQ(host_->rendered, nullptr);
    EXPECT_EQ(controller_->AttachedDisplay(), c.attached);

    controller_->TvButtonClick();
    EXPECT_EQ(layout_->detached, c.detached);
    ExpectNormal();
    host_->rendered = nullptr;
  }
}

}  // namespace
}  // namespace tessaro

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing |= std::strcmp(argv[i], "--gtest_list_tests") == 0;
  std::unique_ptr<tessaro::test::OwnXvfb> xvfb;
  std::unique_ptr<tessaro::test::RandrMonitors> monitors;
  if (!listing) {
    // A wide screen of its own; monitor 0 takes the server's output, so the one the server
    // made for the whole screen goes.
    xvfb = std::make_unique<tessaro::test::OwnXvfb>("3840x1080x24");
    if (xvfb->Started()) {
      setenv("DISPLAY", xvfb->Name().c_str(), 1);
      setenv("QT_QPA_PLATFORM", "xcb", 1);
      monitors = tessaro::test::RandrMonitors::Open(xvfb->Name());
      const QRect& r = tessaro::kMonitors[0];
      if (monitors && !monitors->Set(tessaro::kNames[0], r.x(), r.y(), r.width(), r.height(), true))
        monitors.reset();
      tessaro::gMonitors = monitors.get();
    }
  }
  int result = 0;
  {
    QApplication app(argc, argv);
    result = RUN_ALL_TESTS();
  }
  return result;
}

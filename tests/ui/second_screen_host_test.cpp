// The TV button of the real main window: enabled only where there is somewhere to send the
// picture, and its click taking the window into TV mode and back, on the shared test display
// (one monitor) with the session's own display layout or a stand-in that reports dark outputs.
#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_config.h"
#include "system/display_layout.h"
#include "ui/main_window.h"
#include "ui/second_screen_host.h"
#include "ui/skin/skinned_widgets.h"
#include "ui/texts.h"

namespace tessaro {
namespace {

struct Calls {
  int attaches = 0;
  std::vector<std::string> detached;
};

class StandInLayout final : public TDisplayLayout {
 public:
  StandInLayout(int dark, std::string name, Calls& calls)
      : dark_(dark), name_(std::move(name)), calls_(calls) {}
  int DarkOutputs() override { return dark_; }
  std::string AttachDarkOutput() override {
    ++calls_.attaches;
    return name_;
  }
  void DetachOutput(const std::string& name) override { calls_.detached.push_back(name); }

 private:
  int dark_;
  std::string name_;
  Calls& calls_;
};

class SecondScreenHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TMainWindowOptions o;
    o.filtersPath = TESSARO_FILTERS_DIR;
    o.primaryScreen = [] { return QRect(0, 0, 1920, 1080); };
    o.terminate = [] {};
    w_ = std::make_unique<TfrmMain>(std::move(o));
    ASSERT_FALSE(w_->Failed()) << w_->Player()->ErrorMessage;
    w_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w_.get()));
  }

  testing::TempConfigHome config_;
  std::unique_ptr<TfrmMain> w_;
};

TEST_F(SecondScreenHostTest, OneMonitorWithoutDarkOutputsLeavesTheButtonDisabled) {
  ASSERT_EQ(TComponentMonitors::Monitors().size(), 1u) << "the shared test display has one";
  TSecondScreen second(*w_);
  EXPECT_FALSE(w_->TvButton()->isEnabled());
  Calls calls;
  TSecondScreen standIn(*w_, std::make_unique<StandInLayout>(0, "", calls));
  EXPECT_FALSE(w_->TvButton()->isEnabled());
}

TEST_F(SecondScreenHostTest, ButtonClickEntersTvModeAndReturns) {
  Calls calls;
  auto second =
      std::make_unique<TSecondScreen>(*w_, std::make_unique<StandInLayout>(1, "HDMI-1", calls));
  ASSERT_TRUE(w_->TvButton()->isEnabled());
  const QRect before = w_->geometry();
  const QString toTv = TTextTable::Builtin().Get("IDS_42", TLanguage::Russian);
  const QString back = TTextTable::Builtin().Get("IDS_44", TLanguage::Russian);
  EXPECT_EQ(w_->TvButton()->toolTip(), toTv);

  QTest::mouseClick(w_->TvButton(), Qt::LeftButton);
  EXPECT_EQ(calls.attaches, 1);
  EXPECT_EQ(w_->Out(), doTV);
  EXPECT_EQ(w_->maximumHeight(), TSecondScreenController::kTvHeight);
  EXPECT_EQ(w_->TvButton()->toolTip(), back);
  // Full screen is not for TV mode.
  w_->ToFullScreen();
  EXPECT_EQ(w_->Out(), doTV);

  QTest::mouseClick(w_->TvButton(), Qt::LeftButton);
  EXPECT_EQ(w_->Out(), doNormal);
  EXPECT_EQ(calls.detached, std::vector<std::string>{"HDMI-1"});
  EXPECT_EQ(w_->minimumHeight(), TSecondScreenController::kNormalMinHeight);
  EXPECT_EQ(w_->geometry().size(), before.size());
  EXPECT_EQ(w_->TvButton()->toolTip(), toTv);

  // Going while in TV mode detaches what was attached.
  QTest::mouseClick(w_->TvButton(), Qt::LeftButton);
  ASSERT_EQ(w_->Out(), doTV);
  second.reset();
  EXPECT_EQ(calls.detached, (std::vector<std::string>{"HDMI-1", "HDMI-1"}));
}

}  // namespace
}  // namespace tessaro

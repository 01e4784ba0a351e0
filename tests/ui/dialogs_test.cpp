// The equalizer and the video processor on a real player, the about window and the
// file-information window, driven by mouse and key events as a user would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "system/settings.h"
#include "engine/event_pump.h"
#include "support/fixtures.h"
#include "support/pulse_server.h"
#include "support/temp_config.h"
#include "support/wait.h"
#include "ui/about_window.h"
#include "ui/dialog_controls.h"
#include "ui/dsp_form.h"
#include "ui/file_info_window.h"
#include "ui/texts.h"
#include "ui/video_form.h"

namespace tessaro {
namespace {

using namespace std::chrono_literals;

void Mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button,
           Qt::MouseButtons buttons) {
  QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons,
                Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}
void Press(QWidget* w, QPoint pos) {
  Mouse(w, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton);
}
// Movement over (or, while the bar holds the pointer, beyond) `w` with the left button held.
void Drag(QWidget* w, QPoint pos) {
  Mouse(w, QEvent::MouseMove, pos, Qt::NoButton, Qt::LeftButton);
}
void Release(QWidget* w, QPoint pos) {
  Mouse(w, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
}

// A player as the main window holds it; its messages go to an object that ignores them.
class PlayerTest : public ::testing::Test {
 protected:
  void MakePlayer(const testing::PrivateServer* server = nullptr) {
    tv_.resize(320, 240);
    {
      std::optional<testing::UsingServer> use;
      if (server) use.emplace(*server);
      player_ = std::make_unique<TDSPlayer>(&owner_, &tv_, TESSARO_FILTERS_DIR, &tv_);
    }
    tv_.show();
    ASSERT_EQ(player_->ErrorMessage, "");
  }
  void TearDown() override {
    forms_.clear();  // the windows go before the player they act on
    if (player_) player_->CloseFile();
    player_.reset();
  }
  template <class T, class... Args>
  T& Make(Args&&... args) {
    auto w = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *w;
    forms_.push_back(std::move(w));
    return ref;
  }
  TDSP_Form& Equalizer(TAudioSettingWriter store = {}) {
    return Make<TDSP_Form>(*player_, lang_, std::move(store), nullptr);
  }
  TForm_Video& VideoProcessor() { return Make<TForm_Video>(*player_, lang_, nullptr); }
  static void Show(QWidget& w) {
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  }

  // A private sound server and a recorder of it, for the tests that listen; they outlive the
  // player (its members are destroyed after TearDown), so the player never loses its server.
  std::optional<testing::PrivateServer> server_;
  std::optional<testing::Monitor> monitor_;
  QObject owner_;
  QWindow tv_;
  TLangDispatcher lang_;
  std::unique_ptr<TDSPlayer> player_;
  std::vector<std::unique_ptr<QWidget>> forms_;
};

std::vector<float> Recent(testing::Monitor& m, size_t count = testing::kMonitorRate / 10) {
  const size_t size = m.Size();
  return m.Samples(size > count ? size - count : 0, count);
}

// The 1k band, dragged to its top while a 1 kHz tone plays, lifts that tone at the sink, and
// Cancel brings back the band of the moment the window was shown.
TEST_F(PlayerTest, EqualizerBandFollowsTheDragAndCancelRestoresIt) {
  testing::Monitor& monitor = monitor_.emplace(server_.emplace());
  ASSERT_TRUE(monitor.ok());
  MakePlayer(&*server_);
  player_->SetEQBand(4, 130);
  ASSERT_TRUE(player_->OpenFile(testing::Fixture("flv1_mp3_6s.flv")));
  player_->Play();
  ASSERT_TRUE(test::PumpUntil([&] { return player_->GetPosition() >= 1000; },
                              test::WallClockLimit(4000ms)));

  TDSP_Form& eq = Equalizer();
  Show(eq);
  EXPECT_FALSE(eq.chk_eq->isChecked()) << "the box shows the player's state";
  EXPECT_EQ(eq.pb[4]->Position(), 130);
  EXPECT_EQ(eq.oldval[4], 130);
  QTest::mouseClick(eq.chk_eq, Qt::LeftButton);
  ASSERT_TRUE(player_->EQEnable());

  double before = 0;
  ASSERT_TRUE(test::PumpUntil(
      [&] { return (before = testing::Amplitude(Recent(monitor), 1000)) > 0.02; },
      test::WallClockLimit(2000ms)));

  TDialogTrackBar* bar = eq.pb[4];
  Press(bar, {bar->width() / 2, bar->height() / 2});
  EXPECT_EQ(player_->getEQBand(4), 100);
  Drag(bar, {bar->width() / 2, 0});
  Release(bar, {bar->width() / 2, 0});
  EXPECT_EQ(bar->Position(), 200);
  EXPECT_EQ(player_->getEQBand(4), 200);
  EXPECT_EQ(player_->getEQBand(3), 100);
  EXPECT_EQ(player_->getEQBand(5), 100);
  double lifted = 0;
  EXPECT_TRUE(test::PumpUntil(
      [&] { return (lifted = testing::Amplitude(Recent(monitor), 1000)) > 2.5 * before; },
      test::WallClockLimit(2000ms)))
      << before << " -> " << lifted;

  QTest::mouseClick(eq.btn_cancel, Qt::LeftButton);
  EXPECT_FALSE(eq.isVisible());
  EXPECT_EQ(player_->getEQBand(4), 130);
  EXPECT_TRUE(player_->EQEnable()) << "Cancel leaves the on/off state";
  double back = 0;
  EXPECT_TRUE(test::PumpUntil(
      [&] { return (back = testing::Amplitude(Recent(monitor), 1000)) < 0.6 * lifted; },
      test::WallClockLimit(2000ms)))
      << lifted << " -> " << back;
}

// The pointer sweeps the bands: a band follows only while the pointer is over it.
TEST_F(PlayerTest, EqualizerDragAcrossBandsMovesTheBandUnderThePointer) {
  MakePlayer();
  TDSP_Form& eq = Equalizer();
  Show(eq);
  TDialogTrackBar* from = eq.pb[3];
  TDialogTrackBar* to = eq.pb[5];
  const int h = from->height();
  Press(from, {from->width() / 2, 0});
  EXPECT_EQ(player_->getEQBand(3), 200);
  // Onto band 5, three quarters down, the pointer still held by band 3.
  const int y = h * 3 / 4;
  const int expected = 200 - static_cast<int>(std::lround(y * 200.0 / h));  // about 50
  Drag(from, from->mapFromGlobal(to->mapToGlobal(QPoint(to->width() / 2, y))));
  EXPECT_EQ(player_->getEQBand(5), expected);
  EXPECT_EQ(to->Position(), expected);
  EXPECT_EQ(player_->getEQBand(3), 200);
  // Off every band (onto the bottom bar): nothing moves.
  Drag(from, from->mapFromGlobal(eq.btn_save->mapToGlobal(QPoint(2, 2))));
  for (int i = 0; i < TDSP_Form::kBands; ++i)
    EXPECT_EQ(player_->getEQBand(static_cast<uint16_t>(i)), i == 3 ? 200 : i == 5 ? expected : 100)
        << i;
}

TEST_F(PlayerTest, EqualizerOnOffActsAtOnceAndCancelLeavesIt) {
  MakePlayer();
  player_->SetEQEnable(true);
  TDSP_Form& eq = Equalizer();
  Show(eq);
  EXPECT_TRUE(eq.chk_eq->isChecked());
  QTest::mouseClick(eq.chk_eq, Qt::LeftButton);
  EXPECT_FALSE(player_->EQEnable());
  eq.chk_eq->setFocus();
  QTest::keyClick(eq.chk_eq, Qt::Key_Space);  // the keyboard works the box too
  EXPECT_TRUE(player_->EQEnable());
  QTest::keyClick(eq.chk_eq, Qt::Key_Space);
  QTest::mouseClick(eq.btn_cancel, Qt::LeftButton);
  EXPECT_FALSE(player_->EQEnable());
}

// Reset flattens the bands without storing; Save stores the ten bands and the on/off state.
TEST_F(PlayerTest, EqualizerResetThenSaveStoresFlatBandsAndTheBox) {
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on);
    testing::TempConfigHome config;
    MakePlayer();
    for (uint16_t i = 0; i < 10; ++i) player_->SetEQBand(i, 40 + 15 * i);
    player_->SetEQEnable(!on);
    TDSP_Form& eq = Equalizer(
        [](std::string_view name, int32_t v) { WriteSetting(name, v, /*audioKey=*/true); });
    Show(eq);
    if (eq.chk_eq->isChecked() != on) QTest::mouseClick(eq.chk_eq, Qt::LeftButton);
    QTest::mouseClick(eq.btn_reset, Qt::LeftButton);
    EXPECT_TRUE(eq.isVisible());
    for (uint16_t i = 0; i < 10; ++i) {
      EXPECT_EQ(player_->getEQBand(i), 100) << i;
      EXPECT_EQ(eq.pb[i]->Position(), 100) << i;
    }
    EXPECT_EQ(player_->EQEnable(), on) << "Reset leaves the on/off state";
    int32_t stored = -1;
    ReadSetting("EQ0", stored, true);
    EXPECT_EQ(stored, -1) << "nothing is stored before Save";

    QTest::mouseClick(eq.btn_save, Qt::LeftButton);
    EXPECT_FALSE(eq.isVisible());
    for (int i = 0; i < 10; ++i) {
      int32_t v = -1;
      ReadSetting("EQ" + std::to_string(i), v, true);
      EXPECT_EQ(v, 100) << i;
    }
    int32_t eqon = -1;
    ReadSetting("EQON", eqon, true);
    EXPECT_EQ(eqon, on ? 1 : 0);
    TearDown();
  }
}

TEST_F(PlayerTest, VideoProcessorEndsGiveMinusAndPlusHundred) {
  MakePlayer();
  TForm_Video& vp = VideoProcessor();
  Show(vp);
  struct Case {
    TDialogTrackBar* bar;
    int32_t (TDSPlayer::*value)() const;
  };
  const Case cases[] = {{vp.pb_Brightness, &TDSPlayer::Brightness},
                        {vp.pb_Contrast, &TDSPlayer::Contrast},
                        {vp.pb_Saturation, &TDSPlayer::Saturation}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bar->objectName().toStdString());
    const int w = c.bar->width(), y = c.bar->height() / 2;
    Press(c.bar, {0, y});
    EXPECT_EQ((*player_.*c.value)(), -100);
    Drag(c.bar, {w / 4, y});  // round(w/4 * 200 / w) = 50
    EXPECT_EQ((*player_.*c.value)(), -50);
    Drag(c.bar, {w, y});
    EXPECT_EQ((*player_.*c.value)(), 100);
    Drag(c.bar, {w + 40, y});  // dragged past the end: the bar keeps its maximum
    EXPECT_EQ((*player_.*c.value)(), 100);
    EXPECT_EQ(c.bar->Position(), 200);
    Drag(c.bar, {-30, y});
    EXPECT_EQ((*player_.*c.value)(), -100);
    Release(c.bar, {-30, y});
    // Movement without the button does nothing.
    Mouse(c.bar, QEvent::MouseMove, {w / 2, y}, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ((*player_.*c.value)(), -100);
  }
  EXPECT_EQ(player_->Sharpness(), 0);
  EXPECT_EQ(player_->Vibrance(), 0);
}

TEST_F(PlayerTest, VideoProcessorCancelRestoresResetNeutralises) {
  MakePlayer();
  player_->SetBrightness(10);
  player_->SetContrast(-20);
  player_->SetSaturation(30);
  TForm_Video& vp = VideoProcessor();
  Show(vp);
  EXPECT_EQ(vp.pb_Brightness->Position(), 110);
  EXPECT_EQ(vp.pb_Contrast->Position(), 80);
  EXPECT_EQ(vp.pb_Saturation->Position(), 130);
  for (TDialogTrackBar* bar : {vp.pb_Brightness, vp.pb_Contrast, vp.pb_Saturation})
    Press(bar, {bar->width(), bar->height() / 2});
  QTest::mouseClick(vp.btn_cancel, Qt::LeftButton);
  EXPECT_FALSE(vp.isVisible());
  EXPECT_EQ(player_->Brightness(), 10);
  EXPECT_EQ(player_->Contrast(), -20);
  EXPECT_EQ(player_->Saturation(), 30);

  Show(vp);
  QTest::mouseClick(vp.btn_reset, Qt::LeftButton);
  EXPECT_EQ(player_->Brightness(), 0);
  EXPECT_EQ(player_->Contrast(), 0);
  EXPECT_EQ(player_->Saturation(), 0);
  EXPECT_EQ(vp.pb_Saturation->Position(), 100);
  Press(vp.pb_Contrast, {vp.pb_Contrast->width(), 5});
  QTest::mouseClick(vp.btn_save, Qt::LeftButton);  // Save keeps what is set
  EXPECT_FALSE(vp.isVisible());
  EXPECT_EQ(player_->Contrast(), 100);
}

TEST_F(PlayerTest, ToolWindowsFloatOnTopTranslucentAtTheirSizes) {
  MakePlayer();
  struct Case {
    QWidget* window;
    QSize client;
  };
  const Case cases[] = {{&Equalizer(), {336, 264}}, {&VideoProcessor(), {266, 194}}};
  for (const Case& c : cases) {
    Show(*c.window);
    SCOPED_TRACE(c.window->windowTitle().toStdString());
    EXPECT_EQ(c.window->size(), c.client);
    EXPECT_TRUE(c.window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(c.window->windowType(), Qt::Tool);
    EXPECT_NEAR(c.window->windowHandle()->opacity(), 200.0 / 255.0, 0.005);
    c.window->close();  // the caption's close hides, it does not cancel
    EXPECT_FALSE(c.window->isVisible());
  }
}

// The section shows the amplifier's settings in its own units (milliseconds, thousandths of
// gain) and sets them from the sliders: the times reach twice the amplifier's defaults, the
// maximum runs from x1 to the player's x22.
TEST_F(PlayerTest, EqualizerLevelerSectionDrivesTheAmplifier) {
  MakePlayer();
  TDSP_Form& eq = Equalizer();
  Show(eq);
  EXPECT_FALSE(eq.grp_leveler->isVisible()) << "collapsed at first";
  QTest::mouseClick(eq.btn_leveler, Qt::LeftButton);
  ASSERT_TRUE(eq.grp_leveler->isVisible());
  EXPECT_GT(eq.height(), TDSP_Form::kClientSize.height());
  // On the box itself: the check box spans the section, and its empty end takes no click.
  const QPoint box(6, eq.chk_leveler->height() / 2);
  ASSERT_FALSE(player_->AMPEnable());
  QTest::mouseClick(eq.chk_leveler, Qt::LeftButton, {}, box);
  EXPECT_TRUE(eq.chk_leveler->isChecked());
  EXPECT_TRUE(player_->AMPEnable());
  struct Case {
    int tag;
    uint32_t (TDSPlayer::*value)();
    int shown;  // the slider over the player's start-up value
    uint32_t atLeft, atHalf, atRight;
  };
  const Case cases[] = {{0, &TDSPlayer::AMPAttack, 50, 0, 1000, 2000},
                        {1, &TDSPlayer::AMPRelease, 50, 0, 3000, 6000},
                        {2, &TDSPlayer::AMPMAX, 100, 1000, 11500, 22000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    TDialogTrackBar* bar = eq.pb_leveler[c.tag];
    EXPECT_EQ(bar->Position(), c.shown);
    Press(bar, {0, bar->height() / 2});
    EXPECT_EQ((*player_.*c.value)(), c.atLeft);
    Press(bar, {bar->width() / 2, bar->height() / 2});
    EXPECT_EQ((*player_.*c.value)(), c.atHalf);
    Press(bar, {bar->width(), bar->height() / 2});
    EXPECT_EQ((*player_.*c.value)(), c.atRight);
  }
  // A value set elsewhere shows at its nearest position; one beyond the range at the end.
  player_->SetAMPMAX(10000);
  player_->SetAMPRelease(1000000);
  eq.hide();
  Show(eq);
  EXPECT_EQ(eq.pb_leveler[2]->Position(), 43);
  EXPECT_EQ(eq.pb_leveler[1]->Position(), 100);
  QTest::mouseClick(eq.btn_leveler, Qt::LeftButton);
  EXPECT_FALSE(eq.grp_leveler->isVisible());
  EXPECT_EQ(eq.size(), TDSP_Form::kClientSize);
}

// A quiet tone through the player with the leveler on: the higher the MAX slider, the louder the
// tone at the sink, and at its top the leveler lifts it far above what the file holds.
TEST_F(PlayerTest, LevelerMaximumSetsHowFarAQuietToneIsLifted) {
  testing::Monitor& monitor = monitor_.emplace(server_.emplace());
  ASSERT_TRUE(monitor.ok());
  MakePlayer(&*server_);
  ASSERT_TRUE(player_->OpenFile(testing::Fixture("quiet_tone.flac")));
  player_->Play();
  const auto level = [&] { return testing::Amplitude(Recent(monitor), 1000); };
  // A reading counts once the level has held within 5 % for half a second, so no figure is
  // taken while the gain still moves.
  const auto settled = [&](double above, double& out) {
    using Clock = std::chrono::steady_clock;
    double last = -1;
    Clock::time_point since;
    const bool ok = test::PumpUntil(
        [&] {
          const double now = level();
          if (last < 0 || std::abs(now - last) > 0.05 * last) since = Clock::now();
          last = now;
          return now > above && Clock::now() - since >= 500ms;
        },
        test::WallClockLimit(6000ms));
    out = last;
    return ok;
  };
  double plain = 0;
  ASSERT_TRUE(settled(0.002, plain)) << plain;

  TDSP_Form& eq = Equalizer();
  Show(eq);
  QTest::mouseClick(eq.btn_leveler, Qt::LeftButton);
  ASSERT_TRUE(eq.grp_leveler->isVisible());
  // Short times, so that each new ceiling is reached within moments.
  for (int tag : {0, 1}) {
    TDialogTrackBar* bar = eq.pb_leveler[tag];
    Press(bar, {bar->width() / 20, bar->height() / 2});
  }
  EXPECT_LE(player_->AMPAttack(), 200u);
  EXPECT_LE(player_->AMPRelease(), 600u);
  TDialogTrackBar* max = eq.pb_leveler[2];
  Press(max, {0, max->height() / 2});
  ASSERT_EQ(player_->AMPMAX(), 1000u);
  QTest::mouseClick(eq.chk_leveler, Qt::LeftButton, {}, {6, eq.chk_leveler->height() / 2});
  ASSERT_TRUE(player_->AMPEnable());

  double low = 0, mid = 0, high = 0;
  // The switch also brings in the compressor's make-up gain, which lifts the tone even at x1.
  ASSERT_TRUE(settled(1.5 * plain, low)) << "untouched " << plain << ", MAX x1 " << low;
  // Each step up of the slider makes the tone louder.
  Press(max, {max->width() / 4, max->height() / 2});
  const uint32_t quarter = player_->AMPMAX();
  EXPECT_GT(quarter, 1000u);
  EXPECT_LT(quarter, 22000u);
  EXPECT_TRUE(settled(1.5 * low, mid)) << "MAX low " << low << ", a quarter up " << mid;
  Press(max, {max->width(), max->height() / 2});
  ASSERT_EQ(player_->AMPMAX(), 22000u);
  EXPECT_TRUE(settled(1.5 * mid, high)) << "a quarter up " << mid << ", at the top " << high;
  EXPECT_GT(high, 10 * plain) << "untouched " << plain << ", MAX at the top " << high;
  std::printf("1 kHz at the sink: leveler off %.4f, MAX x1 %.4f, x%.2f %.4f, x22 %.4f\n", plain,
              low, quarter / 1000.0, mid, high);
}

// Every window of the table follows a switch at once, hidden or shown.
TEST_F(PlayerTest, LanguageSwitchRenamesEveryWindowAtOnce) {
  MakePlayer();
  TDSP_Form& eq = Equalizer();
  TForm_Video& vp = VideoProcessor();
  auto& info = Make<TfrFileInfo>(TReportSource{}, lang_, nullptr);
  auto& about = Make<TfrmAbout>(QString("1.2.3"), lang_, nullptr);
  Show(vp);
  struct Case {
    std::function<QString()> text;
    const char* russian;
    const char* english;
  };
  const Case cases[] = {
      {[&] { return eq.windowTitle(); }, "Эквалайзер", "Equalizer"},
      {[&] { return eq.chk_eq->text(); }, "Включен", "On"},
      {[&] { return eq.btn_reset->text(); }, "Сбросить", "Reset"},
      {[&] { return eq.btn_save->text(); }, "Сохранить", "Save"},
      {[&] { return eq.bandLabels[4]->text(); }, "1k", "1k"},
      {[&] { return eq.chk_leveler->text(); }, "Enable", "Enable"},
      {[&] { return vp.windowTitle(); }, "Видеопроцессор", "Videoparameters"},
      {[&] { return vp.btn_cancel->text(); }, "Отменить", "Cancel"},
      {[&] { return info.windowTitle(); }, "Информация о файле", "File information"},
      {[&] { return about.lbl_ver->text(); }, "Версия", "Version"},
      {[&] { return about.lbl2->text(); },
       "Программа \"Tessaro\" - универсальный проигрыватель видео и аудио файлов без "
       "необходимости установки различных кодеков.",
       "Tessaro - media player for windows"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text(), QString::fromUtf8(c.russian));
  lang_.SetLanguage(TLanguage::English);
  for (const Case& c : cases) EXPECT_EQ(c.text(), QString::fromUtf8(c.english));
  lang_.SetLanguage(TLanguage::Russian);
  for (const Case& c : cases) EXPECT_EQ(c.text(), QString::fromUtf8(c.russian));
  EXPECT_TRUE(lang_.MissingKeys().empty());
}

// ------------------------------------------------------------------ about

TEST(AboutWindow, ShowsTheBuildsVersionOnce) {
  TLangDispatcher lang;
  TfrmAbout about(QString(TESSARO_BUILD_VERSION), lang, nullptr);
  EXPECT_EQ(about.size(), TfrmAbout::kSize);
  EXPECT_TRUE(about.windowFlags() & Qt::FramelessWindowHint);
  about.open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
  const QString expected = QString("Версия ") + TESSARO_BUILD_VERSION;
  EXPECT_EQ(about.lbl_ver->text(), expected);
  about.hide();
  about.open();  // a second showing does not append it again
  EXPECT_EQ(about.lbl_ver->text(), expected);
  lang.SetLanguage(TLanguage::English);
  EXPECT_EQ(about.lbl_ver->text(), QString("Version ") + TESSARO_BUILD_VERSION);

  TfrmAbout unknown(QString(), lang, nullptr);
  unknown.open();
  EXPECT_EQ(unknown.lbl_ver->text(), "Version 0.0.0.0");
}

TEST(AboutWindow, ClickAnywhereButTheLinkCloses) {
  TLangDispatcher lang;
  enum class Target { Description, Version, Makers, Window, Link, Escape };
  struct Case {
    Target target;
    bool closes;
  };
  const Case cases[] = {{Target::Description, true}, {Target::Version, true},
                        {Target::Makers, true},      {Target::Window, true},
                        {Target::Link, false},       {Target::Escape, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.target));
    QWidget owner;
    owner.setGeometry(100, 100, 800, 600);
    owner.show();
    TfrmAbout about(QString("1.0"), lang, &owner, "https://example.net/tessaro");
    std::vector<QUrl> opened;
    about.OpenUrl = [&](const QUrl& u) {
      opened.push_back(u);
      return true;
    };
    about.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    // Centred on its owner.
    EXPECT_LE((about.frameGeometry().center() - owner.frameGeometry().center()).manhattanLength(),
              2);
    switch (c.target) {
      case Target::Description: QTest::mouseClick(about.lbl2, Qt::LeftButton); break;
      case Target::Version: QTest::mouseClick(about.lbl_ver, Qt::LeftButton); break;
      case Target::Makers: QTest::mouseClick(about.lbl1, Qt::LeftButton); break;
      case Target::Window: QTest::mouseClick(&about, Qt::LeftButton, {}, QPoint(20, 20)); break;
      case Target::Link: QTest::mouseClick(about.lbl_web, Qt::LeftButton); break;
      case Target::Escape: QTest::keyClick(&about, Qt::Key_Escape); break;
    }
    EXPECT_EQ(about.isVisible(), !c.closes);
    if (c.closes) {
      EXPECT_EQ(about.result(), QDialog::Accepted);
    }
    EXPECT_EQ(opened, c.target == Target::Link
                          ? std::vector<QUrl>{QUrl("https://example.net/tessaro")}
                          : std::vector<QUrl>{});
  }
}

// ------------------------------------------------------------------ file information

TEST(FileInfoWindow, ReportUnderThePathPreviousKeptNothingWithoutLibrary) {
  TLangDispatcher lang;
  std::map<std::string, TFileReport> reports = {
      {"/media/a.mkv", {TFileReport::TStatus::Ready, "General\r\nFormat : Matroska\r\n"}},
      {"http://host/stream", {TFileReport::TStatus::NotOpened, {}}},
      {"/media/bad.mkv", {TFileReport::TStatus::NotOpened, {}}},
  };
  bool library = true;
  TfrFileInfo info(
      [&](const std::string& path) {
        if (!library) return TFileReport{};
        if (path == "/media/throws") throw std::runtime_error("library failure");
        return reports.at(path);
      },
      lang, nullptr);
  EXPECT_EQ(info.size(), TfrFileInfo::kClientSize);
  ASSERT_TRUE(info.LoadReport("/media/a.mkv"));
  const QString first = "File:  /media/a.mkv\n\nGeneral\nFormat : Matroska\n";
  EXPECT_EQ(info.mmo1->toPlainText(), first);
  for (const char* path : {"http://host/stream", "/media/bad.mkv", "/media/throws"}) {
    EXPECT_TRUE(info.LoadReport(path)) << path;
    EXPECT_EQ(info.mmo1->toPlainText(), first) << path;
  }
  // The menu command shows the window modally, centred on its owner.
  QWidget owner;
  owner.setGeometry(60, 60, 900, 600);
  owner.show();
  info.setParent(&owner, info.windowFlags());
  bool shownModal = false;
  QPoint offset(999, 999);
  QTimer::singleShot(0, &info, [&] {
    shownModal = info.isVisible() && info.isModal();
    offset = info.frameGeometry().center() - owner.frameGeometry().center();
    info.close();
  });
  info.mnFileInfoClick("/media/a.mkv");
  EXPECT_TRUE(shownModal);
  EXPECT_LE(offset.manhattanLength(), 2);
  EXPECT_EQ(info.mmo1->toPlainText(), first);
  info.setParent(nullptr, info.windowFlags());

  library = false;
  EXPECT_FALSE(info.LoadReport("/media/a.mkv"));
  info.mnFileInfoClick("/media/a.mkv");  // returns at once: no window without the library
  EXPECT_FALSE(info.isVisible());
}

TEST(FileInfoWindow, WhiteSerifTextOnBlackWithAScrollBar) {
  TLangDispatcher lang;
  std::string longReport;
  for (int i = 0; i < 80; ++i) longReport += "Line " + std::to_string(i) + " : value\n";
  TfrFileInfo info(
      [&](const std::string&) { return TFileReport{TFileReport::TStatus::Ready, longReport}; },
      lang, nullptr);
  ASSERT_TRUE(info.LoadReport("/m.mkv"));
  info.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&info));
  const QFontInfo font(info.mmo1->font());
  EXPECT_EQ(font.family(), "Liberation Serif");
  EXPECT_EQ(font.pixelSize(), 13);
  EXPECT_TRUE(info.mmo1->verticalScrollBar()->isVisible());
  EXPECT_GT(info.mmo1->verticalScrollBar()->maximum(), 0) << "the report is longer than the box";
  // Read the pixels back: a black field with white text in it.
  const QImage shot = info.grab().toImage();
  int black = 0, white = 0;
  for (int y = 0; y < shot.height(); y += 2)
    for (int x = 0; x < shot.width() - 20; x += 2) {
      const QColor c = shot.pixelColor(x, y);
      if (c.lightness() < 10) ++black;
      if (c.lightness() > 245) ++white;
    }
  EXPECT_GT(black, shot.width() * shot.height() / 4 / 2);
  EXPECT_GT(white, 100);
}

}  // namespace
}  // namespace tessaro

// The main window through its real controls under Xvfb: the real player with the filter modules,
// fixtures made with the ffmpeg CLI, the null sink, and a private settings folder per test.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/event_pump.h"
#include "platform/common/time_format.h"
#include "support/fixtures.h"
#include "support/http_server.h"
#include "support/temp_config.h"
#include "support/wait.h"
#include "system/resume_positions.h"
#include "system/settings.h"
#include "ui/error_window.h"
#include "ui/main_window.h"
#include "ui/skin/skinned_widgets.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using testing::Fixture;
using testing::TempConfigHome;

// Drives the main window through its real widgets, keys, mouse and timer, while three fakes stand
// in for the playlist, preview and dialog hooks and record each request the window makes of them.
// Make builds a TfrmMain, hands the fakes over to it and keeps raw pointers to them, so those
// pointers are valid only while w_ holds that window. The window's clock is the fixture's now_,
// which tests advance by hand before calling TimerTimer, and terminate only counts calls. Settings
// written before Make are what start-up reads, and resetting w_ runs the shutdown that writes
// settings and resume positions back. Table-driven tests build a fresh window for each case and
// reset it at the end of the case.
class FakePlaylist final : public TPlaylistHooks {
 public:
  // Call counters; tests compare them with exact counts, so each extra call from the window shows
  // up as a failure.
  int next = 0, prev = 0, cleared = 0, dialogs = 0;
  // Returned by haveToPlay; EndOfFileMovesOnOrStops sets it after Make and before Open to choose
  // between moving on and stopping at the end of a file.
  bool have = false;
  // One entry per ParseList call, in call order, with its replace flag;
  // CommandLineSwitchesAndPaths reads both parts.
  std::vector<std::pair<std::vector<std::string>, bool>> lists;
  void Next() override { ++next; }
  void Prev() override { ++prev; }
  bool haveToPlay() override { return have; }
  void ClearHaveToPlay() override { ++cleared; }
  void OpenDialog() override { ++dialogs; }
  void ParseList(const std::vector<std::string>& paths, bool replace) override {
    lists.emplace_back(paths, replace);
  }
};

class FakePreview final : public TPreviewHooks {
 public:
  // The arguments of one ShowHint call, kept so the seek-bar test can check the caption and the
  // screen position of the last hint.
  struct Hint {
    int x, y;
    QString caption;
    bool noVideo;
  };
  std::vector<Hint> shown;
  std::vector<int32_t> made;
  // Call counters; grabbers and stopped together also drive HasGrabber below.
  int hidden = 0, grabbers = 0, stopped = 0, ready = 0;
  // Set only by the test and returned by HintVisible; the seek-bar test turns it on to let a
  // WM_PREVIEW_READY message through to PreviewReady.
  bool visible = false;
  void CreateGrabber(const std::string&, QObject*) override { ++grabbers; }
  // True while more grabbers were made than stopped: after one CreateGrabber and one StopGrabber,
  // 1 > 1 is false.
  bool HasGrabber() const override { return grabbers > stopped; }
  void StopGrabber() override { ++stopped; }
  bool HintVisible() const override { return visible; }
  void PreviewReady() override { ++ready; }
  // Positions the window asked to preview, in order; the last one is compared with the position
  // under the dragged pointer.
  void Make(int32_t position) override { made.push_back(position); }
  void ShowHint(int x, int y, const QString& caption, bool noVideo) override {
    shown.push_back({x, y, caption, noVideo});
  }
  void HideHint() override { ++hidden; }
};

class FakeDialogs final : public TDialogHooks {
 public:
  int32_t language = 0;
  int trackMenus = 0;
  // Holds the last language passed; it stays 0 unless start-up calls SetLanguage, and the
  // stored-settings test expects 2 after writing Language 2.
  void SetLanguage(int32_t l) override { language = l; }
  void RebuildTrackMenus(QMenu&, QMenu&, QMenu&) override { ++trackMenus; }
};

// The default wall-clock limit for Pump.
constexpr auto kLimit = std::chrono::milliseconds(10'000);

// 8 s of video and sound in which every picture is a key frame, so a seek lands within a frame of
// where it was asked to (the player seeks to key frames). Made once per run.
fs::path IntraClip() {
  // A function-local static, so ffmpeg runs once per test process and the destructor removes the
  // folder when the process exits.
  static const struct Clip {
    fs::path dir;
    fs::path file;
    Clip() {
      // mkdtemp replaces the XXXXXX in place, which is why it gets the writable buffer of a local
      // string.
      std::string tmpl = (fs::temp_directory_path() / "tessaro-ui-XXXXXX").string();
      dir = ::mkdtemp(tmpl.data());
      file = dir / "intra_8s.mkv";
      // testsrc2 at 25 frames a second for 8 s gives 200 pictures; -g 1 makes each one a key
      // frame, so any seek lands within 40 ms of its target.
      const std::string cmd =
          "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=8 "
          "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=8 -c:v libx264 -g 1 "
          "-pix_fmt yuv420p -c:a aac '" + file.string() + "'";
      // On failure the path is cleared so the check below reports it; every later call returns the
      // same empty path.
      if (std::system(cmd.c_str()) != 0) file.clear();
    }
    ~Clip() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } clip;
  // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void.
  EXPECT_FALSE(clip.file.empty()) << "ffmpeg could not make the clip";
  return clip.file;
}

// Runs the event loop through test::PumpUntil until done holds or the wall-clock limit passes;
// tests assert on the bool it returns.
bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit = kLimit) {
  return test::PumpUntil(done, test::WallClockLimit(limit));
}

// Holds one window at a time in w_. config_ is declared before w_, so members are destroyed with
// the window first and its shutdown writes still land in the test's private settings folder.
class MainWindowTest : public ::testing::Test {
 public:  // the case tables reach in through a reference
  // Builds the window; settings written before this are what its start-up reads.
  void Make(std::vector<std::string> commandLine = {}) {
    TMainWindowOptions o;
    // The build's filter folder, so the player loads the real filter modules.
    o.filtersPath = TESSARO_FILTERS_DIR;
    o.commandLine = std::move(commandLine);
    // The window reads its tick count from now_, so a test moves the window's clock by adding to
    // now_, for example now_ += 3000.
    o.tickCount = [this] { return now_; };
    // A fixed 1920 x 1080 primary screen with its centre at 960, 540; centring and optimal-size
    // expectations are computed against it.
    o.primaryScreen = [] { return QRect(0, 0, 1920, 1080); };
    // Counting replaces ending the process, so escape and close can be checked and the test can go
    // on.
    o.terminate = [this] { ++terminated_; };
    TWindowHooks hooks;
    auto playlist = std::make_unique<FakePlaylist>();
    auto preview = std::make_unique<FakePreview>();
    auto dialogs = std::make_unique<FakeDialogs>();
    // Raw pointers are taken before ownership moves into hooks; once w_ is reset they dangle until
    // the next Make sets them again.
    playlist_ = playlist.get();
    preview_ = preview.get();
    dialogs_ = dialogs.get();
    hooks.playlist = std::move(playlist);
    hooks.preview = std::move(preview);
    hooks.dialogs = std::move(dialogs);
    w_ = std::make_unique<TfrmMain>(std::move(o), std::move(hooks));
    // A fatal failure here returns only from Make, not from the calling test, so callers keep
    // running against a window that failed.
    ASSERT_FALSE(w_->Failed()) << w_->Player()->ErrorMessage;
  }
  void Show() {
    w_->show();
    // Waits until the window is mapped and exposed; key clicks, clicks on the picture and screen
    // grabs need a visible window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w_.get()));
  }
  // Opens the file and waits for the window's file-opened sequence (it sets the title).
  void Open(const fs::path& file) {
    ASSERT_TRUE(w_->OpenFile(file.string()));
    const QString title = QString::fromStdString(file.filename().string());
    // The title is set to the file name by the window's file-opened sequence, so a matching title
    // means that sequence has run.
    ASSERT_TRUE(Pump([&] { return w_->windowTitle() == title; })) << file;
    // The play button shows its pause face once playback has started, so Open returns with the
    // file playing.
    ASSERT_TRUE(Pump([&] { return Button("play_button")->SkinElement() == "pause"; }));
  }
  // Pauses first so that the position stays where it was put, then seeks and waits up to 2 s; the
  // wait's result is ignored, and callers check the position themselves.
  void PauseAt(int32_t position) {
    P()->Pause();
    P()->SetPosition(position);
    // Accepts a position within 50 ms either side: asking for 3000 accepts 2951 to 3049.
    Pump([&] { return std::abs(P()->GetPosition() - position) < 50; }, std::chrono::seconds(2));
  }
  TDSPlayer* P() const { return w_->Player(); }
  // findChild returns null when no child has that name, and callers dereference the result
  // directly.
  TSkinButton* Button(const char* name) const { return w_->findChild<TSkinButton*>(name); }
  TSkinTrackBar* Bar(const char* name) const { return w_->findChild<TSkinTrackBar*>(name); }
  QWidget* Child(const char* name) const { return w_->findChild<QWidget*>(name); }
  // Whether the screen shows a picture in the video panel: most of its pixels, read back from
  // the X server, are not black.
  bool PictureShows() const {
    QWidget* tv = Child("TV");
    const QPoint at = tv->mapToGlobal(QPoint(0, 0));
    // Grabs from the root window at global coordinates, so it reads what the X server shows,
    // including the native render window inside the panel.
    const QImage shot = QGuiApplication::primaryScreen()
                            ->grabWindow(0, at.x(), at.y(), tv->width(), tv->height())
                            .toImage();
    if (shot.isNull()) return false;
    int lit = 0, all = 0;
    // Samples every 8th pixel in both directions: a 320 x 240 panel gives 40 x 30 = 1200 samples.
    for (int y = 0; y < shot.height(); y += 8)
      for (int x = 0; x < shot.width(); x += 8, ++all)
        if (qGray(shot.pixel(x, y)) > 40) ++lit;
    // Strictly more than half must be lit: with 1200 samples at least 601 must have a grey level
    // above 40.
    return all > 0 && lit * 2 > all;
  }
  void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // The click goes to the main window, which passes it through its own key handling; the 30 ms
    // of event loop after it let queued results of the key run.
    QTest::keyClick(w_.get(), static_cast<Qt::Key>(key), mods);
    test::PumpFor(std::chrono::milliseconds(30));
  }

  TempConfigHome config_;
  // The window's clock in milliseconds as tests move it; timer tests add to it before each
  // TimerTimer.
  uint64_t now_ = 100'000;
  // Counts calls to terminate; table-driven tests set it back to 0 after each case.
  int terminated_ = 0;
  FakePlaylist* playlist_ = nullptr;
  FakePreview* preview_ = nullptr;
  FakeDialogs* dialogs_ = nullptr;
  // Resetting it destroys the window, which stores settings and resume positions on the way out.
  std::unique_ptr<TfrmMain> w_;
};

int32_t StoredInt(const char* name, bool audio, int32_t def = -12345) {
  // v starts at def, so if ReadSetting does not overwrite it the caller gets def back; audio picks
  // the setting group, matching the flag WriteSetting was given.
  int32_t v = def;
  ReadSetting(name, v, audio);
  return v;
}

// ---------------------------------------------------------------- settings

TEST_F(MainWindowTest, FirstStartUsesDefaultsAndShutdownWritesTheSettings) {
  // No settings were written, so start-up runs on its defaults.
  Make();
  EXPECT_EQ(P()->Volume(), 100);
  EXPECT_EQ(Button("hq_button")->SkinElement(), "hq");
  EXPECT_EQ(Button("AMP_button")->SkinElement(), "highVol");
  EXPECT_FALSE(P()->AMPEnable());
  EXPECT_FALSE(P()->EQEnable());
  EXPECT_EQ(P()->getEQBand(4), 100);
  EXPECT_EQ(P()->Fill(), dmFIll);
  EXPECT_TRUE(w_->FindMenuItem(71).isChecked());  // the design-time mark stays
  EXPECT_FALSE(w_->FindMenuItem(73).isChecked());
  EXPECT_FALSE(w_->StaysOnTop());
  // Centred on the primary monitor.
  EXPECT_EQ(w_->x(), 960 - w_->width() / 2);
  EXPECT_EQ(w_->y(), 540 - w_->height() / 2);
  EXPECT_EQ(w_->windowTitle(), "Tessaro");
  EXPECT_EQ(dialogs_->language, 0);
  EXPECT_TRUE(w_->FindMenuItem(771).isChecked());
  EXPECT_EQ(dialogs_->trackMenus, 1);
  const QPoint at = w_->pos();
  // Destroying the window runs its shutdown, which writes the settings read back below.
  w_.reset();
  // The default fill mode is stored as 0.
  EXPECT_EQ(StoredInt("Fill", false), 0);
  EXPECT_EQ(StoredInt("HQ", false), 0);
  EXPECT_EQ(StoredInt("AMP", true), 0);
  EXPECT_EQ(StoredInt("Volume", true), 100);
  EXPECT_EQ(StoredInt("LastX", false), at.x());
  EXPECT_EQ(StoredInt("LastY", false), at.y());
}

TEST_F(MainWindowTest, StoredSettingsAreAppliedAtStartUp) {
  // Each value differs from its default, so each check below shows the stored value was applied;
  // band 3 is changed and band 2 is not.
  WriteSetting("Volume", 37, true);
  WriteSetting("EQ3", 150, true);
  WriteSetting("EQON", 1, true);
  WriteSetting("AMP", 1, true);
  WriteSetting("HQ", 1, false);
  WriteSetting("Fill", 3, false);
  WriteSetting("StayOnTop", 1, false);
  WriteSetting("LastX", 100, false);
  WriteSetting("LastY", 5, false);
  WriteSetting("Language", 2, false);
  Make();
  EXPECT_EQ(dialogs_->language, 2);
  EXPECT_TRUE(w_->FindMenuItem(772).isChecked());
  EXPECT_FALSE(w_->FindMenuItem(771).isChecked());
  EXPECT_EQ(P()->Volume(), 37);
  EXPECT_EQ(P()->getEQBand(3), 150);
  EXPECT_EQ(P()->getEQBand(2), 100);
  EXPECT_TRUE(P()->EQEnable());
  EXPECT_TRUE(P()->AMPEnable());
  EXPECT_EQ(Button("AMP_button")->SkinElement(), "highVolOn");
  EXPECT_EQ(Button("hq_button")->SkinElement(), "hqOn");
  // These picture values follow from HQ being on; the toggle test checks the same 77 after
  // switching HQ on by hand.
  EXPECT_EQ(P()->Sharpness(), 77);
  EXPECT_EQ(P()->Vibrance(), 42);
  EXPECT_EQ(P()->Fill(), dm16x9forced);
  EXPECT_TRUE(w_->FindMenuItem(73).isChecked());
  EXPECT_FALSE(w_->FindMenuItem(71).isChecked());
  EXPECT_TRUE(w_->findChild<QAction*>("mnOnTOP")->isChecked());
  EXPECT_TRUE(w_->StaysOnTop());
  EXPECT_EQ(w_->pos(), QPoint(100, 20));  // a top edge above 20 comes down to 20
}

TEST_F(MainWindowTest, ExitingWhileMutedStoresVolumeOne) {
  WriteSetting("Volume", 60, true);
  Make();
  Show();
  // One click on the volume button mutes.
  QTest::mouseClick(Button("volume_button"), Qt::LeftButton);
  EXPECT_TRUE(P()->Mute());
  EXPECT_EQ(Button("volume_button")->SkinElement(), "volumeOff");
  w_.reset();
  // A muted exit stores 1, not the 60 that was set before muting.
  EXPECT_EQ(StoredInt("Volume", true), 1);
}

// Without accelerated drawing the picture controls go and a started-up window says why, unless
// the command line brought something to play.
TEST_F(MainWindowTest, WithoutAcceleratedVideoTheBoosterAndPictureControlsGo) {
  ::setenv("TESSARO_VIDEO_SOFTWARE", "1", 1);
  // The same environment is used twice, first with an empty command line and then with a switch.
  for (bool withArguments : {false, true}) {
    SCOPED_TRACE(withArguments ? "with arguments" : "without arguments");
    Make(withArguments ? std::vector<std::string>{"tessaro", "-TOP30"} : std::vector<std::string>{});
    Show();
    EXPECT_TRUE(P()->NO_Direct3D);
    EXPECT_FALSE(Button("hq_button")->isVisible());
    EXPECT_FALSE(Button("video_settings_button")->isVisible());
    EXPECT_FALSE(w_->FindMenuItem(999).isEnabled());
    auto* text = w_->findChild<QLabel*>("TVText");
    if (withArguments) {
      EXPECT_TRUE(text == nullptr || !text->isVisible());
    } else {
      ASSERT_NE(text, nullptr);
      EXPECT_TRUE(text->isVisible());
      EXPECT_EQ(text->text(), QString::fromUtf8("Недоступно Direct3D ускорение. Функции аппаратной "
                                                "обработки видео не доступны."));
    }
    // Resetting between passes lets each pass build a fresh window under the same environment.
    w_.reset();
  }
  ::unsetenv("TESSARO_VIDEO_SOFTWARE");
  // With the variable gone the window takes the accelerated path again, and the controls come
  // back.
  Make();
  EXPECT_FALSE(P()->NO_Direct3D);
  EXPECT_FALSE(Button("hq_button")->isHidden());
  EXPECT_TRUE(w_->FindMenuItem(999).isEnabled());
}

// ---------------------------------------------------------------- keys

enum class St { NoFile, Playing, Paused, Stopped, FullScreen };

// Each case builds a fresh window with volume 50, puts it into one state, sends one key and runs
// its check against the position and volume read just before the key.
TEST_F(MainWindowTest, KeyTableByState) {
  struct Before {
    int32_t pos = 0, volume = 0;
  };
  struct Case {
    const char* name;
    St state;
    int key;
    Qt::KeyboardModifiers mods;
    std::function<void(MainWindowTest&, const Before&)> check;
  };
  // Builds a check that the position is within 60 ms of a fixed value; paused steps land near 3000
  // plus or minus 50.
  const auto posNear = [](int32_t expected) {
    return [expected](MainWindowTest& t, const Before&) {
      EXPECT_NEAR(t.P()->GetPosition(), expected, 60);
    };
  };
  // Nothing moved: same position, no terminate call, and still the normal window.
  const auto unchanged = [](MainWindowTest& t, const Before& b) {
    EXPECT_EQ(t.P()->GetPosition(), b.pos);
    EXPECT_EQ(t.terminated_, 0);
    EXPECT_EQ(t.w_->Out(), doNormal);
  };
  const Case cases[] = {
      {"space before any file", St::NoFile, Qt::Key_Space, {},
       [](MainWindowTest& t, const Before&) { EXPECT_TRUE(t.P()->State().Empty()); }},
      {"right before any file", St::NoFile, Qt::Key_Right, {}, unchanged},
      {"down before any file goes back", St::NoFile, Qt::Key_Down, {},
       [](MainWindowTest& t, const Before&) { EXPECT_EQ(t.playlist_->prev, 1); }},
      {"space pauses", St::Playing, Qt::Key_Space, {},
       [](MainWindowTest& t, const Before&) { EXPECT_TRUE(t.P()->State().Has(psPaused)); }},
      {"space resumes", St::Paused, Qt::Key_Space, {},
       [](MainWindowTest& t, const Before&) { EXPECT_FALSE(t.P()->State().Has(psPaused)); }},
      {"right paused steps 50", St::Paused, Qt::Key_Right, {}, posNear(3050)},
      {"left paused steps 50", St::Paused, Qt::Key_Left, {}, posNear(2950)},
      {"right playing steps 1000", St::Playing, Qt::Key_Right, {},
       [](MainWindowTest& t, const Before& b) {
         // The position keeps advancing while playing, so the upper bound leaves slack for the
         // time spent on the key and the pump.
         EXPECT_GE(t.P()->GetPosition(), b.pos + 950);
         EXPECT_LE(t.P()->GetPosition(), b.pos + 1000 + test::LimitMs(400));
       }},
      {"left playing steps 1000", St::Playing, Qt::Key_Left, {},
       [](MainWindowTest& t, const Before& b) {
         EXPECT_GE(t.P()->GetPosition(), b.pos - 1050);
         EXPECT_LE(t.P()->GetPosition(), b.pos - 1000 + test::LimitMs(400));
       }},
      {"right stopped does nothing", St::Stopped, Qt::Key_Right, {}, unchanged},
      {"up is the next entry", St::Playing, Qt::Key_Up, {},
       [](MainWindowTest& t, const Before&) { EXPECT_EQ(t.playlist_->next, 1); }},
      {"down after 1 s restarts the file", St::Paused, Qt::Key_Down, {},
       [](MainWindowTest& t, const Before&) {
         EXPECT_LT(t.P()->GetPosition(), 60);
         EXPECT_EQ(t.playlist_->prev, 0);
       }},
      {"enter enters full screen", St::Playing, Qt::Key_Return, {},
       [](MainWindowTest& t, const Before&) { EXPECT_EQ(t.w_->Out(), doFullScreen); }},
      {"enter leaves full screen", St::FullScreen, Qt::Key_Enter, Qt::KeypadModifier,
       [](MainWindowTest& t, const Before&) { EXPECT_EQ(t.w_->Out(), doNormal); }},
      {"escape ends the program", St::Playing, Qt::Key_Escape, {},
       [](MainWindowTest& t, const Before&) {
         EXPECT_EQ(t.terminated_, 1);
         EXPECT_EQ(t.w_->Out(), doNormal);
       }},
      {"escape in full screen only leaves it", St::FullScreen, Qt::Key_Escape, {},
       [](MainWindowTest& t, const Before&) {
         EXPECT_EQ(t.terminated_, 0);
         EXPECT_EQ(t.w_->Out(), doNormal);
       }},
      {"keypad plus", St::Playing, Qt::Key_Plus, Qt::KeypadModifier,
       [](MainWindowTest& t, const Before& b) { EXPECT_EQ(t.P()->Volume(), b.volume + 5); }},
      {"keypad minus", St::NoFile, Qt::Key_Minus, Qt::KeypadModifier,
       [](MainWindowTest& t, const Before& b) { EXPECT_EQ(t.P()->Volume(), b.volume - 5); }},
      {"plus off the keypad does nothing", St::Playing, Qt::Key_Plus, {},
       [](MainWindowTest& t, const Before& b) { EXPECT_EQ(t.P()->Volume(), b.volume); }},
      {"P shows the playlist", St::NoFile, Qt::Key_P, {},
       [](MainWindowTest& t, const Before&) { EXPECT_TRUE(t.w_->PlaylistShown()); }},
  };
  const fs::path file = IntraClip();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written again before each Make, because the previous window's shutdown stored its own
    // volume.
    WriteSetting("Volume", 50, true);
    Make();
    Show();
    if (c.state != St::NoFile) {
      Open(file);
      PauseAt(3000);
      // Play is started after PauseAt, so playing and full-screen cases start near 3000.
      if (c.state == St::Playing || c.state == St::FullScreen) P()->Play();
      if (c.state == St::Stopped) P()->Stop();
      if (c.state == St::FullScreen) w_->ToFullScreen();
      test::PumpFor(std::chrono::milliseconds(50));
    }
    // Read after the state is set up, so each check compares against the position and volume just
    // before the key.
    Before b{P()->GetPosition(), P()->Volume()};
    Key(c.key, c.mods);
    // Seeks land on the graph at once, but let a playing position settle before reading it.
    test::PumpFor(std::chrono::milliseconds(50));
    c.check(*this, b);
    w_.reset();
    // The escape case calls terminate once; clearing the count keeps it out of the next case.
    terminated_ = 0;
  }
}

// Space does nothing harmful before a file and the down arrow early in a file goes back.
TEST_F(MainWindowTest, DownEarlyInAFileGoesToThePreviousEntry) {
  Make();
  Show();
  Open(IntraClip());
  // 800 ms is under the first second, so Down asks the playlist for the previous entry and the
  // position stays where it was.
  PauseAt(800);
  Key(Qt::Key_Down);
  EXPECT_EQ(playlist_->prev, 1);
  EXPECT_NEAR(P()->GetPosition(), 800, 60);
}

// ---------------------------------------------------------------- mouse

TEST_F(MainWindowTest, ClicksOnThePictureAndDoubleClick) {
  Make();
  Show();
  Open(IntraClip());
  QWindow* tv = w_->VideoWindow();
  // A third of the height keeps the point well above the bottom fifteenth, where a release disarms
  // the next click.
  const QPoint centre(tv->width() / 2, tv->height() / 3);
  const auto paused = [&] { return P()->State().Has(psPaused); };
  QTest::mouseClick(tv, Qt::LeftButton, {}, centre);
  test::PumpFor(std::chrono::milliseconds(50));
  EXPECT_FALSE(paused()) << "the first click only arms";
  QTest::mouseClick(tv, Qt::LeftButton, {}, centre);
  test::PumpFor(std::chrono::milliseconds(50));
  EXPECT_TRUE(paused()) << "the second pauses";
  QTest::mouseClick(tv, Qt::LeftButton, {}, centre);
  test::PumpFor(std::chrono::milliseconds(50));
  EXPECT_FALSE(paused()) << "the third resumes";
  QTest::mouseDClick(tv, Qt::LeftButton, {}, centre);
  test::PumpFor(std::chrono::milliseconds(50));
  EXPECT_EQ(w_->Out(), doFullScreen);
  EXPECT_FALSE(paused()) << "a double click keeps playback as it was";
  // Exactly opened and played: a double click leaves no pause behind.
  EXPECT_EQ(P()->State(), (TPlayerState{psOpened, psPlayed}));

  // A click is judged by the release before it: this one, armed by the double click's release,
  // pauses, but its own release in the bottom fifteenth disarms, so the next click does nothing.
  QTest::mouseClick(tv, Qt::LeftButton, {}, QPoint(centre.x(), tv->height() - 2));
  test::PumpFor(std::chrono::milliseconds(50));
  EXPECT_TRUE(paused());
  QTest::mouseClick(tv, Qt::LeftButton, {}, centre);
  test::PumpFor(std::chrono::milliseconds(50));
  EXPECT_TRUE(paused());
  // Nor does a click after a right-button release.
  QTest::mouseClick(tv, Qt::LeftButton, {}, centre);
  // The right-button release disarms; the context menu it opens is hidden so the next click
  // reaches the picture.
  QTest::mouseClick(tv, Qt::RightButton, {}, centre);
  w_->PopMenu()->hide();
  QTest::mouseClick(tv, Qt::LeftButton, {}, centre);
  test::PumpFor(std::chrono::milliseconds(50));
  EXPECT_FALSE(paused());
}

TEST_F(MainWindowTest, FullScreenHidesTheBarAfterThreeStillSeconds) {
  Make();
  Show();
  Open(IntraClip());
  QWindow* tv = w_->VideoWindow();
  QWidget* bar = Child("panel");
  const QRect before = w_->geometry();
  w_->ToFullScreen();
  EXPECT_EQ(Button("FullScr_button")->SkinElement(), "minimize");
  EXPECT_TRUE(P()->FullScreen());
  EXPECT_TRUE(bar->isVisible());
  // The pointer has not moved for 3 s: the bar goes at the next tick.
  w_->TimerTimer();
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(tv->cursor().shape(), Qt::BlankCursor);

  QTest::mouseMove(tv, QPoint(100, 100));
  EXPECT_TRUE(bar->isVisible());
  EXPECT_NE(tv->cursor().shape(), Qt::BlankCursor);
  // Exactly 3000 ms after the move is not yet enough; the bar needs more than 3 s of stillness.
  now_ += 3000;
  w_->TimerTimer();
  EXPECT_TRUE(bar->isVisible()) << "3 s have not yet passed";
  // In 4-pixel cells, 100 and 103 both fall in cell 25 and 100 and 102 both in cell 25, so the
  // pointer counts as still.
  QTest::mouseMove(tv, QPoint(103, 102));  // the same 4-pixel cell: no move
  // Now 3001 ms have passed since the last counted move, so this tick hides the bar.
  now_ += 1;
  w_->TimerTimer();
  EXPECT_FALSE(bar->isVisible());
  // 104 / 4 is 26, a new cell, so this counts as a move and the bar returns at once.
  QTest::mouseMove(tv, QPoint(104, 102));  // the next cell
  EXPECT_TRUE(bar->isVisible());

  // Never while the seek bar's thumb is held.
  TSkinTrackBar* progress = Bar("progress");
  QTest::mousePress(progress, Qt::LeftButton, {}, progress->ThumbRect().center());
  // Ten seconds with the thumb held still would hide the bar if holding the thumb did not keep it.
  now_ += 10'000;
  w_->TimerTimer();
  EXPECT_TRUE(bar->isVisible());
  QTest::mouseRelease(progress, Qt::LeftButton, {}, progress->ThumbRect().center());
  // After the release the still time is long past 3 s, so the very next tick hides the bar.
  w_->TimerTimer();
  EXPECT_FALSE(bar->isVisible());

  // A second call toggles back out of full screen.
  w_->ToFullScreen();
  // The wait's result is ignored; the exact geometry check below reports a mismatch.
  Pump([&] { return w_->geometry() == before; }, std::chrono::seconds(2));
  EXPECT_EQ(w_->Out(), doNormal);
  EXPECT_EQ(w_->geometry(), before);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(Button("FullScr_button")->SkinElement(), "fullScrn");
  EXPECT_FALSE(P()->FullScreen());
  EXPECT_FALSE(w_->StaysOnTop());
}

// The picture survives the changes of the window: full screen both ways, also when the window
// is first shown in full screen (the full-screen switch) before its first file opens.
TEST_F(MainWindowTest, PictureShowsThroughWindowChanges) {
  const fs::path clip = IntraClip();
  struct Case {
    const char* name;
    std::function<void(MainWindowTest&)> before, after;
  } cases[] = {
      {"plain", {}, {}},
      {"shown full screen before the file", [](MainWindowTest& t) { t.w_->ToFullScreen(); },
       {}},
      {"full screen and back before the file",
       [](MainWindowTest& t) {
         t.w_->ToFullScreen();
         t.w_->ToFullScreen();
       },
       {}},
      {"full screen and back while playing", {},
       [](MainWindowTest& t) {
         t.w_->ToFullScreen();
         test::PumpFor(std::chrono::milliseconds(200));
         t.w_->ToFullScreen();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make();
    // before runs ahead of Show, so the window can first appear in full screen.
    if (c.before) c.before(*this);
    Show();
    Open(clip);
    if (c.after) c.after(*this);
    // Up to 3 s for the render window to show a picture on screen.
    EXPECT_TRUE(Pump([&] { return PictureShows(); }, std::chrono::seconds(3)));
    w_.reset();
  }
}

// Stay-on-top as the X server sees it, through a connection of the test's own: the state
// property of a window and the state requests sent to the window manager (there is none here,
// so the requests are only heard, never acted on).
class WmStateWatch {
 public:
  // A second client on the same display, found through DISPLAY since the name is null.
  WmStateWatch() : c_(xcb_connect(nullptr, nullptr)) {
    // On a failed connection the atoms stay at none and the root stays 0.
    if (xcb_connection_has_error(c_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    // State requests to the window manager are sent to the root window with the substructure
    // masks, so listening for substructure events on the root lets this client see them.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
    state_ = Atom("_NET_WM_STATE");
    above_ = Atom("_NET_WM_STATE_ABOVE");
  }
  ~WmStateWatch() { xcb_disconnect(c_); }
  WmStateWatch(const WmStateWatch&) = delete;
  WmStateWatch& operator=(const WmStateWatch&) = delete;

  // Reads up to 64 32-bit units of the window's state property and looks for the above atom.
  bool PropertyAbove(xcb_window_t w) {
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, w, state_, XCB_ATOM_ATOM, 0, 64), nullptr);
    if (!r) return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
    // The length is in bytes; four bytes per atom gives the atom count.
    const int n = xcb_get_property_value_length(r) / 4;
    const bool found = r->format == 32 && std::find(atoms, atoms + n, above_) != atoms + n;
    // xcb replies are allocated by the library and must be freed by the caller.
    std::free(r);
    return found;
  }
  // The last above request for `w` heard so far: 1 add, 0 remove, -1 none.
  int LastRequest(xcb_window_t w) {
    // Drains every queued event; last_ persists across calls, so a request heard in an earlier
    // call is still reported.
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
      // The high bit marks events delivered through SendEvent, and requests to the window manager
      // arrive that way, so it is masked off before comparing the type.
      if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
        if (m->window == w && m->type == state_ &&
            (m->data.data32[1] == above_ || m->data.data32[2] == above_))
          last_ = static_cast<int>(m->data.data32[0]);
      }
      std::free(e);
    }
    return last_;
  }

 private:
  // only_if_exists is 0, so the atom is created on the server if it does not exist yet.
  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return a;
  }
  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
  xcb_atom_t state_ = XCB_ATOM_NONE, above_ = XCB_ATOM_NONE;
  int last_ = -1;
};

// "Поверх всех окон" reaches the window system and the picture stays, also when the window is
// hidden and shown again after the change (a change of Qt's own flag would have the toolkit
// remake the top-level native window then, and the render window inside would go with it).
TEST_F(MainWindowTest, PictureShowsAfterStayOnTopChanges) {
  const fs::path clip = IntraClip();
  // The top-level window's native id, as the X server knows it.
  const auto win = [this] { return static_cast<xcb_window_t>(w_->windowHandle()->winId()); };
  // Triggering the menu action flips stay-on-top and stores the new setting.
  const auto toggle = [this] { w_->findChild<QAction*>("mnOnTOP")->trigger(); };
  {
    SCOPED_TRACE("set before the window shows");
    WmStateWatch wm;
    Make();
    // Set before the window maps, so the state property is already present when it is read below.
    toggle();
    Show();
    Open(clip);
    EXPECT_TRUE(w_->StaysOnTop());
    EXPECT_TRUE(wm.PropertyAbove(win()));
    EXPECT_TRUE(Pump([&] { return PictureShows(); }, std::chrono::seconds(3)));
    w_.reset();
  }
  {
    SCOPED_TRACE("changed while playing");
    // The first block's toggle stored StayOnTop as 1; writing 0 makes this window start without
    // it.
    WriteSetting("StayOnTop", 0, false);
    WmStateWatch wm;
    Make();
    Show();
    Open(clip);
    toggle();
    EXPECT_TRUE(w_->StaysOnTop());
    // With no window manager to act on the request, it is the request itself that is waited for.
    EXPECT_TRUE(Pump([&] { return wm.LastRequest(win()) == 1; }));
    EXPECT_TRUE(Pump([&] { return PictureShows(); }, std::chrono::seconds(3)));
    // Hidden and shown again, the window keeps its picture and carries the hint.
    w_->hide();
    test::PumpFor(std::chrono::milliseconds(100));
    Show();
    // After a hide and show the window carries the property itself, not only the earlier request.
    EXPECT_TRUE(wm.PropertyAbove(win()));
    EXPECT_TRUE(Pump([&] { return PictureShows(); }, std::chrono::seconds(3)));
    toggle();
    EXPECT_FALSE(w_->StaysOnTop());
    EXPECT_TRUE(Pump([&] { return wm.LastRequest(win()) == 0; }));
    w_->hide();
    test::PumpFor(std::chrono::milliseconds(100));
    Show();
    EXPECT_FALSE(wm.PropertyAbove(win()));
    EXPECT_TRUE(Pump([&] { return PictureShows(); }, std::chrono::seconds(3)));
    w_.reset();
  }
}

TEST_F(MainWindowTest, FullScreenRestoresPlaylistAndIsNoLongerOnTop) {
  Make();
  Show();
  w_->findChild<QAction*>("mnOnTOP")->trigger();
  // The menu action stores the setting at once, before any shutdown.
  EXPECT_EQ(StoredInt("StayOnTop", false), 1);
  w_->SetPlaylistShown(true);
  w_->ToFullScreen();
  EXPECT_FALSE(w_->PlaylistShown());
  w_->ToFullScreen();
  EXPECT_TRUE(w_->PlaylistShown());
  // Leaving full screen leaves the window not on top, even though it was on top before entering.
  EXPECT_FALSE(w_->StaysOnTop());
  w_->findChild<QAction*>("mnOnTOP")->trigger();
  // The next trigger stores 0.
  EXPECT_EQ(StoredInt("StayOnTop", false), 0);

  // Maximising means full screen.
  w_->showMaximized();
  EXPECT_TRUE(Pump([&] { return w_->Out() == doFullScreen; }, std::chrono::seconds(2)));
  EXPECT_TRUE(w_->windowState() & Qt::WindowFullScreen);
}

TEST_F(MainWindowTest, WheelOverPictureAndBarChangesVolumeNotOverPlaylist) {
  WriteSetting("Volume", 50, true);
  Make();
  Show();
  w_->SetPlaylistShown(true);
  test::PumpFor(std::chrono::milliseconds(50));
  // Sends a wheel event straight to target with positions computed by mapper; one notch of 120 is
  // expected to change the volume by 5.
  const auto wheel = [&](QObject* target, QPoint local, QWidget* mapper, int delta) {
    const QPoint global = mapper->mapToGlobal(local);
    QWheelEvent e(local, global, QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target, &e);
    test::PumpFor(std::chrono::milliseconds(20));
  };
  QWidget* tv = Child("TV");
  // The video window is a native QWindow, so its global position comes from mapping through the TV
  // widget that holds it.
  wheel(w_->VideoWindow(), QPoint(20, 20), tv, 120);
  EXPECT_EQ(P()->Volume(), 55);
  wheel(w_.get(), Child("panel")->mapTo(w_.get(), QPoint(5, 5)), w_.get(), -120);
  EXPECT_EQ(P()->Volume(), 50);
  // Over the playlist the wheel is left alone, so the volume stays at 50.
  wheel(w_.get(), Child("Playlist")->mapTo(w_.get(), QPoint(30, 30)), w_.get(), 120);
  EXPECT_EQ(P()->Volume(), 50);
}

TEST_F(MainWindowTest, VolumeGaugeDragSetsRoundedVolume) {
  Make();
  Show();
  TSkinTrackBar* gauge = Bar("volume_gauge");
  // The worked values below assume a gauge 60 pixels wide.
  ASSERT_EQ(gauge->width(), 60);
  const struct {
    int x;
    int32_t volume;
  } cases[] = {{30, 50}, {1, 2}, {59, 98}, {0, 1}};
  for (const auto& c : cases) {
    // Pressing one pixel to the right and then moving makes this a drag rather than a plain click.
    QTest::mousePress(gauge, Qt::LeftButton, {}, QPoint(c.x + 1, 5));
    QTest::mouseMove(gauge, QPoint(c.x, 5));
    QTest::mouseRelease(gauge, Qt::LeftButton, {}, QPoint(c.x, 5));
    // Waits until the gauge and the player agree before reading the volume.
    ASSERT_TRUE(Pump([&] { return gauge->Position() == P()->Volume(); }));
    EXPECT_EQ(P()->Volume(), c.volume) << c.x;
  }
}

// ---------------------------------------------------------------- seek bar

TEST_F(MainWindowTest, SeekBarClickAndDrag) {
  Make();
  Show();
  Open(IntraClip());
  PauseAt(0);
  TSkinTrackBar* progress = Bar("progress");
  const int32_t length = P()->Lengths;
  // An 8 s clip must report more than 7 s of length.
  ASSERT_GT(length, 7000);
  EXPECT_EQ(progress->Max(), length);
  EXPECT_EQ(progress->width(), Child("b2")->width() - 102);

  // A plain click at a quarter seeks to a quarter.
  const int quarter = progress->width() / 4;
  QTest::mouseClick(progress, Qt::LeftButton, {}, QPoint(quarter, 5));
  // Computed in 64 bits so length times pixels cannot overflow: with a length of 8000 and a
  // 400-pixel bar, a quarter of 100 pixels gives 2000.
  const int32_t expected = static_cast<int32_t>(int64_t{length} * quarter / progress->width());
  EXPECT_NEAR(P()->GetPosition(), expected, 50);
  // A plain click seeks without ever showing the hint.
  EXPECT_TRUE(preview_->shown.empty());

  // Dragging the thumb shows the hint with the time under the pointer; the release seeks there
  // and hides the hint.
  QTest::mousePress(progress, Qt::LeftButton, {}, progress->ThumbRect().center());
  const int half = progress->width() / 2;
  QTest::mouseMove(progress, QPoint(half, 5));
  ASSERT_FALSE(preview_->shown.empty());
  const int32_t halfPos = static_cast<int32_t>(int64_t{length} * half / progress->width());
  EXPECT_EQ(preview_->shown.back().caption,
            QString::fromStdString(FormatTime(halfPos)));
  // The hint follows the pointer in x and sits at the top edge of the panel.
  EXPECT_EQ(preview_->shown.back().x, progress->mapToGlobal(QPoint(half, 0)).x());
  EXPECT_EQ(preview_->shown.back().y, Child("panel")->mapToGlobal(QPoint(0, 0)).y());
  EXPECT_FALSE(preview_->shown.back().noVideo);
  ASSERT_FALSE(preview_->made.empty());
  EXPECT_EQ(preview_->made.back(), halfPos);
  EXPECT_EQ(preview_->hidden, 0);
  QTest::mouseRelease(progress, Qt::LeftButton, {}, QPoint(half, 5));
  EXPECT_EQ(preview_->hidden, 1);
  EXPECT_NEAR(P()->GetPosition(), halfPos, 50);
  // The drag made one preview grabber.
  EXPECT_EQ(preview_->grabbers, 1);

  // A grabbed picture reaches the hint window only while it is shown.
  PostMessage(w_.get(), WM_PREVIEW_READY, 0, 0);
  test::PumpFor(std::chrono::milliseconds(20));
  EXPECT_EQ(preview_->ready, 0);
  preview_->visible = true;
  PostMessage(w_.get(), WM_PREVIEW_READY, 0, 0);
  // Once the hint reports visible, the same message reaches PreviewReady.
  EXPECT_TRUE(Pump([&] { return preview_->ready == 1; }));
}

// The UI thread's longest stall while a file plays and the user drags the thumb and lets go,
// measured by a timer that wants to run every 2 ms.
TEST_F(MainWindowTest, DraggingTheSeekBarWhilePlayingKeepsTheLoopResponsive) {
  Make();
  Show();
  Open(IntraClip());
  TSkinTrackBar* progress = Bar("progress");
  QElapsedTimer gap;
  qint64 longest = 0;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  probe.setInterval(2);
  // Each timeout records the time since the previous one, and longest keeps the largest gap seen.
  QObject::connect(&probe, &QTimer::timeout, [&] { longest = std::max(longest, gap.restart()); });
  gap.start();
  probe.start();
  for (int round = 0; round < 3; ++round) {
    QTest::mousePress(progress, Qt::LeftButton, {}, progress->ThumbRect().center());
    int x = progress->ThumbRect().center().x();
    for (int i = 0; i < 20; ++i) {
      // Moves 17 pixels at a time and wraps at the bar's width, so the drag keeps sweeping across
      // the bar.
      x = (x + 17) % progress->width();
      QTest::mouseMove(progress, QPoint(x, 5));
      test::PumpFor(std::chrono::milliseconds(10));
    }
    QTest::mouseRelease(progress, Qt::LeftButton, {}, QPoint(x, 5));
    // Gives each seek after a release time to land before the next round.
    test::PumpFor(std::chrono::milliseconds(150));
  }
  probe.stop();
  std::printf("longest UI-thread stall while dragging and seeking: %lld ms\n",
              static_cast<long long>(longest));
  EXPECT_LT(longest, test::LimitMs(100));
  // Three drags, each ending in one hide.
  EXPECT_EQ(preview_->hidden, 3);
}

// ---------------------------------------------------------------- optimal size

TEST_F(MainWindowTest, OptimalSizeOnA1920x1080Primary) {
  struct Case {
    const char* file;
    bool forced169;
    bool playlist;
    int frameW, frameH;
    QSize picture;
  } cases[] = {
      {"h264_1080p.mkv", false, false, 1280, 720, {1280, 720}},
      {"h264_1080p.mkv", false, false, 1920, 1080, {960, 540}},
      {"h264_1080p.mkv", false, false, 640, 360, {853, 480}},
      {"h264_aac_8s.mkv", false, false, 640, 480, {640, 480}},
      {"h264_aac_8s.mkv", true, false, 640, 480, {853, 480}},
      {"h264_1080p.mkv", false, true, 1280, 720, {1280, 720}},
  };
  // Each case asks for 100 % at a given frame size; a frame under 400 high grows by 4/3, so 640 x
  // 360 becomes 853 x 480.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.frameH) +
                 (c.forced169 ? " forced" : "") + (c.playlist ? " playlist" : ""));
    Make();
    Show();
    Open(Fixture(c.file));
    // Forcing 16:9 on a 640 x 480 frame gives 480 x 16 / 9, about 853 wide.
    if (c.forced169) w_->FindMenuItem(73).trigger();
    w_->SetPlaylistShown(c.playlist);
    w_->set100percent(c.frameW, c.frameH);
    QWidget* tv = Child("TV");
    EXPECT_TRUE(Pump([&] { return tv->size() == c.picture; }, std::chrono::seconds(2)))
        << tv->width() << "x" << tv->height();
    // The control panel keeps its height of 55 whatever the picture size.
    EXPECT_EQ(Child("panel")->height(), 55);
    w_.reset();
  }
}

TEST_F(MainWindowTest, FileOpenedSizesTheWindowToTheVideoButNotForSound) {
  Make();
  Show();
  const QSize start = Child("TV")->size();
  Open(Fixture("tone.mp3"));
  // A file with sound only leaves the picture panel at its old size.
  EXPECT_EQ(Child("TV")->size(), start);
  // 320 x 240: less than 400 high, so 4/3 of it, 427 x 320, but no narrower than the window's
  // minimum width.
  Open(IntraClip());
  EXPECT_TRUE(Pump([&] { return Child("TV")->size() == QSize(440, 320); }, std::chrono::seconds(2)))
      << Child("TV")->width() << "x" << Child("TV")->height();
  // File information turns on once a file is open; the context-menu test shows it off before any
  // file.
  EXPECT_TRUE(w_->findChild<QAction*>("mnFileInfo")->isEnabled());
}

// ---------------------------------------------------------------- closing and resuming

TEST_F(MainWindowTest, CloseStoresResumePositionEscapeAndMenuCloseDoNot) {
  const fs::path clip = IntraClip(), tone = Fixture("tone.mp3");
  struct Case {
    const char* name;
    fs::path file;
    std::function<void(MainWindowTest&)> end;
    bool stored;
  } cases[] = {
      {"close", clip, [](MainWindowTest& t) { t.w_->close(); }, true},
      {"escape", clip, [](MainWindowTest& t) { t.Key(Qt::Key_Escape); }, false},
      {"menu close", clip,
       [](MainWindowTest& t) { t.w_->findChild<QAction*>("N4")->trigger(); }, false},
      {"close without video", tone, [](MainWindowTest& t) { t.w_->close(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path& file = c.file;
    // Taking the position before Make clears any position left over for this file from an earlier
    // case.
    TakeResumePosition(file.string());
    Make();
    Show();
    Open(file);
    PauseAt(1000);
    const int32_t at = P()->GetPosition();
    c.end(*this);
    // Every way of ending calls terminate exactly once.
    EXPECT_EQ(terminated_, 1);
    w_.reset();
    terminated_ = 0;
    // Taking reads the stored position and removes it, so the value left by each case does not
    // carry into the next one.
    const int64_t stored = TakeResumePosition(file.string());
    if (c.stored)
      EXPECT_EQ(stored, at);
    else
      EXPECT_EQ(stored, 0);
  }
}

TEST_F(MainWindowTest, OpeningResumesAtHalfButNotNearTheEnd) {
  const fs::path file = IntraClip();
  {
    // 4000 of about 8000 is halfway, so opening resumes there.
    SaveResumePosition(file.string(), 4000);
    Make();
    Show();
    Open(file);
    EXPECT_GE(P()->GetPosition(), 3950);
    EXPECT_LT(P()->GetPosition(), 4000 + test::LimitMs(1000));
    w_.reset();
  }
  {
    SaveResumePosition(file.string(), 7600);  // 95 %
    Make();
    Show();
    Open(file);
    // Near the end the stored position is ignored and playback starts from the beginning.
    EXPECT_LT(P()->GetPosition(), test::LimitMs(1000));
    EXPECT_EQ(TakeResumePosition(file.string()), 0) << "taken, so removed";
  }
}

TEST_F(MainWindowTest, EndOfFileMovesOnOrStops) {
  for (bool more : {true, false}) {
    SCOPED_TRACE(more ? "more to play" : "last file");
    Make();
    Show();
    // Set after Make and before Open, so it is in place when the short file ends.
    playlist_->have = more;
    Open(Fixture("h264_aac.mkv"));
    if (more) {
      ASSERT_TRUE(Pump([&] { return playlist_->next == 1; }));
      EXPECT_EQ(playlist_->cleared, 0);
    } else {
      // Only opened: the player has stopped at the end.
      ASSERT_TRUE(Pump([&] { return P()->State() == TPlayerState{psOpened}; }));
      ASSERT_TRUE(Pump([&] { return Button("play_button")->SkinElement() == "play"; }));
      EXPECT_EQ(playlist_->cleared, 1);
      EXPECT_EQ(playlist_->next, 0);
      EXPECT_EQ(preview_->grabbers, 1);
      EXPECT_EQ(preview_->stopped, 1) << "the stop ends the preview grabber";
      // Play now asks the playlist for the next entry.
      QTest::mouseClick(Button("play_button"), Qt::LeftButton);
      EXPECT_EQ(playlist_->next, 1);
    }
    w_.reset();
  }
}

// ---------------------------------------------------------------- buttons, menu, timer

TEST_F(MainWindowTest, PlayButtonOpensPausesOrMovesOn) {
  Make();
  Show();
  TSkinButton* play = Button("play_button");
  // With nothing open, the play button asks the playlist to open its dialog.
  QTest::mouseClick(play, Qt::LeftButton);
  EXPECT_EQ(playlist_->dialogs, 1);
  Open(IntraClip());
  QTest::mouseClick(play, Qt::LeftButton);
  EXPECT_TRUE(P()->State().Has(psPaused));
  EXPECT_TRUE(Pump([&] { return play->SkinElement() == "play"; }));
  QTest::mouseClick(play, Qt::LeftButton);
  EXPECT_FALSE(P()->State().Has(psPaused));
  EXPECT_TRUE(Pump([&] { return play->SkinElement() == "pause"; }));
  P()->Stop();
  // After a stop, the play button asks the playlist for the next entry instead of opening the
  // dialog again.
  QTest::mouseClick(play, Qt::LeftButton);
  EXPECT_EQ(playlist_->next, 1);
  EXPECT_EQ(playlist_->dialogs, 1);
}

TEST_F(MainWindowTest, ToggleButtonsShowTheirState) {
  Make();
  Show();
  struct Case {
    const char* button;
    const char* on;
    const char* off;
    std::function<bool(MainWindowTest&)> state;
  } cases[] = {
      {"hq_button", "hqOn", "hq",
       [](MainWindowTest& t) { return t.w_->HQ() == 1 && t.P()->Sharpness() == 77; }},
      {"AMP_button", "highVolOn", "highVol",
       [](MainWindowTest& t) { return t.w_->AMP() == 1 && t.P()->AMPEnable(); }},
      {"repeat_button", "repeatOn", "repeat",
       [](MainWindowTest& t) { return t.playlist_->loop(); }},
      {"shuffle_button", "shuffleOn", "shuffle",
       [](MainWindowTest& t) { return t.playlist_->shuffle(); }},
      {"volume_button", "volumeOff", "volume", [](MainWindowTest& t) { return t.P()->Mute(); }},
  };
  // Each button is clicked on and then off, so every case leaves its state as it found it for the
  // next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    QTest::mouseClick(Button(c.button), Qt::LeftButton);
    EXPECT_EQ(Button(c.button)->SkinElement(), c.on);
    EXPECT_TRUE(c.state(*this));
    QTest::mouseClick(Button(c.button), Qt::LeftButton);
    EXPECT_EQ(Button(c.button)->SkinElement(), c.off);
    EXPECT_FALSE(c.state(*this));
  }
}

TEST_F(MainWindowTest, ContextMenuOrderTagsAndStandIn) {
  Make();
  QStringList top;
  for (QAction* a : w_->PopMenu()->actions()) top << a->objectName();
  EXPECT_EQ(top, QStringList({"N18", "N20", "N19", "Z1", "N3", "N8", "N14", "N12", "mnFileInfo",
                              "N21", "N1", "N2", "N11", "N9", "N4"}));
  const struct {
    int tag;
    const char* name;
  } tags[] = {{71, "N10"}, {73, "N1691"}, {999, "N8"}, {41, "N21"},
              {42, "N1"},  {43, "N2"},    {771, "mnLang1"}, {772, "N22"}};
  // Each tag finds the menu item with that object name.
  for (const auto& t : tags) EXPECT_EQ(w_->FindMenuItem(t.tag).objectName(), t.name) << t.tag;
  EXPECT_FALSE(w_->findChild<QAction*>("mnFileInfo")->isEnabled());
  // No item has tag 70: a stand-in takes the check mark and the menu keeps its own.
  QAction& standIn = w_->FindMenuItem(70);
  standIn.setChecked(true);
  EXPECT_TRUE(w_->FindMenuItem(71).isChecked());
  EXPECT_FALSE(w_->PopMenu()->actions().contains(&standIn));
  w_->findChild<QAction*>("N14")->trigger();
  EXPECT_TRUE(w_->PlaylistShown());
}

TEST_F(MainWindowTest, TimerShowsElapsedOrRemainingTime) {
  Make();
  Show();
  Open(IntraClip());
  PauseAt(3500);
  w_->TimerTimer();
  auto* pos = w_->findChild<QLabel*>("TimePos");
  auto* all = w_->findChild<QLabel*>("TimeAll");
  // 3500 ms shows as whole seconds, 0:00:03.
  EXPECT_EQ(pos->text(), "0:00:03");
  EXPECT_EQ(all->text(), QString::fromStdString(FormatTime(P()->Lengths)));
  // A click on the elapsed time switches it to the remaining time.
  QTest::mouseClick(pos, Qt::LeftButton);
  EXPECT_EQ(pos->text(),
            QString::fromStdString(FormatRemainingTime(P()->Lengths - P()->GetPosition())));
  // The tick also moves the seek bar to the current position.
  EXPECT_EQ(Bar("progress")->Position(), P()->GetPosition());
}

TEST_F(MainWindowTest, ResizeKeepsTheBarLaidOut) {
  Make();
  Show();
  // 440 is the narrowest width the picture panel was seen to take in the sizing test.
  for (int width : {1000, 440, 1500}) {
    w_->resize(width, 600);
    ASSERT_TRUE(Pump([&] { return w_->width() == width; }, std::chrono::seconds(2)));
    QWidget* b2 = Child("b2");
    QWidget* bottom = Child("Bottom");
    EXPECT_EQ(Bar("progress")->width(), b2->width() - 102) << width;
    EXPECT_EQ(Child("TimeAll")->x(), b2->width() - 50) << width;
    // The centre group, 264 pixels wide, is centred in the bottom bar.
    EXPECT_EQ(Child("Bottom_center")->x(), bottom->width() / 2 - 264 / 2) << width;
    EXPECT_EQ(Bar("volume_gauge")->width(), 60);
  }
}

TEST_F(MainWindowTest, CommandLineSwitchesAndPaths) {
  // Paths go to the playlist in order with the switches left out; -TOP and -left give the window's
  // position once it leaves full screen.
  Make({"tessaro", "-TOP120", "-left-40", "/tmp/a.mkv", "-FULLSCREEN", "b c.mkv"});
  ASSERT_EQ(playlist_->lists.size(), 1u);
  EXPECT_EQ(playlist_->lists[0].first, (std::vector<std::string>{"/tmp/a.mkv", "b c.mkv"}));
  EXPECT_TRUE(playlist_->lists[0].second);
  EXPECT_EQ(w_->Out(), doFullScreen);
  // Leaving full screen applies the position given by the switches.
  w_->ToFullScreen();
  EXPECT_TRUE(Pump([&] { return w_->pos() == QPoint(-40, 120); }, std::chrono::seconds(2)))
      << w_->x() << "," << w_->y();
  // A later hand-over with only a switch empties the list; nothing at all leaves it alone.
  EXPECT_TRUE(w_->ProcessCommandLine({"tessaro", "-TOP=5"}));
  EXPECT_EQ(playlist_->lists.size(), 2u);
  EXPECT_TRUE(playlist_->lists[1].first.empty());
  // The -TOP=5 form leaves the top edge at 120.
  EXPECT_EQ(w_->y(), 120);
  // An empty hand-over returns false and does not reach the playlist.
  EXPECT_FALSE(w_->ProcessCommandLine({"tessaro"}));
  EXPECT_EQ(playlist_->lists.size(), 2u);
}

// ---------------------------------------------------------------- bad input

TEST_F(MainWindowTest, MissingFileIsSilentUnreadableFileShowsSelfClosingError) {
  Make();
  Show();
  // A missing file fails without an error window and leaves the title as it was.
  EXPECT_FALSE(w_->OpenFile("/nonexistent/tessaro-missing.mkv"));
  EXPECT_FALSE(w_->ErrorWindow()->isVisible());
  EXPECT_EQ(w_->windowTitle(), "Tessaro");

  const fs::path junk = config_.Dir() / "junk.mkv";
  // Text under a media file name, so the file exists but cannot be opened.
  std::ofstream(junk) << "this is not a media file\n";
  QElapsedTimer clock;
  clock.start();
  EXPECT_FALSE(w_->OpenFile(junk.string()));
  TEForm* error = w_->ErrorWindow();
  ASSERT_NE(error, nullptr);
  ASSERT_TRUE(Pump([&] { return error->isVisible(); }, std::chrono::seconds(2)));
  EXPECT_EQ(error->windowTitle(), QString::fromUtf8("Ошибка"));
  EXPECT_EQ(error->Text()->text(),
            QString::fromUtf8("Возможно файл, который вы хотите открыть,  поврежден или недоступен."));
  EXPECT_TRUE(error->windowFlags() & Qt::Tool);
  // Centred on the main window within 4 pixels.
  EXPECT_LE((error->geometry().center() - w_->geometry().center()).manhattanLength(), 4);
  ASSERT_TRUE(Pump([&] { return !error->isVisible(); }, std::chrono::seconds(8)));
  // The error window closes itself after about 5 s; 4900 leaves room for timer slack.
  EXPECT_GE(clock.elapsed(), 4900);
  // The player stays usable.
  Open(Fixture("h264_aac.mkv"));
}

// A server that takes the connection and never answers.
class SilentServer {
 public:
  SilentServer() {
    // Binds to port 0 on loopback, so the system picks a free port, which getsockname then reads
    // back.
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  // The path is never served; the server never reads a request.
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/clip.mkv"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(MainWindowTest, WebLinksOpenWithoutHoldingTheWindow) {
  Make();
  Show();
  // The event loop's longest gap while the address is being asked, from a 5 ms probe.
  QElapsedTimer gap;
  qint64 longest = 0;
  QTimer probe;
  probe.setInterval(5);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    longest = std::max(longest, gap.restart());
  });

  SilentServer silent;
  QElapsedTimer clock;
  clock.start();
  // The call must hand the work off and return quickly, not wait for the silent server.
  w_->OpenWebLink(silent.Url());
  const qint64 held = clock.elapsed();
  EXPECT_LT(held, test::LimitMs(200)) << "the UI thread was held " << held << " ms";
  // The wait cursor shows while the address is being resolved.
  EXPECT_EQ(w_->cursor().shape(), Qt::WaitCursor);
  gap.start();
  probe.start();
  // The silent server never answers, so the wait ends only when the error window appears.
  EXPECT_TRUE(Pump([&] { return w_->ErrorWindow() && w_->ErrorWindow()->isVisible(); },
                   std::chrono::seconds(20)));
  probe.stop();
  EXPECT_LT(longest, test::LimitMs(100)) << "longest event-loop stall " << longest << " ms";
  // The wait cursor goes when the error shows.
  EXPECT_NE(w_->cursor().shape(), Qt::WaitCursor);
  EXPECT_EQ(w_->windowTitle(), "Tessaro");

  // An address that answers plays; the playlist is not involved.
  testing::HttpFileServer server(Fixture("h264_aac.mkv").parent_path());
  ASSERT_TRUE(server.Running());
  w_->OpenWebLink(server.Url("h264_aac.mkv"));
  EXPECT_TRUE(Pump([&] { return w_->windowTitle() == "h264_aac.mkv"; }));
  EXPECT_TRUE(P()->State().Has(psPlayed));
  // A web link plays directly and never passes through ParseList.
  EXPECT_TRUE(playlist_->lists.empty());
}

}  // namespace
}  // namespace tessaro

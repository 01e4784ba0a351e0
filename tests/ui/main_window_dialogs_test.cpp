// The main window with its real dialog hooks: the track menus over the player's stream table,
// heard at a private sound server; the language switch of the window's own texts; the
// equalizer button; the file-information entry.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/event_pump.h"
#include "support/fixtures.h"
#include "support/pulse_server.h"
#include "support/temp_config.h"
#include "support/wait.h"
#include "support/xdg_sandbox.h"
#include "system/settings.h"
#include "ui/associations_dialog.h"
#include "ui/dialog_hooks.h"
#include "ui/dsp_form.h"
#include "ui/error_window.h"
#include "ui/file_info_window.h"
#include "ui/main_window.h"
#include "ui/skin/skinned_widgets.h"
#include "ui/texts.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 10'000ms) {
  return test::PumpUntil(done, test::WallClockLimit(limit));
}

class MainWindowDialogsTest : public ::testing::Test {
 protected:
  // The window with the real dialog hooks; its player plays into this test's own sound server.
  void Make(std::vector<std::string> commandLine = {}, bool show = true) {
    testing::Monitor& monitor = monitor_.emplace(server_.emplace());
    ASSERT_TRUE(monitor.ok());
    testing::UsingServer use(*server_);
    TMainWindowOptions o;
    o.filtersPath = TESSARO_FILTERS_DIR;
    o.commandLine = std::move(commandLine);
    o.primaryScreen = [] { return QRect(0, 0, 1920, 1080); };
    o.terminate = [] {};
    TDialogHooksOptions d;
    d.filtersPath = TESSARO_FILTERS_DIR;
    d.version = "1.2.3";
    d.endProgram = [this] {
      ++ended_;
      endedAt_ = clock_.elapsed();
    };
    auto dialogs = std::make_unique<TDialogHooksImpl>(std::move(d));
    dialogs_ = dialogs.get();
    TWindowHooks hooks;
    hooks.dialogs = std::move(dialogs);
    w_ = std::make_unique<TfrmMain>(std::move(o), std::move(hooks));
    ASSERT_FALSE(w_->Failed()) << w_->Player()->ErrorMessage;
    if (!show) return;
    w_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w_.get()));
  }
  void TearDown() override {
    w_.reset();  // the player goes before the server it plays into
  }
  void Open(const fs::path& file) {
    ASSERT_TRUE(w_->OpenFile(file.string()));
    ASSERT_TRUE(Pump([&] { return Action("mnFileInfo")->isEnabled(); })) << file;
  }
  QAction* Action(const char* name) const { return w_->findChild<QAction*>(name); }
  QMenu* TrackMenu(int tag) const { return w_->FindMenuItem(tag).menu(); }
  // The level of `hz` in the last 100 ms at the sink.
  double Level(double hz) {
    const size_t size = monitor_->Size();
    const size_t count = testing::kMonitorRate / 10;
    return testing::Amplitude(monitor_->Samples(size > count ? size - count : 0, count), hz);
  }

  // "-install" saves associations: into a private freedesktop environment, never the machine's.
  testing::XdgSandbox xdg_;
  testing::TempConfigHome config_;
  std::optional<testing::PrivateServer> server_;
  std::optional<testing::Monitor> monitor_;
  TDialogHooksImpl* dialogs_ = nullptr;
  int ended_ = 0;
  QElapsedTimer clock_;
  qint64 endedAt_ = -1;
  std::unique_ptr<TfrmMain> w_;
};

// Both audio streams are listed, the first checked; choosing the second moves the check and the
// sink then carries the second stream's tone instead of the first's.
TEST_F(MainWindowDialogsTest, AudioMenuListsTheStreamsAndSwitchesTheSound) {
  ASSERT_NO_FATAL_FAILURE(Make());
  QMenu* audio = TrackMenu(42);
  QMenu* video = TrackMenu(41);
  QMenu* subtitles = TrackMenu(43);
  ASSERT_TRUE(audio && video && subtitles);
  EXPECT_TRUE(audio->actions().isEmpty()) << "no file, no audio entries";
  ASSERT_EQ(subtitles->actions().size(), 1) << "only the fixed entry without a file";

  ASSERT_NO_FATAL_FAILURE(Open(testing::Fixture("two_languages.mkv")));
  ASSERT_TRUE(Pump([&] { return audio->actions().size() == 2; }));
  const QList<QAction*> entries = audio->actions();
  EXPECT_TRUE(entries[0]->isChecked());
  EXPECT_FALSE(entries[1]->isChecked());
  EXPECT_TRUE(entries[0]->isCheckable() && entries[0]->actionGroup() &&
              entries[0]->actionGroup() == entries[1]->actionGroup());
  EXPECT_TRUE(video->actions().isEmpty()) << "an audio-only file has no video entries";
  // Subtitles: the fixed entry (checked, tag 999) and nothing of the splitter's own stream.
  ASSERT_FALSE(subtitles->actions().isEmpty());
  EXPECT_EQ(subtitles->actions().front()->data().toInt(), 999);
  EXPECT_EQ(subtitles->actions().front()->text(), QString::fromUtf8("Без субтитров"));
  EXPECT_TRUE(subtitles->actions().front()->isChecked());
  for (QAction* a : subtitles->actions())
    EXPECT_FALSE(a->text().contains("No subtitles")) << a->text().toStdString();

  double low = 0, high = 0;
  ASSERT_TRUE(Pump([&] {
    low = Level(500), high = Level(3000);
    return low > 0.02 && high < 0.2 * low;
  })) << "500 Hz "
      << low << ", 3 kHz " << high;

  entries[1]->trigger();
  EXPECT_TRUE(entries[1]->isChecked());
  EXPECT_FALSE(entries[0]->isChecked());
  ASSERT_TRUE(Pump([&] {
    low = Level(500), high = Level(3000);
    return high > 0.02 && low < 0.2 * high;
  })) << "after the switch: 500 Hz "
      << low << ", 3 kHz " << high;
}

// Choosing English renames the window's menu items and hints at once, and is stored; Russian
// brings the texts back.
TEST_F(MainWindowDialogsTest, LanguageChoiceRenamesTheWindowAtOnce) {
  ASSERT_NO_FATAL_FAILURE(Make());
  const TTextTable& table = TTextTable::Builtin();
  struct Case {
    const char* name;
    const char* key;
    bool hint;
  };
  const Case cases[] = {
      {"N18", "frmMain.N18.Caption", false},
      {"mnFileInfo", "frmMain.mnFileInfo.Caption", false},
      {"N1", "frmMain.N1.Caption", false},  // a submenu's own item
      {"N5", "frmMain.N5.Caption", false},
      {"equalizer_button", "frmMain.equalizer_button.Hint", true},
      {"play_button", "frmMain.play_button.Hint", true},
  };
  auto shown = [&](const Case& c) {
    return c.hint ? w_->findChild<QWidget*>(c.name)->toolTip() : Action(c.name)->text();
  };
  for (TLanguage language : {TLanguage::English, TLanguage::Russian}) {
    w_->FindMenuItem(770 + static_cast<int>(language)).trigger();
    for (const Case& c : cases) {
      ASSERT_NE(table.Get(c.key, TLanguage::English), table.Get(c.key, TLanguage::Russian))
          << c.key;
      EXPECT_EQ(shown(c), table.Get(c.key, language)) << c.name;
    }
    int32_t stored = 0;
    EXPECT_TRUE(ReadSetting("Language", stored, false));
    EXPECT_EQ(stored, static_cast<int32_t>(language));
  }
}

// The error window and the web-link dialog take their texts from the table at the moment they
// are shown: in English after the switch, in Russian again after switching back.
TEST_F(MainWindowDialogsTest, ErrorWindowAndWebLinkDialogSpeakTheChosenLanguage) {
  ASSERT_NO_FATAL_FAILURE(Make());
  const fs::path junk = config_.Dir() / "junk.mkv";
  std::ofstream(junk) << "this is not a media file\n";
  struct Case {
    TLanguage language;
    const char* errorTitle;
    const char* errorText;
    const char* linkTitle;
    const char* linkPrompt;
  };
  const Case cases[] = {
      {TLanguage::English, "Error", "Bad file", "Open WEB Link", "Insert stream url"},
      {TLanguage::Russian, "Ошибка",
       "Возможно файл, который вы хотите открыть,  поврежден или недоступен.",
       "Открыть в интернете", "Введите адрес потока"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.language));
    w_->FindMenuItem(770 + static_cast<int>(c.language)).trigger();

    EXPECT_FALSE(w_->OpenFile(junk.string()));
    TEForm* error = w_->ErrorWindow();
    ASSERT_TRUE(error);
    ASSERT_TRUE(Pump([&] { return error->isVisible(); }, 2000ms));
    EXPECT_EQ(error->windowTitle(), QString::fromUtf8(c.errorTitle));
    EXPECT_EQ(error->Text()->text(), QString::fromUtf8(c.errorText));
    QTest::mouseClick(error->OkButton(), Qt::LeftButton);
    ASSERT_TRUE(Pump([&] { return !error->isVisible(); }, 2000ms));

    // The input dialog is modal: read it and cancel it from inside its own loop.
    QString title, prompt;
    auto* poll = new QTimer(w_.get());
    QObject::connect(poll, &QTimer::timeout, poll, [&] {
      if (auto* d = dynamic_cast<QInputDialog*>(QApplication::activeModalWidget())) {
        title = d->windowTitle();
        prompt = d->labelText();
        d->reject();
      }
    });
    poll->start(20);
    Action("N20")->trigger();
    delete poll;
    EXPECT_EQ(title, QString::fromUtf8(c.linkTitle));
    EXPECT_EQ(prompt, QString::fromUtf8(c.linkPrompt));
  }
  EXPECT_TRUE(dialogs_->Lang().MissingKeys().empty());
}

// A file with video, three audio streams and subtitles: each menu its own radio group; the
// splitter's no-subtitle stream is in the player's table but not in the menu, and the fixed entry
// and a subtitle stream take the check from each other.
TEST_F(MainWindowDialogsTest, TrackMenusOfAFileWithSubtitles) {
  ASSERT_NO_FATAL_FAILURE(Make());
  ASSERT_NO_FATAL_FAILURE(Open(testing::Fixture("three_audio_subs.mkv")));
  QMenu* video = TrackMenu(41);
  QMenu* audio = TrackMenu(42);
  QMenu* subtitles = TrackMenu(43);
  ASSERT_TRUE(Pump([&] { return audio->actions().size() == 3; }));
  bool splitterEntry = false;
  int subtitleStreams = 0;
  for (int i = 0; i < w_->Player()->StreamsCount; ++i) {
    const TStreamInfo& s = w_->Player()->Streams[static_cast<size_t>(i)];
    if (s.mtype != 2) continue;
    if (s.name.find("No subtitles") != std::string::npos)
      splitterEntry = true;
    else
      ++subtitleStreams;
  }
  ASSERT_TRUE(splitterEntry) << "the splitter offers its own no-subtitle stream";
  ASSERT_EQ(subtitleStreams, 1);
  ASSERT_EQ(video->actions().size(), 1);
  EXPECT_TRUE(video->actions().front()->isChecked());
  const QList<QAction*> subs = subtitles->actions();
  ASSERT_EQ(subs.size(), 2) << "the fixed entry and the subtitle stream";
  for (QMenu* m : {video, audio, subtitles}) {
    int checked = 0;
    for (QAction* a : m->actions()) checked += a->isChecked() ? 1 : 0;
    EXPECT_EQ(checked, 1) << m->objectName().toStdString();
  }
  EXPECT_NE(audio->actions()[0]->actionGroup(), subs[0]->actionGroup());
  subs[1]->trigger();
  EXPECT_TRUE(subs[1]->isChecked());
  EXPECT_FALSE(subs[0]->isChecked());
  subs[0]->trigger();
  EXPECT_TRUE(subs[0]->isChecked());
  EXPECT_FALSE(subs[1]->isChecked());
}

// The installer's switch on a system without saved associations: the dialog, then, 300 ms after
// it closes, the end of the program.
TEST_F(MainWindowDialogsTest, InstallSwitchShowsTheDialogThenEnds) {
  bool shown = false;
  qint64 closedAt = -1;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
    if (auto* d = dynamic_cast<TForm_RegisterFiles*>(QApplication::activeModalWidget())) {
      shown = true;
      closedAt = clock_.elapsed();
      d->reject();
    }
  });
  poll.start(20);
  clock_.start();
  ASSERT_NO_FATAL_FAILURE(Make({"tessaro", "-install"}, false));
  poll.stop();
  EXPECT_TRUE(shown);
  EXPECT_EQ(ended_, 1);
  EXPECT_GE(endedAt_ - closedAt, 300);
}

TEST_F(MainWindowDialogsTest, EqualizerButtonShowsAndHidesItsWindow) {
  ASSERT_NO_FATAL_FAILURE(Make());
  auto* button = w_->findChild<TSkinButton*>("equalizer_button");
  ASSERT_TRUE(button);
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(dialogs_->Equalizer());
  EXPECT_TRUE(QTest::qWaitForWindowExposed(dialogs_->Equalizer()));
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_TRUE(Pump([&] { return !dialogs_->Equalizer()->isVisible(); }));
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_TRUE(Pump([&] { return dialogs_->Equalizer()->isVisible(); }));
}

// The entry waits for the first open; then it shows the file's report.
TEST_F(MainWindowDialogsTest, FileInformationFollowsTheFirstOpen) {
  ASSERT_NO_FATAL_FAILURE(Make());
  EXPECT_FALSE(Action("mnFileInfo")->isEnabled());
  const fs::path file = testing::Fixture("two_languages.mkv");
  ASSERT_NO_FATAL_FAILURE(Open(file));
  EXPECT_TRUE(Action("mnFileInfo")->isEnabled());
  if (!fs::exists(fs::path(TESSARO_FILTERS_DIR) / "libmediainfo.so.0"))
    GTEST_SKIP() << "no media-information library beside the filters";
  QString report;
  // The window is modal: read it and close it from inside its own loop.
  auto* poll = new QTimer(w_.get());
  QObject::connect(poll, &QTimer::timeout, poll, [&] {
    if (auto* info = dynamic_cast<TfrFileInfo*>(QApplication::activeModalWidget())) {
      report = info->mmo1->toPlainText();
      info->close();
    }
  });
  poll->start(20);
  Action("mnFileInfo")->trigger();
  poll->stop();
  EXPECT_TRUE(report.startsWith(QString::fromStdString("File:  " + file.string())))
      << report.toStdString();
  EXPECT_TRUE(report.contains("Audio")) << report.toStdString();
}

}  // namespace
}  // namespace tessaro

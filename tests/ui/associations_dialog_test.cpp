// The file-association dialog over a private freedesktop environment: what "-INSTALL" and the
// menu show, the marks and the warning for a lost association, Save and its elevated repair.
// Given --shot=<file.png>, writes a picture of the dialog in its warning state instead.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "support/xdg_sandbox.h"
#include "system/associations.h"
#include "system/known_types.h"
#include "ui/associations_dialog.h"
#include "ui/texts.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using testing::XdgSandbox;
using Rows = std::vector<std::pair<std::string, bool>>;

// Builds one row per known video and audio type, checked only when its extension is in `checked`,
// and saves both lists. For example, {"avi", "mp3"} saves every video row with only avi set and
// every audio row with only mp3 set.
void SaveOnly(const std::vector<std::string>& checked) {
  Rows video, audio;
  auto has = [&](std::string_view e) {
    return std::find(checked.begin(), checked.end(), e) != checked.end();
  };
  for (const MediaType& m : VideoTypes) video.emplace_back(m.Ext, has(m.Ext));
  for (const MediaType& m : AudioTypes) audio.emplace_back(m.Ext, has(m.Ext));
  SaveChoices(video, audio);
}

// Another program becomes the user's default for AVI, as a desktop's "open with" does.
void OtherProgramTakesAvi(const XdgSandbox& xdg) {
  // The new program's desktop file must exist before the user list names it as a default.
  xdg.InstallOtherApp("other.desktop");
  std::string bytes = XdgSandbox::Read(xdg.UserList());
  // This line exists only if an earlier save wrote an AVI default, so the helper must run after
  // SaveOnly or a dialog save that included avi.
  const size_t at = bytes.find("video/x-msvideo=");
  ASSERT_NE(at, std::string::npos);
  // Replaces the key through the end of its line and keeps the newline. If the line is the last
  // and has no newline, find returns npos and replace takes the rest of the string.
  bytes.replace(at, bytes.find('\n', at) - at, "video/x-msvideo=other.desktop;");
  XdgSandbox::Write(xdg.UserList(), bytes);
}

// Runs `call`; while it runs, hands the association dialog to `inspect` once it is shown (the
// inspection must close it). True when a dialog was shown.
template <class Call, class Inspect>
bool WithDialog(Call call, Inspect inspect) {
  // `seen` makes `inspect` run once, even though the timer keeps firing while the dialog closes.
  bool seen = false;
  QTimer poll;
  poll.setInterval(10);
  // The timer fires only while `call` runs an event loop, such as a modal dialog's. If `call`
  // never spins one, nothing is inspected and the function returns false.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // Any other modal widget, or none, casts to null and is skipped until the next tick.
    auto* dialog = dynamic_cast<TForm_RegisterFiles*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible() || seen) return;
    seen = true;
    inspect(*dialog);
  });
  poll.start();
  call();
  return seen;
}

// Whether the label draws any pixel in `colour` (its text, whatever lies around it).
bool DrawsColour(QLabel* label, QColor colour) {
  // Scans every pixel and stops at the first match.
  const QImage image = label->grab().toImage();
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Each channel may differ by up to 6. QColor(255, 185, 185) matches red 249 to 261, green
      // and blue 179 to 191.
      if (std::abs(c.red() - colour.red()) <= 6 && std::abs(c.green() - colour.green()) <= 6 &&
          std::abs(c.blue() - colour.blue()) <= 6)
        return true;
    }
  return false;
}

class AssociationDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program is a real executable file, so the association code is given a path that exists.
    program_ = (xdg_.Root() / "bin dir" / "tessaro").string();
    XdgSandbox::Write(program_, "#!/bin/sh\n");
    // owner_all sets read, write and execute for the owner only.
    fs::permissions(program_, fs::perms::owner_all);
    SetAssociationProgramPath(program_);
    elevated_.clear();
    // Records whether an owner widget was passed and the command line, then reports success
    // without running anything.
    runElevated_ = [this](QWidget* owner, const std::string& file, const std::string& params) {
      elevated_.push_back({owner != nullptr, file + " " + params});
      return true;
    };
  }
  // Clears the path so no later test inherits this sandbox's program.
  void TearDown() override { SetAssociationProgramPath(""); }

  XdgSandbox xdg_;
  std::string program_;
  TLangDispatcher lang_;
  RunElevatedFn runElevated_;
  std::vector<std::pair<bool, std::string>> elevated_;  // (had an owner, command)
};

TEST_F(AssociationDialog, InstallOnAFreshSystemOffersEveryTypeAndSaveTakesThemAll) {
  // Every type of both tables gets one row.
  const int rows = int(VideoTypes.size() + AudioTypes.size());
  // A second argument of false is the installer's run, with no owner widget.
  const bool shown = WithDialog([&] { ChangeFileRegs(nullptr, false, lang_, runElevated_); },
                                [&](TForm_RegisterFiles& d) {
                                  EXPECT_EQ(d.size(), TForm_RegisterFiles::kClientSize);
                                  EXPECT_TRUE(d.windowFlags() & Qt::WindowStaysOnTopHint);
                                  ASSERT_EQ(d.lv->rowCount(), rows);
                                  for (int r = 0; r < rows; ++r) {
                                    EXPECT_TRUE(d.IsChecked(r)) << r;
                                    EXPECT_FALSE(d.IsMarked(r)) << r;
                                  }
                                  EXPECT_EQ(d.lbl_hello->text(),
                                            lang_.Text("Form_RegisterFiles.lbl_hello.Caption"));
                                  QTest::mouseClick(d.btn_ok, Qt::LeftButton);
                                });
  EXPECT_TRUE(shown);
  // The save could write, so no elevated repair was needed.
  EXPECT_TRUE(elevated_.empty());
  EXPECT_EQ(RegisteredVideo().size(), VideoTypes.size());
  EXPECT_TRUE(IsAllAssociated());
  // The system's own xdg-mime confirms the default only where it is installed.
  if (XdgSandbox::HasTool("xdg-mime")) {
    EXPECT_EQ(XdgSandbox::Run("xdg-mime query default video/x-matroska"), "tessaro-video.desktop");
  } else {
    std::printf("[ SKIPPED  ] xdg-mime is not installed: its answer is not checked\n");
  }
  // Intact now: the installer's run shows nothing.
  EXPECT_FALSE(WithDialog([&] { ChangeFileRegs(nullptr, false, lang_, runElevated_); },
                          [](TForm_RegisterFiles& d) { d.reject(); }));
}

TEST_F(AssociationDialog, LostAssociationIsCheckedMarkedAndWarnedAbout) {
  // Two types are associated, then AVI is taken away, so avi is the only lost association.
  SaveOnly({"avi", "mp3"});
  OtherProgramTakesAvi(xdg_);
  // Taken after the loss, so Cancel can be checked to leave the file byte for byte as it was.
  const std::string before = XdgSandbox::Read(xdg_.UserList());
  for (bool withSender : {true, false}) {
    SCOPED_TRACE(withSender ? "menu" : "installer");
    // Reset on each pass, because the inspection switches the dispatcher to English.
    lang_.SetLanguage(TLanguage::Russian);
    int result = 0;
    const bool shown = WithDialog(
        [&] { ChangeFileRegs(nullptr, withSender, lang_, runElevated_); },
        [&](TForm_RegisterFiles& d) {
          EXPECT_TRUE(d.extchanged);
          const int avi = d.RowOf("avi"), mp3 = d.RowOf("mp3"), mkv = d.RowOf("mkv");
          EXPECT_TRUE(d.IsChecked(avi) && d.IsMarked(avi));
          EXPECT_TRUE(d.IsChecked(mp3) && !d.IsMarked(mp3));
          EXPECT_FALSE(d.IsChecked(mkv));  // the installer keeps the choice as found
          EXPECT_EQ(d.lbl_hello->text(), lang_.Text("Form_RegisterFiles.strRedSave"));
          // The pink warning colour is checked from the rendered pixels, not from a style setting.
          EXPECT_TRUE(DrawsColour(d.lbl_hello, QColor(255, 185, 185)));
          lang_.SetLanguage(TLanguage::English);
          EXPECT_EQ(d.windowTitle(), "Tessaro  -  File assotiation");
          EXPECT_EQ(d.lbl_hello->text(), "Warning!");
          // "All video" checks the video rows and clears their marks, and nothing else.
          QTest::mouseClick(d.btn_all_video, Qt::LeftButton);
          EXPECT_TRUE(d.IsChecked(mkv));
          EXPECT_FALSE(d.IsMarked(avi));
          EXPECT_FALSE(d.IsChecked(d.RowOf("wav")));
          QTest::mouseClick(d.btn_cancel, Qt::LeftButton);
          result = d.result();
        });
    EXPECT_TRUE(shown);
    EXPECT_EQ(result, TForm_RegisterFiles::kCancelled);
    EXPECT_EQ(XdgSandbox::Read(xdg_.UserList()), before);  // Cancel writes nothing
  }
}

TEST_F(AssociationDialog, SaveThatCannotWriteStartsTheElevatedRepair) {
  // A plain file named "blocked" means no directory can be made beneath it. As a result, the
  // config home below is unwritable and Save's write fails.
  XdgSandbox::Write(xdg_.Root() / "blocked", "");
  xdg_.Set("XDG_CONFIG_HOME", xdg_.Root() / "blocked/config");
  int result = 0;
  WithDialog([&] { ChangeFileRegs(nullptr, true, lang_, runElevated_); },
             [&](TForm_RegisterFiles& d) {
               d.SetChecked(d.RowOf("avi"), true);
               QTest::mouseClick(d.btn_ok, Qt::LeftButton);
               result = d.result();
             });
  // The dialog still ends as saved; the repair runs through the elevated call.
  EXPECT_EQ(result, TForm_RegisterFiles::kSaved);
  ASSERT_EQ(elevated_.size(), 1u);
  // The repair is given the dialog as its owner.
  EXPECT_TRUE(elevated_[0].first);
  EXPECT_EQ(elevated_[0].second, program_ + " -REGREPAIR");
}

// Builds the warning state on a fresh sandbox and shows the dialog without exec. It returns 0 once
// the PNG is written and 1 if the window never appears or the save fails.
int WriteShot(const char* file) {
  XdgSandbox xdg;
  const std::string program = (xdg.Root() / "tessaro").string();
  XdgSandbox::Write(program, "#!/bin/sh\n");
  fs::permissions(program, fs::perms::owner_all);
  SetAssociationProgramPath(program);
  IsAllAssociated();
  SaveOnly({"avi", "mkv", "mp4", "mp3", "flac"});
  OtherProgramTakesAvi(xdg);
  IsAllAssociated();
  TLangDispatcher lang;
  // The dialog is made directly, with no elevation function, since it is only drawn.
  TForm_RegisterFiles dialog(lang, nullptr, {});
  dialog.show();
  if (!QTest::qWaitForWindowExposed(&dialog)) return 1;
  const bool ok = dialog.grab().save(QString::fromLocal8Bit(file), "PNG");
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace tessaro

int main(int argc, char** argv) {
  // RTLD_NODELETE keeps each library loaded for the rest of the process; a failed dlopen is
  // ignored.
  for (const char* lib : {"libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
    dlopen(lib, RTLD_LAZY | RTLD_NODELETE);
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest runs first and removes its own flags from argv. The QApplication then exists
  // before any widget, including the one WriteShot makes.
  QApplication app(argc, argv);
  // "--shot=" is 7 characters, so the file name is the text after it, and the tests are not run.
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--shot=", 7) == 0) return tessaro::WriteShot(argv[i] + 7);
  return RUN_ALL_TESTS();
}

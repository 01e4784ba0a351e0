// The main window with the real playlist frame and seek preview plugged in: lists played through
// to their end, drops, the playlist's place, and the preview hint while the seek bar is dragged.
// Real player, filter modules and fixtures, under Xvfb with the null sink.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QUrl>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/event_pump.h"
#include "engine/player_messages.h"
#include "platform/common/time_format.h"
#include "support/fixtures.h"
#include "support/temp_config.h"
#include "support/wait.h"
#include "ui/hint_window.h"
#include "ui/main_window.h"
#include "ui/playlist_hooks.h"
#include "ui/preview_hooks.h"
#include "ui/skin/skinned_widgets.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using testing::Fixture;
using testing::TempConfigHome;

// Default wall-clock bound for each wait below; opening and playing real files and scanning
// folders under Xvfb can take seconds.
constexpr auto kLimit = std::chrono::milliseconds(15'000);

// Runs the event loop through test::PumpUntil until `done` holds or `limit` passes; callers wrap
// the result in ASSERT or EXPECT, so a false result fails the check.
bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit = kLimit) {
  return test::PumpUntil(done, test::WallClockLimit(limit));
}

// The window is expected to show only the file's name, not its path; for example,
// "/fixtures/preview_4x3.mkv" gives "preview_4x3.mkv".
QString Title(const fs::path& file) { return QString::fromStdString(file.filename().string()); }

class MainWindowPlaylistTest : public ::testing::Test {
 protected:
  // The default command line holds only the program name, so no file is opened. The screen is
  // pinned to 1920x1080 so placement does not depend on the Xvfb screen, and `terminate` does
  // nothing so the test process keeps running.
  void Make(std::vector<std::string> commandLine = {"tessaro"}) {
    TMainWindowOptions o;
    o.filtersPath = TESSARO_FILTERS_DIR;
    o.commandLine = std::move(commandLine);
    o.primaryScreen = [] { return QRect(0, 0, 1920, 1080); };
    o.terminate = [] {};
    TWindowHooks hooks;
    auto playlist = std::make_unique<TPlaylistFrameHooks>(o.filtersPath);
    auto preview = std::make_unique<TPreviewFrameHooks>(o.filtersPath);
    // The raw pointers are taken before the moves; the hooks then belong to `w_`, so these
    // pointers are valid only while `w_` lives.
    playlist_ = playlist.get();
    preview_ = preview.get();
    hooks.playlist = std::move(playlist);
    hooks.preview = std::move(preview);
    w_ = std::make_unique<TfrmMain>(std::move(o), std::move(hooks));
    ASSERT_FALSE(w_->Failed()) << w_->Player()->ErrorMessage;
    w_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w_.get()));
  }
  TDSPlayer* P() const { return w_->Player(); }
  TSkinButton* Button(const char* name) const { return w_->findChild<TSkinButton*>(name); }
  // All three conditions are needed. A matching title alone can come before the file has loaded,
  // and a positive length shows that the player has opened a stream.
  bool Playing(const fs::path& file) const {
    return w_->windowTitle() == Title(file) && Button("play_button")->SkinElement() == "pause" &&
           P()->Lengths > 0;
  }
  // Jumps close to the end of the file that plays, so its end comes within a second or two.
  void SkipToEnd() { P()->SetPosition(P()->Lengths - 300); }
  // The file paths of the playlist model, in the model's own order.
  std::vector<std::string> Entries() const {
    std::vector<std::string> out;
    const TPlaylist& m = playlist_->Frame()->Model();
    for (int64_t i = 0; i < m.Count(); ++i) out.push_back(m.Item(i).FilePath);
    return out;
  }

  // Members are destroyed in reverse order, so `w_` goes first and `config_` last. The window
  // therefore ends before its temporary configuration home does.
  TempConfigHome config_;
  TPlaylistFrameHooks* playlist_ = nullptr;
  TPreviewFrameHooks* preview_ = nullptr;
  std::unique_ptr<TfrmMain> w_;
};

// Three fixtures on the command line form the list. The first one starts, and each end moves on to
// the next.
TEST_F(MainWindowPlaylistTest, CommandLineListPlaysThroughAndRepeatWraps) {
  const std::vector<fs::path> files = {Fixture("preview_16x9.mkv"), Fixture("preview_4x3.mkv"),
                                       Fixture("preview_235.mkv")};
  Make({"tessaro", files[0].string(), files[1].string(), files[2].string()});
  ASSERT_TRUE(Pump([&] { return Playing(files[0]); })) << w_->windowTitle().toStdString();
  // The list can fill after the first file is already playing, so the count gets its own wait.
  ASSERT_TRUE(Pump([&] { return playlist_->Frame()->Model().Count() == 3; }));

  // Each end moves on to the next entry.
  for (size_t i = 1; i < files.size(); ++i) {
    SkipToEnd();
    ASSERT_TRUE(Pump([&] { return Playing(files[i]); })) << i;
  }
  // Without repeat the end of the last one stops there.
  SkipToEnd();
  ASSERT_TRUE(Pump([&] { return Button("play_button")->SkinElement() == "play"; }));
  EXPECT_EQ(w_->windowTitle(), Title(files[2]));
  // Half a second of extra pumping shows that the stop at the last entry holds and that nothing
  // advances late.
  test::PumpFor(std::chrono::milliseconds(500));
  EXPECT_EQ(w_->windowTitle(), Title(files[2]));
  EXPECT_EQ(Button("play_button")->SkinElement(), "play");

  // With repeat on, the end of the last entry wraps to the first.
  Button("repeat_button")->click();
  // The repeat button is expected to set the frame's `loop` flag, which is what lets the end of
  // the last entry wrap.
  ASSERT_TRUE(playlist_->Frame()->loop);
  Button("backward_button")->click();  // the second, then on through the end of the third
  ASSERT_TRUE(Pump([&] { return Playing(files[1]); }));
  SkipToEnd();
  ASSERT_TRUE(Pump([&] { return Playing(files[2]); }));
  SkipToEnd();
  EXPECT_TRUE(Pump([&] { return Playing(files[0]); })) << w_->windowTitle().toStdString();
}

TEST_F(MainWindowPlaylistTest, DroppedFolderReplacesTheListAndPlaysItsFirstEntry) {
  const fs::path first = Fixture("preview_16x9.mkv");
  Make({"tessaro", first.string()});
  ASSERT_TRUE(Pump([&] { return Playing(first); }));

  // mkdtemp rewrites the XXXXXX in place, so it needs the writable buffer of `tmpl` rather than a
  // temporary string.
  std::string tmpl = (fs::temp_directory_path() / "tessaro-drop-XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());
  // Layout: one media file at the top, one two folders down, and a text file. Only the two .mkv
  // files should reach the list, which shows that the walk goes into subfolders and leaves
  // non-media files out.
  fs::create_directories(dir / "sub" / "deeper");
  fs::copy_file(Fixture("preview_4x3.mkv"), dir / "top.mkv");
  fs::copy_file(Fixture("preview_235.mkv"), dir / "sub" / "deeper" / "inner.mkv");
  std::ofstream(dir / "sub" / "notes.txt") << "not media\n";

  // The drag-enter and drop events are delivered at once by sendEvent, and the window must accept
  // each of them.
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir.string()))});
  const QPoint at(w_->width() / 2, w_->height() / 2);
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w_.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w_.get(), &drop);
  EXPECT_TRUE(drop.isAccepted());

  // The scan must also have finished, so that a count of two is final and not a moment in the
  // middle of the walk.
  ASSERT_TRUE(Pump([&] {
    return playlist_->Frame()->Model().Count() == 2 && !playlist_->Frame()->Model().Scanning();
  }));
  const std::vector<std::string> entries = Entries();
  // The entries are compared as sets because the order of the folder walk is not fixed.
  EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()),
            (std::set<std::string>{(dir / "top.mkv").string(),
                                   (dir / "sub" / "deeper" / "inner.mkv").string()}));
  EXPECT_TRUE(Pump([&] { return Playing(entries.front()); })) << w_->windowTitle().toStdString();
  // The window is destroyed before the folder is removed, so the player no longer has a file from
  // it open.
  w_.reset();
  fs::remove_all(dir);
}

// Two routes, the P key and the popup item N14, are each used once to show the frame and once to
// hide it.
TEST_F(MainWindowPlaylistTest, PlaylistSitsAtTheRightEdgeHiddenUntilToggled) {
  Make();
  TfrPlaylist* frame = playlist_->Frame();
  ASSERT_NE(frame, nullptr);
  EXPECT_FALSE(frame->isVisible());
  EXPECT_FALSE(w_->PlaylistShown());
  const int widthBefore = w_->width();

  QAction* menuItem = w_->PopMenu()->findChild<QAction*>("N14");
  ASSERT_NE(menuItem, nullptr);
  const std::vector<std::function<void()>> toggles = {
      [&] { QTest::keyClick(w_.get(), Qt::Key_P); }, [&] { menuItem->trigger(); }};
  for (size_t i = 0; i < toggles.size(); ++i) {
    toggles[i]();
    ASSERT_TRUE(Pump([&] { return frame->isVisible() && frame->width() > 0; })) << i;
    EXPECT_TRUE(w_->PlaylistShown());
    EXPECT_EQ(frame->width(), 260) << i;
    // At the right edge of the window's content.
    const QPoint right = frame->mapTo(w_.get(), QPoint(frame->width(), 0));
    EXPECT_EQ(right.x(), w_->width()) << i;
    EXPECT_EQ(w_->width(), widthBefore) << i;
    toggles[i]();
    ASSERT_TRUE(Pump([&] { return !frame->isVisible(); })) << i;
    EXPECT_FALSE(w_->PlaylistShown());
  }
}

// Share of the sampled pixels of the screen rectangle that are lit and coloured.
double ColouredShare(const QRect& r) {
  // grabWindow(0, …) grabs this rectangle of the whole desktop, so what is checked is what is
  // really on screen.
  const QImage shot =
      QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
  if (shot.isNull()) return 0;
  int lit = 0, all = 0;
  // Every fourth pixel in each direction is sampled, which is 1 pixel in 16. A 160x101 area gives
  // 40x26 = 1040 samples. Only pixels with HSV value and saturation above 40 (out of 255) count,
  // so black, grey and white do not.
  for (int y = 0; y < shot.height(); y += 4)
    for (int x = 0; x < shot.width(); x += 4, ++all) {
      const QColor c = shot.pixelColor(x, y);
      if (c.value() > 40 && c.saturation() > 40) ++lit;
    }
  // An empty grab gives 0, so the caller's wait keeps polling.
  return all ? static_cast<double>(lit) / all : 0;
}

TEST_F(MainWindowPlaylistTest, DraggingTheSeekBarShowsThePictureAndStopEndsTheGrabber) {
  const fs::path clip = Fixture("preview_16x9.mkv");
  Make({"tessaro", clip.string()});
  ASSERT_TRUE(Pump([&] { return Playing(clip); }));
  ASSERT_TRUE(preview_->HasGrabber());
  // Pausing keeps the position still while the seek bar is dragged.
  P()->Pause();

  TSkinTrackBar* progress = w_->findChild<TSkinTrackBar*>("progress");
  ASSERT_NE(progress, nullptr);
  // The press lands on the thumb's centre to start a drag, and the move then takes it to half the
  // bar's width.
  QTest::mousePress(progress, Qt::LeftButton, {}, progress->ThumbRect().center());
  const int half = progress->width() / 2;
  QTest::mouseMove(progress, QPoint(half, 5));
  THintForm* hint = preview_->Hint();
  ASSERT_NE(hint, nullptr);
  ASSERT_TRUE(Pump([&] { return hint->isVisible(); }));
  // The product is formed in 64 bits so that a long length times the pixel offset cannot overflow
  // int32. For example, a length of 10000 on a 400-pixel bar gives half = 200 and 10000 * 200 /
  // 400 = 5000.
  const int32_t halfPos = static_cast<int32_t>(int64_t{P()->Lengths} * half / progress->width());
  EXPECT_EQ(hint->lbl_caption->text(), QString::fromStdString(FormatTime(halfPos)));

  // The picture arrives above the caption (101 rows for 16:9), with the clip's colours on screen.
  ASSERT_TRUE(Pump([&] { return hint->height() == 101 + THintForm::kCaptionHeight; }))
      << hint->height();
  // This checks the picture box itself, not just the hint window around it.
  ASSERT_GT(hint->pb->height(), 90);
  ASSERT_TRUE(Pump([&] {
    const QRect r(hint->pb->mapToGlobal(QPoint(0, 0)), hint->pb->size());
    return ColouredShare(r) > 0.5;
  }));
  EXPECT_EQ(hint->lbl_caption->text(), QString::fromStdString(FormatTime(halfPos)));
  QTest::mouseRelease(progress, Qt::LeftButton, {}, QPoint(half, 5));
  EXPECT_FALSE(hint->isVisible());

  // Stopping ends the grabber; a picture message that was still on its way changes nothing.
  P()->Stop();
  ASSERT_TRUE(Pump([&] { return !preview_->HasGrabber(); }));
  // A late WM_PREVIEW_READY arrives after the grabber has ended. The 50 ms pump delivers it, and
  // the hint must stay hidden.
  PostMessage(w_.get(), WM_PREVIEW_READY, 0, 0);
  test::PumpFor(std::chrono::milliseconds(50));
  EXPECT_FALSE(hint->isVisible());

  // The next open makes a new grabber.
  Button("forward_button")->click();
  // With a single entry, the forward button opens the same clip again, and that open must create a
  // new grabber.
  EXPECT_TRUE(Pump([&] { return Playing(clip) && preview_->HasGrabber(); }));
}

}  // namespace
}  // namespace tessaro

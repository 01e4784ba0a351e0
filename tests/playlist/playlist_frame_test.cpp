// The playlist frame on screen: rows drawn from the entries (bands, durations in their
// colours), a click plays, Delete removes, the playing row is scrolled into sight, a dropped
// folder fills the list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QMimeData>
#include <QStandardItemModel>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "platform/common/units.h"
#include "support/wait.h"
#include "ui/playlist_frame.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;

int Distance(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
         std::abs(a.blue() - b.blue());
}

// Pixels of `img` inside `area` within a small distance of `colour`.
// Antialiased text reaches its full colour on few pixels; the bands are far from the light
// colours, so those are matched more loosely than the grey of the extension.
int CountNear(const QImage& img, const QRect& area, QColor colour) {
  const int tolerance = colour.lightness() > 120 ? 90 : 12;
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (Distance(img.pixelColor(x, y), colour) <= tolerance) ++n;
  return n;
}

TEST(PlaylistDelegate, DrawsBandsNamesAndDurations) {
  QStandardItemModel model;
  const struct {
    const char* name;
    qint64 duration;
    bool playing;
  } rows[] = {{"even row", 3903 * kUnitsPerSecond, false},
              {"playing row", 3903 * kUnitsPerSecond, true},
              {"even row, no duration yet", 0, false},
              {"odd row", 65 * kUnitsPerSecond, false}};
  for (const auto& r : rows) {
    auto* item = new QStandardItem(QString::fromUtf8(r.name));
    item->setData(QStringLiteral("mkv"), TPlaylist::RoleExt);
    item->setData(r.duration, TPlaylist::RoleDuration);
    item->setData(r.playing, TPlaylist::RolePlaying);
    model.appendRow(item);
  }
  TPlaylistView view;
  view.SetDelegate(new TPlaylistDelegate(&view));
  view.SetModel(&model);
  view.resize(300, 200);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  const QImage shot = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QImage bands = TPlaylistDelegate::MakeBands();
  const int bandY[] = {38, 0, 38, 76};  // by row index: even, playing, even, odd

  for (int r = 0; r < 4; ++r) {
    SCOPED_TRACE(rows[r].name);
    const QRect cell = view.VisualRect(r);
    ASSERT_EQ(cell.height(), TPlaylistDelegate::kRowHeight);
    // The band's rows land one to one on the cell's rows; any column of the band will do.
    for (int dy : {1, 30})
      EXPECT_EQ(shot.pixelColor(cell.left() + 2, cell.top() + dy),
                bands.pixelColor(3, bandY[r] + dy))
          << "row offset " << dy;
    // First line: white text. Second line: the extension grey, the duration on the right
    // in blue on the playing row and white elsewhere; nothing there without a duration.
    const QRect line1(cell.left() + 6, cell.top() + 2, cell.width() - 26, 15);
    const QRect left2(cell.left() + 6, cell.top() + 19, 40, 16);
    const QRect right2(cell.right() - 80, cell.top() + 19, 74, 16);
    EXPECT_GT(CountNear(shot, line1, QColor(255, 255, 255)), 10);
    const int blue = CountNear(shot, right2, QColor(79, 207, 254));
    const int white = CountNear(shot, right2, QColor(255, 255, 255));
    if (rows[r].duration == 0) {
      EXPECT_EQ(CountNear(shot, left2, QColor(79, 79, 79)) + blue + white, 0);
    } else {
      EXPECT_GT(CountNear(shot, left2, QColor(79, 79, 79)), 5);
      EXPECT_GT(rows[r].playing ? blue : white, 5);
      EXPECT_EQ(rows[r].playing ? white : blue, 0);
    }
  }
}

class Frame : public ::testing::Test {
 protected:
  std::vector<std::string> opened_;
  TfrPlaylist frame_{{[this](const std::string& f) {
                        opened_.push_back(f);
                        return true;
                      },
                      nullptr},
                     "/nonexistent/"};
};

TEST_F(Frame, ClickPlaysDeleteRemovesPlayingRowComesIntoSight) {
  for (int i = 0; i < 1000; ++i) frame_.Add("/m/t" + std::to_string(i) + ".mp3");
  frame_.resize(300, 400);
  frame_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame_));
  EXPECT_GE(frame_.width(), TfrPlaylist::kMinWidth);

  QTest::mouseClick(frame_.VT->viewport(), Qt::LeftButton, {}, frame_.VT->VisualRect(2).center());
  EXPECT_EQ(opened_, std::vector<std::string>{"/m/t2.mp3"});
  EXPECT_EQ(frame_.Playeditem, 2);

  frame_.VT->setFocus();
  QTest::keyClick(frame_.VT, Qt::Key_Home);
  QTest::keyClick(frame_.VT, Qt::Key_Delete);
  ASSERT_EQ(frame_.Model().Count(), 999);
  EXPECT_EQ(frame_.Model().Item(0).FilePath, "/m/t1.mp3");

  frame_.Play(900);
  QApplication::processEvents();
  const QRect row = frame_.VT->VisualRect(900);
  EXPECT_TRUE(frame_.VT->viewport()->rect().contains(row)) << row.y();
}

TEST_F(Frame, DroppedFolderFillsTheListAndPlaysTheFirst) {
  const fs::path dir = fs::temp_directory_path() / ("tessaro-drop-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "cd2");
  for (const char* n : {"a.mp3", "cd2/b.flac", "readme.txt"}) std::ofstream(dir / n) << "x";
  frame_.Add("/old/entry.mp3");
  frame_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame_));

  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir.string()))});
  QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&frame_, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&frame_, &drop);
  EXPECT_TRUE(drop.isAccepted());
  ASSERT_TRUE(test::WaitFor(
      [&] {
        QApplication::processEvents();
        return frame_.Model().Count() == 2 && !frame_.Model().Scanning();
      },
      test::WallClockLimit(std::chrono::seconds(20))));
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_.front(), frame_.Model().Item(0).FilePath);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tessaro

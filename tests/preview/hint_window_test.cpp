// The hint window's geometry on screen and the pixels it paints.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScreen>

#include "engine/event_pump.h"
#include "support/wait.h"
#include "ui/hint_window.h"

namespace tessaro {
namespace {

using namespace std::chrono_literals;

// Builds a solid picture of w by h device pixels; with dpr 2.0, a 360 by 202 image counts as 180
// by 101 logical pixels, the size the window is expected to make room for.
QImage Filled(int w, int h, QColor c, qreal dpr = 1.0) {
  QImage img(w, h, QImage::Format_BGR888);
  img.fill(c);
  img.setDevicePixelRatio(dpr);
  return img;
}

// The window as it paints itself, in logical pixels.
QImage Painted(THintForm& f) {
  QImage img = f.grab().toImage();
  // grab() yields device pixels on a high-density screen, so the result is scaled back to the
  // window's logical size and the pixel checks below can use logical coordinates.
  return img.scaled(f.size());
}

// A point well inside the screen, so that nothing is pushed back on screen.
QPoint Anchor() {
  const QRect s = QApplication::primaryScreen()->geometry();
  // The window is placed above the point, so starting 200 pixels below the screen's centre keeps
  // even the tallest window here, 121 pixels, on the screen.
  return s.center() + QPoint(0, 200);
}

TEST(HintForm, CaptionOnlyCentredAboveThePoint) {
  for (bool noVideo : {true, false}) {
    THintForm f;
    const QPoint a = Anchor();
    f.Show(a.x(), a.y(), "0:01:02", noVideo);
    EXPECT_TRUE(f.isVisible());
    // Caption only: 100 by 20, centred on x, with the bottom row just above the point, so the
    // rectangle spans a.x() - 50 to a.x() + 49.
    EXPECT_EQ(f.geometry(), QRect(a.x() - 50, a.y() - 20, 100, 20)) << noVideo;
    EXPECT_EQ(f.lbl_caption->text(), "0:01:02");
    // Further moves keep the size and follow the point.
    f.Show(a.x() + 30, a.y() - 7, "0:01:05", noVideo);
    EXPECT_EQ(f.geometry(), QRect(a.x() + 30 - 50, a.y() - 7 - 20, 100, 20)) << noVideo;
    EXPECT_EQ(f.lbl_caption->text(), "0:01:05");
  }
}

TEST(HintForm, PictureResizesKeepingTheBottomCentre) {
  struct Case {
    const char* name;
    QImage picture;
  };
  const Case cases[] = {{"16:9", Filled(180, 101, Qt::red)},
                        {"16:9 at twice the pixels", Filled(360, 202, Qt::red, 2.0)},
                        {"2.35:1", Filled(180, 76, Qt::red)}};
  for (const Case& c : cases) {
    THintForm f;
    const QPoint a = Anchor();
    f.Show(a.x(), a.y(), "0:00:10", false);
    f.setImg(c.picture);
    // Expected height is the picture's logical height plus the 20-pixel caption row: 101 + 20 =
    // 121 for both 16:9 cases, and 76 + 20 = 96 for 2.35:1.
    const int h = int(c.picture.deviceIndependentSize().height()) + 20;
    EXPECT_EQ(f.geometry(), QRect(a.x() - 91, a.y() - h, 182, h)) << c.name;
    // QRect::bottom() is top + height - 1, hence the + 1 to reach the point's row.
    EXPECT_EQ(f.geometry().bottom() + 1, a.y()) << c.name;
    EXPECT_EQ(f.geometry().center().x() + 1, a.x()) << c.name;  // 182 wide: centre between

    QImage shown = Painted(f);
    // (90, 30) lies in the picture for every case, the shortest being 76 high; (3, h - 3) lies in
    // the caption row.
    EXPECT_EQ(QColor(shown.pixel(90, 30)), QColor(Qt::red)) << c.name << ": the picture";
    EXPECT_EQ(QColor(shown.pixel(3, h - 3)), QColor(Qt::black)) << c.name << ": the caption";
  }
}

TEST(HintForm, SameHeightRedrawsInPlaceAndNothingChangesNothing) {
  THintForm f;
  const QPoint a = Anchor();
  f.Show(a.x(), a.y(), "0:00:10", false);
  f.setImg(Filled(180, 101, Qt::red));
  const QRect placed = f.geometry();

  f.setImg(Filled(180, 101, Qt::blue));
  EXPECT_EQ(f.geometry(), placed);
  EXPECT_EQ(QColor(Painted(f).pixel(90, 30)), QColor(Qt::blue));

  // An empty image neither resizes the window nor clears the picture already shown.
  f.setImg(QImage());
  EXPECT_EQ(f.geometry(), placed);
  EXPECT_EQ(QColor(Painted(f).pixel(90, 30)), QColor(Qt::blue));

  // Moving with a picture keeps the size.
  f.Show(a.x() + 40, a.y(), "0:00:11", false);
  EXPECT_EQ(f.geometry(), placed.translated(40, 0));
}

TEST(HintForm, NextDragStartsWithTheCaptionOnly) {
  THintForm f;
  const QPoint a = Anchor();
  f.Show(a.x(), a.y(), "0:00:10", false);
  f.setImg(Filled(180, 101, Qt::red));
  f.hide();
  // After hide(), Show starts over at the caption-only size, and row 2 is sampled where the old
  // red picture would have been.
  f.Show(a.x(), a.y(), "0:00:20", false);
  EXPECT_EQ(f.geometry(), QRect(a.x() - 50, a.y() - 20, 100, 20));
  QImage shown = Painted(f);
  for (int x = 2; x < 98; x += 8)
    EXPECT_NE(QColor(shown.pixel(x, 2)), QColor(Qt::red)) << "the old picture is gone";
}

}  // namespace
}  // namespace tessaro

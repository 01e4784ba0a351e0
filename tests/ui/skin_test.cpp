// The skin judged by the pixels it paints (read back from images), and the skinned controls driven
// by mouse events. Run with --sheet=<file.png> to write a contact sheet of all the artwork instead.
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/wait.h"
#include "ui/skin/skin.h"
#include "ui/skin/skinned_widgets.h"

namespace tessaro {
namespace {

using skin::TElementState;

// The element names every test and the contact sheet walk through. Panels and track bars get fixed
// natural sizes in NaturalSize; buttons take theirs from skin::ButtonSize.
const QStringList kPanels{"panel", "trackbarpanel", "Bottom"};
const QStringList kTracks{"htrackbar", "voltrackbar"};
const QStringList kButtons{"openFile",  "hq",         "hqOn",      "highVol", "highVolOn", "toTv",
                           "toTvOn",    "brightness", "equalizer", "prev",    "play",      "pause",
                           "next",      "repeat",     "repeatOn",  "shuffle", "shuffleOn", "volume",
                           "volumeOff", "fullScrn",   "minimize"};
// WriteSheet indexes this list by column number, so its order must stay the same as stateNames
// there.
const std::vector<TElementState> kStates{TElementState::Normal, TElementState::Hover,
                                         TElementState::Pressed, TElementState::Disabled};

// Panels are 120x43, htrackbar 200x12 and voltrackbar 60x20. Any other name gets whatever
// skin::ButtonSize reports, which is an invalid size for an unknown name, as
// UnknownNamesPaintNothing checks.
QSizeF NaturalSize(const QString& element) {
  if (kPanels.contains(element)) return {120, 43};
  if (element == "htrackbar") return {200, 12};
  if (element == "voltrackbar") return {60, 20};
  return skin::ButtonSize(element);
}

// `element` painted at its natural size onto `background` (transparent by default).
QImage Render(const QString& element, TElementState state = TElementState::Normal, double dpr = 1,
              QColor background = Qt::transparent, bool* painted = nullptr) {
  // An empty or invalid size falls back to 32x32. So the empty name and any unknown name render to
  // images of the same size, which CountDiffering can then compare pixel by pixel.
  QSizeF size = NaturalSize(element);
  if (size.isEmpty()) size = {32, 32};
  // The buffer is sized in device pixels while painting uses logical units. At dpr 2 a 32x32
  // element becomes a 64x64 image, and the device pixel ratio makes the painter scale up to fill
  // it.
  QImage image((size * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  image.fill(background);
  QPainter p(&image);
  // Paint's result, whether the name was known, is passed out only when the caller supplies
  // `painted`.
  const bool ok = skin::Paint(p, QRectF(QPointF(0, 0), size), element, state);
  if (painted) *painted = ok;
  return image;
}

// A pixel counts when the summed absolute difference of its four channels exceeds `tolerance`.
// Channels differing by 10, 10, 5 and 0 sum to 25, which counts at the default 24 but not at a
// tolerance of 25. Images of unequal size count as every pixel of `a` differing.
int CountDiffering(const QImage& a, const QImage& b, int tolerance = 24) {
  if (a.size() != b.size()) return a.width() * a.height();
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QColor ca = a.pixelColor(x, y), cb = b.pixelColor(x, y);
      const int d = std::abs(ca.red() - cb.red()) + std::abs(ca.green() - cb.green()) +
                    std::abs(ca.blue() - cb.blue()) + std::abs(ca.alpha() - cb.alpha());
      if (d > tolerance) ++n;
    }
  return n;
}

// Accent means mostly opaque with blue above red by more than 60. For example (40, 90, 200, 255)
// qualifies, while any neutral grey fails because its blue equals its red.
bool Bluish(const QColor& c) {
  return c.alpha() > 128 && c.blue() > c.red() + 60;
}

// Counts the accent pixels in the whole image, which tells a toggle's "on" artwork from its "off"
// one.
int CountBluish(const QImage& image) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += Bluish(image.pixelColor(x, y)) ? 1 : 0;
  return n;
}

// Every listed element must be known to Has. In each state it must report that it painted and
// differ from the blank image by more than 40 pixels.
TEST(Skin, EveryElementPaintsInEveryState) {
  for (const QString& element : kPanels + kTracks + kButtons) {
    EXPECT_TRUE(skin::Has(element)) << element.toStdString();
    for (const TElementState state : kStates) {
      bool painted = false;
      const QImage image = Render(element, state, 1, Qt::transparent, &painted);
      EXPECT_TRUE(painted) << element.toStdString();
      // The empty name paints nothing, so this is the untouched transparent background of that
      // state to compare against.
      const QImage blank = Render("", state);
      // A glyph of 2-pixel strokes covers well over 40 pixels; a stray dot would not.
      EXPECT_GT(CountDiffering(image, blank), 40)
          << element.toStdString() << " state " << static_cast<int>(state);
    }
  }
}

// Every button is compared with every other. The 21 buttons give 210 pairs, and each pair must
// differ in more than 20 pixels.
TEST(Skin, EveryButtonHasItsOwnArtwork) {
  // A glyph that failed to load would leave its button blank (or a bare disc) and equal to
  // another one that failed too.
  std::vector<QImage> images;
  for (const QString& b : kButtons) images.push_back(Render(b, TElementState::Normal));
  for (size_t i = 0; i < images.size(); ++i)
    for (size_t j = i + 1; j < images.size(); ++j)
      EXPECT_GT(CountDiffering(images[i], images[j]), 20)
          << kButtons[static_cast<int>(i)].toStdString() << " vs "
          << kButtons[static_cast<int>(j)].toStdString();
}

TEST(Skin, UnknownNamesPaintNothing) {
  // These names sit close to real ones (wrong case, an extra suffix, a trailing space), so lookup
  // has to match exactly. Each must be unknown, have no button size and no thumb, paint nothing in
  // any state, and be refused by PaintTrackBar.
  for (const QString name : {"", "Play", "hqon", "playOn", "trackbar", "panel ", "volumeOffOn"}) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_FALSE(skin::Has(name));
    EXPECT_FALSE(skin::ButtonSize(name).isValid());
    EXPECT_TRUE(skin::TrackThumb(name, QRectF(0, 0, 100, 12), 0.5).isEmpty());
    for (const TElementState state : kStates) {
      bool painted = true;
      const QImage image = Render(name, state, 1, Qt::transparent, &painted);
      EXPECT_FALSE(painted);
      // A tolerance of 0 means no channel of any pixel may change at all.
      EXPECT_EQ(CountDiffering(image, Render("", state), 0), 0);
    }
    QImage image(100, 12, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    EXPECT_FALSE(skin::PaintTrackBar(p, QRectF(0, 0, 100, 12), name, 0.5));
    p.end();
    // The centre of the 100x12 strip keeps alpha 0, because the refused track bar drew nothing
    // over the transparent fill.
    EXPECT_EQ(image.pixelColor(50, 6).alpha(), 0);
  }
  // Buttons are not track bars and the other way round.
  QImage image(100, 12, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&image);
  // A button name is refused as a track bar, and a track bar name has no button size, so the two
  // kinds of lookup stay apart.
  EXPECT_FALSE(skin::PaintTrackBar(p, QRectF(0, 0, 100, 12), "play", 0.5));
  EXPECT_FALSE(skin::ButtonSize("htrackbar").isValid());
}

TEST(Skin, OnOffPairsLookDifferent) {
  struct TPair {
    const char* off;
    const char* on;
    bool accent;  // the second is a toggle's "on" state, in the accent colour
  };
  // Every pair must differ in every state. For accent pairs the off artwork must also have no
  // accent pixels, and the on artwork more than 30.
  const TPair pairs[] = {{"hq", "hqOn", true},           {"highVol", "highVolOn", true},
                         {"toTv", "toTvOn", true},       {"repeat", "repeatOn", true},
                         {"shuffle", "shuffleOn", true}, {"play", "pause", false},
                         {"volume", "volumeOff", false}, {"fullScrn", "minimize", false}};
  for (const auto& [off, on, accent] : pairs) {
    SCOPED_TRACE(std::string(off) + "/" + on);
    for (const TElementState state : kStates) {
      const QImage a = Render(off, state), b = Render(on, state);
      EXPECT_GT(CountDiffering(a, b), 20) << static_cast<int>(state);
      // Disabled artwork is exempt from the colour checks; in that state only the pixel difference
      // is required.
      if (accent && state != TElementState::Disabled) {
        EXPECT_EQ(CountBluish(a), 0);
        EXPECT_GT(CountBluish(b), 30);
      }
    }
  }
}

// Each button must change visibly from normal to hover, hover to pressed, and normal to disabled.
// It is painted on the bar colour, as it appears in the control bar.
TEST(Skin, StatesAreVisiblyDistinct) {
  const std::pair<TElementState, TElementState> pairs[] = {
      {TElementState::Normal, TElementState::Hover},
      {TElementState::Hover, TElementState::Pressed},
      {TElementState::Normal, TElementState::Disabled}};
  for (const QString& b : kButtons)
    for (const auto& [s1, s2] : pairs)
      EXPECT_GT(CountDiffering(Render(b, s1, 1, QColor(0x1a, 0x1c, 0x20)),
                               Render(b, s2, 1, QColor(0x1a, 0x1c, 0x20))),
                20)
          << b.toStdString() << " " << static_cast<int>(s1) << "/" << static_cast<int>(s2);
}

// The longest run of pixels along row `y` that are neither (near) the background nor the
// glyph's luminance, and the number of pixels at the glyph's luminance.
struct TEdges {
  // A crisp edge passes straight from background to glyph luminance, so this stays at 1 or below.
  int longestBlur = 0;
  // At dpr 2 each stroke pixel becomes two, so this count roughly doubles.
  int glyphPixels = 0;
};

// The tolerance is a tenth of the contrast. For the bar (luma 27) against light strokes (luma 204)
// it is 17, so luma 10..44 counts as background and 187..221 as glyph.
TEdges ScanRow(const QImage& image, int y, int backgroundLuma, int glyphLuma) {
  TEdges e;
  int run = 0;
  const int tolerance = std::abs(glyphLuma - backgroundLuma) / 10;
  for (int x = 0; x < image.width(); ++x) {
    const int luma = qGray(image.pixel(x, y));
    const bool atGlyph = std::abs(luma - glyphLuma) <= tolerance;
    const bool atBackground = std::abs(luma - backgroundLuma) <= tolerance;
    e.glyphPixels += atGlyph ? 1 : 0;
    // A pixel at either luminance ends the current run. Every pixel in between, such as an
    // anti-aliased or smeared edge, lengthens it.
    run = atGlyph || atBackground ? 0 : run + 1;
    e.longestBlur = std::max(e.longestBlur, run);
  }
  return e;
}

TEST(Skin, GlyphsStaySharpAtDevicePixelRatioTwo) {
  // Rows (in button pixels) crossing vertical strokes of each glyph; the artwork puts them on
  // whole pixels, so an edge is crisp at any whole ratio, and a picture scaled up from a
  // lower resolution would smear each edge over two or more pixels.
  struct TCase {
    const char* element;
    int row;
    int glyphLuma;  // the luminance of the glyph's strokes
  };
  const QColor bar(0x1a, 0x1c, 0x20);
  const int barLuma = qGray(bar.rgb());
  const int light = qGray(qRgb(0xc8, 0xcd, 0xd5));
  // This is the luminance inside the pause button's disc, which the pause glyph's strokes are
  // drawn on.
  const int discLuma = qGray(qRgb(0xe4, 0xe7, 0xec));
  const TCase cases[] = {{"prev", 16, light},    {"next", 16, light}, {"equalizer", 16, light},
                         {"fullScrn", 9, light}, {"hq", 14, light},   {"pause", 18, barLuma}};
  for (const auto& [element, row, glyphLuma] : cases) {
    SCOPED_TRACE(element);
    // Pause is dark on a light disc, so its background is the disc and its strokes have the bar's
    // luminance. The other cases are light strokes on the bar.
    const bool disc = std::strcmp(element, "pause") == 0;
    const int background = disc ? discLuma : barLuma;
    const TEdges one =
        ScanRow(Render(element, TElementState::Normal, 1, bar), row, background, glyphLuma);
    const QImage hidpi = Render(element, TElementState::Normal, 2, bar);
    // Confirms the dpr-2 image really holds twice the device pixels; otherwise row 2*row would
    // scan the wrong place.
    ASSERT_EQ(hidpi.width(), 2 * static_cast<int>(NaturalSize(element).width()));
    const TEdges two = ScanRow(hidpi, 2 * row, background, glyphLuma);
    // Both scales may show at most one in-between pixel in a row, so neither has a smeared edge.
    EXPECT_LE(one.longestBlur, 1);
    EXPECT_LE(two.longestBlur, 1);
    EXPECT_GT(one.glyphPixels, 0);
    // The allowance of 2 leaves room for a few edge pixels rounding differently at the higher
    // scale.
    EXPECT_NEAR(two.glyphPixels, 2 * one.glyphPixels, 2);
  }
}

TEST(Skin, TrackBarsShowThePlayedPartAndTheThumb) {
  const QColor bar(0x1a, 0x1c, 0x20);
  for (const QString& element : kTracks) {
    SCOPED_TRACE(element.toStdString());
    const QRectF rect(QPointF(0, 0), NaturalSize(element));
    // The scan row passes through the vertical centre: row 6 of htrackbar and row 10 of
    // voltrackbar.
    const int y = static_cast<int>(rect.center().y());
    for (const double fraction : {0.0, 0.3, 0.75, 1.0}) {
      QImage image(rect.size().toSize(), QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      QPainter p(&image);
      ASSERT_TRUE(skin::PaintTrackBar(p, rect, element, fraction));
      p.end();
      const QRectF thumb = skin::TrackThumb(element, rect, fraction);
      // The thumb's centre runs proportionally between its two end places.
      const double from = rect.left() + thumb.width() / 2, to = rect.right() - thumb.width() / 2;
      EXPECT_NEAR(thumb.center().x(), from + fraction * (to - from), 1e-9);
      EXPECT_LE(thumb.height(), rect.height());
      // Played groove left of the thumb in the accent colour, the rest of it not; the thumb light.
      const int thumbLeft = static_cast<int>(thumb.left()) - 2;
      const int thumbRight = static_cast<int>(std::ceil(thumb.right())) + 2;
      // This is skipped when the thumb is near the left end, where no played groove lies before
      // it.
      if (thumbLeft > 3) {
        EXPECT_TRUE(Bluish(image.pixelColor(thumbLeft - 1, y)));
      }
      // Likewise skipped near the right end, where no unplayed groove remains.
      if (thumbRight < image.width() - 3) {
        EXPECT_FALSE(Bluish(image.pixelColor(thumbRight + 1, y)));
        // The unplayed groove must still stand out from the bar, at more than 15 luma levels
        // brighter.
        EXPECT_GT(qGray(image.pixel(thumbRight + 1, y)), qGray(bar.rgb()) + 15);  // the groove
      }
      // The middle of the thumb must be light, above luma 200.
      EXPECT_GT(qGray(image.pixel(static_cast<int>(thumb.center().x()), y)), 200);
      // Above the groove the panel beneath shows through (the bar's top edge line).
      EXPECT_EQ(image.pixelColor(image.width() / 2, 0).alpha(), 0);
    }
  }
}

// Mouse events straight to a widget, as the window system would deliver them.
void Send(QWidget& w, QEvent::Type type, int x, Qt::MouseButton button, Qt::MouseButtons held) {
  // The event's y is the widget's vertical middle, so callers choose only x. The global point is
  // mapped from the same local point.
  const QPointF local(x, w.height() / 2.0);
  QMouseEvent e(type, local, w.mapToGlobal(local), button, held, Qt::NoModifier);
  // sendEvent delivers synchronously, so each assertion right after a Send sees the widget's
  // updated state without running an event loop.
  QApplication::sendEvent(&w, &e);
}

TEST(SkinTrackBar, DragMovesThePositionWithThePointer) {
  struct TCase {
    const char* element;
    QSize size;
    int64_t max;
    int64_t start;
    int dx;
  };
  // The cases cover forward and backward drags and drags past either end. For voltrackbar, 40 of
  // 100 dragged by -100 pixels clamps to 0.
  const TCase cases[] = {{"htrackbar", {400, 12}, 1000, 250, 97},
                         {"htrackbar", {400, 12}, 1000, 900, -300},
                         {"htrackbar", {400, 12}, 100, 50, 1000},  // dragged past the end
                         {"voltrackbar", {60, 20}, 100, 40, 12},
                         {"voltrackbar", {60, 20}, 100, 40, -100}};
  for (const auto& [element, size, max, start, dx] : cases) {
    SCOPED_TRACE(std::string(element) + " dx " + std::to_string(dx));
    TSkinTrackBar bar(element);
    bar.resize(size);
    bar.SetMax(max);
    bar.SetPosition(start);
    int starts = 0;
    std::vector<std::pair<int, Qt::MouseButton>> releases;
    // The hooks count drag starts and record each release's x and button, so duplicates or missing
    // calls show up.
    bar.OnDragStart = [&] { ++starts; };
    bar.OnRelease = [&](int x, Qt::MouseButton b) { releases.emplace_back(x, b); };

    const QRect thumb = bar.ThumbRect();
    // Travel is how far the thumb's left edge can move. Position maps linearly onto it: with a
    // 16-wide thumb, travel is 384 and position 250 of 1000 puts the left edge near 96.
    const int travel = size.width() - thumb.width();
    // The thumb sits where the position says.
    EXPECT_NEAR(thumb.left(), static_cast<double>(travel) * start / max, 1.0);
    const int x0 = thumb.center().x();
    Send(bar, QEvent::MouseButtonPress, x0, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(bar.Dragging());
    Send(bar, QEvent::MouseMove, x0 + dx, Qt::NoButton, Qt::LeftButton);
    // Pointer travel is scaled by max/travel and clamped to [0, max]. In the third case, 50 of 100
    // dragged by 1000 pixels ends at 100.
    const double expected =
        std::clamp(static_cast<double>(start) + static_cast<double>(dx) * max / travel, 0.0,
                   static_cast<double>(max));
    // One pixel of pointer travel is the resolution of a drag.
    EXPECT_NEAR(static_cast<double>(bar.Position()), expected,
                static_cast<double>(max) / travel + 1);
    // The thumb's centre follows the pointer but stops half a thumb width from either end.
    EXPECT_NEAR(bar.ThumbRect().center().x(),
                std::clamp(x0 + dx, thumb.width() / 2, size.width() - thumb.width() / 2), 1.5);
    Send(bar, QEvent::MouseButtonRelease, x0 + dx, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(bar.Dragging());
    ASSERT_EQ(releases.size(), 1u);
    // The release reports the pointer's x, not where the thumb stopped.
    EXPECT_EQ(releases[0].first, x0 + dx);
    EXPECT_EQ(releases[0].second, Qt::LeftButton);
    // Neither the move nor the release may start a second drag.
    EXPECT_EQ(starts, 1);
  }
}

TEST(SkinTrackBar, PressOffTheThumbDoesNotDrag) {
  TSkinTrackBar bar("htrackbar");
  bar.resize(400, 12);
  bar.SetMax(1000);
  bar.SetPosition(500);
  int starts = 0;
  std::vector<int> releases;
  bar.OnDragStart = [&] { ++starts; };
  bar.OnRelease = [&](int x, Qt::MouseButton) { releases.push_back(x); };
  const QRect thumb = bar.ThumbRect();
  struct TPress {
    int x;
    Qt::MouseButton button;
  };
  // The presses land left and right of the thumb, near the bar's left end, and on the thumb with
  // the right button. None may start a drag or move the position.
  const TPress presses[] = {{thumb.left() - 20, Qt::LeftButton},
                            {thumb.right() + 20, Qt::LeftButton},
                            {3, Qt::LeftButton},
                            {thumb.center().x(), Qt::RightButton}};
  for (const auto& [x, button] : presses) {
    SCOPED_TRACE(x);
    Send(bar, QEvent::MouseButtonPress, x, button, button);
    EXPECT_FALSE(bar.Dragging());
    Send(bar, QEvent::MouseMove, x + 50, Qt::NoButton, button);
    EXPECT_EQ(bar.Position(), 500);
    Send(bar, QEvent::MouseButtonRelease, x + 50, button, Qt::NoButton);
    ASSERT_FALSE(releases.empty());
    EXPECT_EQ(releases.back(), x + 50);  // the owner still hears the release: a click seeks
  }
  // Not one of the four presses started a drag.
  EXPECT_EQ(starts, 0);
}

// Counts Paint events reaching the watched object. Returning false lets each one through, so
// painting itself is unaffected.
class TPaintCounter final : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

TEST(SkinButton, SwitchingTheElementRepaintsTheNewArtwork) {
  TSkinButton button("play");
  // The button's preferred size is the skin's size for its element.
  EXPECT_EQ(button.sizeHint(), skin::ButtonSize("play"));
  button.resize(button.sizeHint());
  TPaintCounter counter;
  button.installEventFilter(&counter);
  button.show();
  // The test waits first for exposure and then for a real paint, so that `before` captures painted
  // artwork.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&button, test::LimitMs(5000)));
  const auto painted = [&] {
    QApplication::processEvents();
    return counter.paints > 0;
  };
  ASSERT_TRUE(test::WaitFor(painted, test::WallClockLimit(std::chrono::milliseconds(5000))));
  const QImage before = button.grab().toImage();

  // Reset here so the wait below sees only the repaint caused by the element change.
  counter.paints = 0;
  button.SetSkinElement("pause");
  EXPECT_EQ(button.SkinElement(), "pause");
  // The element name is also readable as the Qt property "skinElement".
  EXPECT_EQ(button.property("skinElement").toString(), "pause");
  EXPECT_TRUE(test::WaitFor(painted, test::WallClockLimit(std::chrono::milliseconds(5000))));
  // Both grabs are converted to the format of the expected image before any pixels are compared.
  const QImage after = button.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  EXPECT_GT(CountDiffering(before.convertToFormat(QImage::Format_ARGB32_Premultiplied), after), 20);
  // What the widget shows is the skin's artwork for the new name.
  QImage expected(after.size(), QImage::Format_ARGB32_Premultiplied);
  expected.setDevicePixelRatio(after.devicePixelRatio());
  // The expected picture rebuilds the widget from its pieces: the palette's Window background,
  // then the pause artwork over the whole rect at the grab's pixel ratio.
  expected.fill(button.palette().color(QPalette::Window));
  {
    QPainter p(&expected);
    skin::Paint(p, QRectF(button.rect()), "pause");
  }
  EXPECT_LT(CountDiffering(expected, after), 5);

  counter.paints = 0;
  button.SetSkinElement("pause");  // the same name: nothing to repaint
  QApplication::processEvents();
  // No paint event arrived, since the name did not change.
  EXPECT_EQ(counter.paints, 0);
}

TEST(SkinStyle, BarLabelsMenusAndDialogsFollowTheSkin) {
  QWidget window;
  window.setStyleSheet(skin::StyleSheet());
  window.resize(300, 12);
  // The first label gets the style only through its place under the window's sheet. The second
  // gets it through its object name and its own copy of the sheet. Both must pass the same checks.
  TSkinPanel row("trackbarpanel", &window);
  row.resize(300, 12);
  QLabel time("0:00:00", &row);
  QLabel named("0:00:00");
  named.setObjectName("TimeAll");
  named.setStyleSheet(skin::StyleSheet());
  for (QLabel* label : {&time, &named}) {
    label->ensurePolished();
    const QColor text = label->palette().color(QPalette::WindowText);
    // Light grey: bright, and without a tint.
    EXPECT_GT(text.lightness(), 130);
    EXPECT_LT(text.lightness(), 230);
    // The channel spread must stay under 24. For example (200, 200, 210) has a spread of 10 and
    // passes.
    EXPECT_LT(std::max({text.red(), text.green(), text.blue()}) -
                  std::min({text.red(), text.green(), text.blue()}),
              24);
    // Tabular digits: the running time does not jitter as it counts.
    const QFontMetrics metrics(label->font());
    // Each digit 1 through 9 must be as wide as 0.
    for (char d = '1'; d <= '9'; ++d)
      EXPECT_EQ(metrics.horizontalAdvance(QChar(d)), metrics.horizontalAdvance(QChar('0'))) << d;
    // It fits the bar's 12-pixel row.
    EXPECT_LE(metrics.height(), 13);
  }

  // The menu and a message box are dark, with light text.
  QMenu menu;
  menu.setStyleSheet(skin::StyleSheet());
  menu.addAction("Открыть файл");
  menu.addAction("Закрыть")->setEnabled(false);
  menu.ensurePolished();
  menu.adjustSize();
  const QImage menuImage = menu.grab().toImage();
  // The sample is taken 3 pixels above the bottom edge at mid-width, in the menu's own background,
  // and must be darker than luma 60.
  EXPECT_LT(qGray(menuImage.pixel(menuImage.width() / 2, menuImage.height() - 3)), 60);
  QMessageBox box(QMessageBox::Warning, "Ошибка", "text", QMessageBox::Ok);
  box.setStyleSheet(skin::StyleSheet());
  box.ensurePolished();
  box.adjustSize();
  const QImage boxImage = box.grab().toImage();
  // Near the top-left corner of the box: its background must be dark too.
  EXPECT_LT(qGray(boxImage.pixel(2, 2)), 60);
  auto* ok = box.findChild<QPushButton*>();
  ASSERT_NE(ok, nullptr);
  ok->ensurePolished();
  const QImage okImage = ok->grab().toImage();
  // Sampled near the OK button's top middle, which must stay below luma 90.
  EXPECT_LT(qGray(okImage.pixel(okImage.width() / 2, 3)), 90);
}

// ---- the contact sheet ------------------------------------------------------------------------

// The control bar as the main window lays it out, built from the skinned controls themselves.
std::unique_ptr<QWidget> MockBar(int width) {
  // The bar is 55 high: a 12-pixel track row above a 43-pixel bottom row. Children belong to their
  // parent widgets, so the returned panel keeps the whole tree alive.
  auto bar = std::make_unique<TSkinPanel>("panel");
  bar->setStyleSheet(skin::StyleSheet());
  bar->resize(width, 55);
  auto* top = new TSkinPanel("trackbarpanel", bar.get());
  top->setGeometry(0, 0, width, 12);
  auto* pos = new QLabel("0:12:47", top);
  pos->setObjectName("TimePos");
  pos->setGeometry(2, 0, 50, 12);
  pos->setAlignment(Qt::AlignCenter);
  auto* progress = new TSkinTrackBar("htrackbar", top);
  // The progress bar fills the space between the two 50-pixel time labels.
  progress->setGeometry(50, 0, width - 100, 12);
  progress->SetMax(1000);
  progress->SetPosition(340);
  auto* all = new QLabel("1:42:05", top);
  all->setObjectName("TimeAll");
  all->setGeometry(width - 50, 0, 50, 12);
  all->setAlignment(Qt::AlignCenter);
  auto* bottom = new TSkinPanel("Bottom", bar.get());
  bottom->setGeometry(0, 12, width, 43);
  int x = 8;
  // Each button gets its preferred size and is centred vertically in the 43-pixel row. Its width
  // is returned so the caller can advance x.
  const auto place = [](QWidget* parent, const QString& element, int left) {
    auto* b = new TSkinButton(element, parent);
    const QSize s = b->sizeHint();
    b->setGeometry(left, (43 - s.height()) / 2, s.width(), s.height());
    return s.width();
  };
  for (const char* e : {"openFile", "hqOn", "highVol", "toTv"}) x += place(bottom, e, x) + 2;
  auto* centre = new TSkinPanel("Bottom", bottom);
  // The centre group is 264 wide and centred in the bar: for width 885 its left edge is at 310.
  centre->setGeometry((width - 264) / 2, 0, 264, 43);
  x = 4;
  for (const char* e : {"brightness", "equalizer", "prev", "pause", "next", "repeatOn", "shuffle"})
    x += place(centre, e, x) + 4;
  // The right side is laid out from right to left. For width 885, fullScrn goes at 845, the volume
  // bar at 779 and the volume button at 745.
  int right = width - 8 - 32;
  place(bottom, "fullScrn", right);
  right -= 60 + 6;
  auto* volume = new TSkinTrackBar("voltrackbar", bottom);
  volume->setGeometry(right, 12, 60, 20);
  volume->SetPosition(70);
  right -= 32 + 2;
  place(bottom, "volume", right);
  return bar;
}

int WriteSheet(const QString& path) {
  const QColor bar(0x1a, 0x1c, 0x20);
  const QStringList elements = kButtons + kTracks + kPanels;
  const int cell = 44, labelWidth = 90, columns = 4;
  const int rows = static_cast<int>(elements.size());
  // Each state column spans three cells: the scale-1 image, the scale-2 image, and room for its
  // extra width. That gives 90 + 4*132 = 618.
  const int gridWidth = labelWidth + columns * cell * 3;  // each state at scale 1 and 2
  const int barWidth = 885;
  // The width is doubled so the scale-2 bar (1770 pixels) fits, plus 20-pixel margins: 1810 in
  // all.
  const int width = std::max(gridWidth, barWidth) * 2 + 40;
  // From the top: margin, bar at scale 1, gap, bar at scale 2, gap, then 92 pixels per element
  // row, and finally room for the menu and the box. With 26 elements this comes to 2977.
  const int height = 20 + 55 + 20 + 110 + 20 + rows * (cell * 2 + 4) + 40 + 320;
  QImage sheet(width, height, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(QColor(0x0b, 0x0c, 0x0e));
  QPainter p(&sheet);
  p.setPen(QColor(0x90, 0x96, 0xa0));

  // The bar at scale 1, then at scale 2.
  auto mock = MockBar(barWidth);
  for (const double dpr : {1.0, 2.0}) {
    QImage shot((QSizeF(barWidth, 55) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    shot.setDevicePixelRatio(dpr);
    shot.fill(Qt::black);
    mock->render(&shot);
    // Dropping the pixel ratio makes drawImage copy device pixels one to one, so the scale-2 shot
    // appears twice as large.
    shot.setDevicePixelRatio(1);  // shown pixel for pixel
    // Scale 1 goes at y 20, and scale 2 at 95 = 20 + 55 + 20.
    p.drawImage(QPointF(20, dpr == 1 ? 20 : 95), shot);
  }
  // The grid starts below the scale-2 bar and a 20-pixel gap. State names go in the 16 pixels
  // above it.
  int y = 95 + 110 + 20;
  const char* stateNames[] = {"normal", "hover", "pressed", "disabled"};
  for (int s = 0; s < columns; ++s)
    p.drawText(QRect(20 + labelWidth + s * cell * 3, y - 16, cell * 3, 14), Qt::AlignLeft,
               stateNames[s]);
  for (const QString& element : elements) {
    p.drawText(QRect(20, y, labelWidth, cell * 2), Qt::AlignVCenter | Qt::AlignLeft, element);
    for (int s = 0; s < columns; ++s) {
      const int x0 = 20 + labelWidth + s * cell * 3;
      for (const double dpr : {1.0, 2.0}) {
        QSizeF size = NaturalSize(element);
        // Artwork is capped to fit its cell, at most 40x40 logical at scale 1 and 42x40 at scale
        // 2. Tracks and panels are cut to 38 wide so their long shapes fit.
        size = size.boundedTo(QSizeF(dpr == 1 ? cell - 4 : cell - 2, cell - 4));
        if (kTracks.contains(element) || kPanels.contains(element)) size.setWidth(cell - 6);
        QImage image((size * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(bar);
        QPainter ip(&image);
        // Track bars are drawn 60% played, in the column's state.
        if (kTracks.contains(element))
          skin::PaintTrackBar(ip, QRectF(QPointF(0, 0), size), element, 0.6, kStates[s]);
        else
          skin::Paint(ip, QRectF(QPointF(0, 0), size), element, kStates[s]);
        ip.end();
        image.setDevicePixelRatio(1);  // shown pixel for pixel
        // The scale-1 image sits at the column start, and the scale-2 image one cell to its right.
        p.drawImage(QPointF(dpr == 1 ? x0 : x0 + cell, y + 2), image);
      }
    }
    // Each row is two cells tall, since the scale-2 images are up to 80 pixels high, plus a
    // 4-pixel gap.
    y += cell * 2 + 4;
  }

  // The context menu and the error box under the style sheet.
  QMenu menu;
  menu.setStyleSheet(skin::StyleSheet());
  menu.addAction("Открыть файл");
  menu.addAction("Поверх всех окон")->setCheckable(true);
  menu.actions().back()->setChecked(true);
  menu.addMenu("Пропорции изображения");
  menu.addSeparator();
  menu.addAction("Закрыть")->setEnabled(false);
  menu.ensurePolished();
  menu.adjustSize();
  // The first action is made active so the sheet also shows the highlighted-item style.
  menu.setActiveAction(menu.actions().front());
  p.drawImage(QPointF(20, y + 20), menu.grab().toImage());
  QMessageBox box(QMessageBox::Warning, "Ошибка", "Не удалось открыть файл", QMessageBox::Ok);
  box.setStyleSheet(skin::StyleSheet());
  box.adjustSize();
  p.drawImage(QPointF(320, y + 20), box.grab().toImage());
  p.end();
  // The exit status is 0 when the sheet was saved, 1 otherwise.
  return sheet.save(path) ? 0 : 1;
}

}  // namespace
}  // namespace tessaro

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The skin palette is set before any widget exists, so the tests and the sheet both use it. The
  // button test's expected background reads its Window colour.
  QApplication::setPalette(tessaro::skin::Palette());
  // A "--sheet=" argument anywhere replaces the test run. The path is whatever follows its 8
  // characters.
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--sheet=", 8) == 0)
      return tessaro::WriteSheet(QString::fromLocal8Bit(argv[i] + 8));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

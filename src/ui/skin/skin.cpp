#include "ui/skin/skin.h"

#include <QColor>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QSize>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>

namespace tessaro::skin {

namespace {

// One calm palette for everything the skin draws.
const QColor kBar(0x1a, 0x1c, 0x20);       // the control bar
const QColor kHairline(0x2c, 0x2f, 0x36);  // its top edge against the picture
const QColor kGlyph(0xc8, 0xcd, 0xd5);     // glyphs at rest
const QColor kGlyphHover(0xff, 0xff, 0xff);
const QColor kGlyphPressed(0xa9, 0xaf, 0xb8);
const QColor kGlyphDisabled(0x52, 0x57, 0x5f);
const QColor kAccent(0x4c, 0xa2, 0xf5);  // "on" states and the played part of track bars
const QColor kAccentHover(0x7a, 0xbb, 0xff);
const QColor kAccentPressed(0x3a, 0x86, 0xd2);
const QColor kAccentDisabled(0x2e, 0x4f, 0x70);
const QColor kGroove(0x3a, 0x3e, 0x46);
const QColor kThumb(0xec, 0xef, 0xf3);
const QColor kDisc(0xe4, 0xe7, 0xec);  // the play button's disc
const QColor kDiscHover(0xff, 0xff, 0xff);
const QColor kDiscPressed(0xbc, 0xc1, 0xc9);
const QColor kDiscDisabled(0x44, 0x48, 0x4f);

enum class TKind { Panel, Track, Button };

struct TElement {
  TKind kind = TKind::Button;
  QString art;        // the SVG under :/skin/ that holds the glyph
  bool on = false;    // the "on" state of a toggle: the accent colour and a dot
  bool disc = false;  // drawn dark on a light disc, the bar's main control
};

const QHash<QString, TElement>& Elements() {
  static const QHash<QString, TElement> kElements = [] {
    QHash<QString, TElement> t;
    for (const char* panel : {"panel", "trackbarpanel", "Bottom"})
      t.insert(panel, {TKind::Panel, {}});
    for (const char* track : {"htrackbar", "voltrackbar"}) t.insert(track, {TKind::Track, {}});
    for (const char* button : {"openFile", "brightness", "equalizer", "prev", "next", "volume",
                               "volumeOff", "fullScrn", "minimize"})
      t.insert(button, {TKind::Button, button});
    for (const char* toggle : {"hq", "highVol", "toTv", "repeat", "shuffle"}) {
      t.insert(toggle, {TKind::Button, toggle});
      t.insert(QString(toggle) + "On", {TKind::Button, toggle, true});
    }
    for (const char* main : {"play", "pause"}) t.insert(main, {TKind::Button, main, false, true});
    return t;
  }();
  return kElements;
}

std::optional<TElement> Find(const QString& name) {
  const auto& elements = Elements();
  const auto it = elements.find(name);
  if (it == elements.end()) return std::nullopt;
  return *it;
}

// The glyphs are drawn in "currentColor"; one renderer per glyph and colour is parsed once and
// kept. Paint may run on any thread that paints into an image, hence the lock.
QSvgRenderer* Glyph(const QString& art, const QColor& colour) {
  static std::mutex mutex;
  static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
  const QString key = art + colour.name();
  const std::lock_guard lock(mutex);
  auto& renderer = cache[key];
  if (!renderer) {
    QFile file(":/skin/" + art + ".svg");
    QByteArray svg;
    if (file.open(QIODevice::ReadOnly)) svg = file.readAll();
    svg.replace("currentColor", colour.name().toLatin1());
    renderer = std::make_shared<QSvgRenderer>(svg);
  }
  return renderer->isValid() ? renderer.get() : nullptr;
}

QColor GlyphColour(const TElement& e, TElementState state) {
  if (e.disc) return state == TElementState::Disabled ? kBar.lighter(130) : kBar;
  switch (state) {
    case TElementState::Hover:
      return e.on ? kAccentHover : kGlyphHover;
    case TElementState::Pressed:
      return e.on ? kAccentPressed : kGlyphPressed;
    case TElementState::Disabled:
      return e.on ? kAccentDisabled : kGlyphDisabled;
    case TElementState::Normal:
      break;
  }
  return e.on ? kAccent : kGlyph;
}

QColor DiscColour(TElementState state) {
  switch (state) {
    case TElementState::Hover:
      return kDiscHover;
    case TElementState::Pressed:
      return kDiscPressed;
    case TElementState::Disabled:
      return kDiscDisabled;
    case TElementState::Normal:
      break;
  }
  return kDisc;
}

void PaintPanel(QPainter& p, const QRectF& r, const QString& name) {
  p.fillRect(r, kBar);
  // The bar's top edge: "panel" is the whole bar, "trackbarpanel" its top row.
  if (name != "Bottom") p.fillRect(QRectF(r.left(), r.top(), r.width(), 1), kHairline);
}

void PaintButton(QPainter& p, const QRectF& r, const TElement& e, TElementState state) {
  const double side = std::min(r.width(), r.height());
  if (side <= 0) return;
  const QPointF centre = r.center();
  p.setPen(Qt::NoPen);
  if (e.disc) {
    p.setBrush(DiscColour(state));
    p.drawEllipse(centre, side / 2 - 1, side / 2 - 1);
  } else if (state == TElementState::Hover || state == TElementState::Pressed) {
    p.setBrush(QColor(255, 255, 255, state == TElementState::Pressed ? 34 : 20));
    p.drawEllipse(centre, side / 2 - 1, side / 2 - 1);
  }
  // The artwork is drawn on a 24-unit grid with 2-unit strokes on whole units; a glyph box of a
  // whole number of pixels at a whole-pixel offset keeps straight edges on pixel boundaries.
  const double glyph = std::round(side * (e.disc ? 2.0 / 3.0 : 0.75));
  const QRectF box(std::round(centre.x() - glyph / 2), std::round(centre.y() - glyph / 2), glyph,
                   glyph);
  if (QSvgRenderer* renderer = Glyph(e.art, GlyphColour(e, state))) renderer->render(&p, box);
  if (e.on) {  // a dot below the glyph, so the state does not rest on colour alone
    const double dot = std::max(1.0, side / 20);
    p.setBrush(GlyphColour(e, state));
    p.drawEllipse(QPointF(centre.x(), box.bottom() + (r.bottom() - box.bottom()) / 2 - 0.5), dot,
                  dot);
  }
}

struct TTrackLook {
  double groove;  // height of the groove
  double thumb;   // drawn diameter of the thumb at rest; it grows to the full side under the mouse
  double side;    // the thumb's square for hit-testing, at most the bar's height
};

// Both bars share one look: the seek bar runs the width of its 12-pixel row, the volume gauge
// is a short one beside the volume button.
constexpr TTrackLook kTrackLook{4, 10, 12};

}  // namespace

bool Has(const QString& element) {
  return Elements().contains(element);
}

QSize ButtonSize(const QString& element) {
  const auto e = Find(element);
  if (!e || e->kind != TKind::Button) return {};
  return e->disc ? QSize(36, 36) : QSize(32, 32);
}

QRectF TrackThumb(const QString& element, const QRectF& rect, double fraction) {
  const auto e = Find(element);
  if (!e || e->kind != TKind::Track) return {};
  const double side = std::max(0.0, std::min(kTrackLook.side, rect.height()));
  const double travel = std::max(0.0, rect.width() - side);
  const double left = rect.left() + travel * std::clamp(fraction, 0.0, 1.0);
  return {left, rect.center().y() - side / 2, side, side};
}

bool PaintTrackBar(QPainter& p, const QRectF& r, const QString& element, double fraction,
                   TElementState state) {
  const auto e = Find(element);
  if (!e || e->kind != TKind::Track) return false;
  const TTrackLook& look = kTrackLook;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // No background: the bar lies on a skinned panel, whose edge line shows through.
  const QRectF thumb = TrackThumb(element, r, fraction);
  const double radius = look.groove / 2;
  const QRectF groove(r.left(), std::round(r.center().y() - radius), r.width(), look.groove);
  p.setPen(Qt::NoPen);
  p.setBrush(kGroove);
  p.drawRoundedRect(groove, radius, radius);
  const bool disabled = state == TElementState::Disabled;
  const bool active = state == TElementState::Hover || state == TElementState::Pressed;
  QRectF played = groove;
  played.setRight(thumb.center().x());
  if (played.width() > 0) {
    p.setBrush(disabled ? kGlyphDisabled : active ? kAccentHover : kAccent);
    p.drawRoundedRect(played, radius, radius);
  }
  if (!disabled && thumb.width() > 0) {
    const double d = active ? thumb.width() : std::min(look.thumb, thumb.width());
    p.setBrush(state == TElementState::Pressed ? kGlyphHover : kThumb);
    p.drawEllipse(thumb.center(), d / 2, d / 2);
  }
  p.restore();
  return true;
}

bool Paint(QPainter& p, const QRectF& r, const QString& element, TElementState state) {
  const auto e = Find(element);
  if (!e) return false;
  if (e->kind == TKind::Track) return PaintTrackBar(p, r, element, 0, state);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (e->kind == TKind::Panel)
    PaintPanel(p, r, element);
  else
    PaintButton(p, r, *e, state);
  p.restore();
  return true;
}

QPalette Palette() {
  QPalette pal;
  const QColor window(0x20, 0x22, 0x27);
  const QColor base(0x17, 0x19, 0x1c);
  const QColor text(0xdd, 0xe1, 0xe7);
  const QColor button(0x2c, 0x30, 0x37);
  pal.setColor(QPalette::Window, window);
  pal.setColor(QPalette::WindowText, text);
  pal.setColor(QPalette::Base, base);
  pal.setColor(QPalette::AlternateBase, window);
  pal.setColor(QPalette::Text, text);
  pal.setColor(QPalette::Button, button);
  pal.setColor(QPalette::ButtonText, text);
  pal.setColor(QPalette::BrightText, Qt::white);
  pal.setColor(QPalette::Highlight, kAccent.darker(150));
  pal.setColor(QPalette::HighlightedText, Qt::white);
  pal.setColor(QPalette::ToolTipBase, QColor(0x26, 0x29, 0x2f));
  pal.setColor(QPalette::ToolTipText, text);
  pal.setColor(QPalette::PlaceholderText, kGlyphDisabled);
  pal.setColor(QPalette::Link, kAccent);
  pal.setColor(QPalette::Light, button.lighter(140));
  pal.setColor(QPalette::Midlight, button.lighter(120));
  pal.setColor(QPalette::Mid, button.darker(120));
  pal.setColor(QPalette::Dark, base);
  pal.setColor(QPalette::Shadow, Qt::black);
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    pal.setColor(QPalette::Disabled, role, kGlyphDisabled);
  return pal;
}

QString StyleSheet() {
  // The time labels sit in the bar's 12-pixel top row; a skinned panel names its element in the
  // "skinElement" property, so any label placed in that row takes the same look.
  return QStringLiteral(R"(
QWidget[skinElement="trackbarpanel"] QLabel, QLabel#TimePos, QLabel#TimeAll {
  color: #9ea5af; background: transparent; font-size: 10px; padding: 0px; margin: 0px;
}
QToolTip {
  color: #e6e9ee; background-color: #26292f; border: 1px solid #3a3e46; padding: 3px 6px;
}
QMenu {
  color: #dde1e7; background-color: #202227; border: 1px solid #33363d; padding: 4px 0px;
}
QMenu::item { padding: 5px 28px 5px 28px; background: transparent; }
QMenu::item:selected { color: #ffffff; background-color: #2f5f8f; }
QMenu::item:disabled { color: #5d626a; }
QMenu::separator { height: 1px; background: #33363d; margin: 4px 10px; }
QMenu::indicator { width: 14px; height: 14px; left: 8px; }
QMenu::right-arrow { width: 8px; height: 8px; right: 8px; }
QDialog, QMessageBox { background-color: #202227; }
QDialog QLabel, QMessageBox QLabel, QDialog QCheckBox, QDialog QRadioButton, QDialog QGroupBox {
  color: #dde1e7;
}
QDialog QPushButton, QMessageBox QPushButton {
  color: #e6e9ee; background-color: #2c3037; border: 1px solid #3d424b; border-radius: 4px;
  padding: 5px 16px; min-width: 64px;
}
QDialog QPushButton:hover, QMessageBox QPushButton:hover { background-color: #353a42; }
QDialog QPushButton:pressed, QMessageBox QPushButton:pressed { background-color: #24272c; }
QDialog QPushButton:default, QMessageBox QPushButton:default,
QDialog QPushButton:focus, QMessageBox QPushButton:focus { border-color: #4ca2f5; }
QDialog QPushButton:disabled, QMessageBox QPushButton:disabled {
  color: #5d626a; border-color: #30343a;
}
)");
}

void PaintMark(QPainter& painter, const QPointF& origin, qreal tile, qreal gap,
               const QColor& hole) {
  const QColor tiles[4] = {QColor(0x4f, 0xa3, 0xff), QColor(0x3d, 0xc1, 0xb0),
                           QColor(0x6b, 0x8c, 0xff), QColor(0x2f, 0x7f, 0xd0)};
  painter.save();
  painter.setPen(Qt::NoPen);
  for (int i = 0; i < 4; ++i) {
    const int col = i % 2, row = i / 2;
    painter.setBrush(tiles[i]);
    painter.drawRoundedRect(
        QRectF(origin.x() + col * (tile + gap), origin.y() + row * (tile + gap), tile, tile),
        tile / 5, tile / 5);
  }
  QPainterPath play;
  const QPointF c(origin.x() + tile + gap / 2, origin.y() + tile + gap / 2);
  play.moveTo(c + QPointF(-0.35 * tile, -0.46 * tile));
  play.lineTo(c + QPointF(0.5 * tile, 0));
  play.lineTo(c + QPointF(-0.35 * tile, 0.46 * tile));
  play.closeSubpath();
  painter.setBrush(hole);
  painter.drawPath(play);
  painter.restore();
}

}  // namespace tessaro::skin

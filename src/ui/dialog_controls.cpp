/*
 * Provides shared pieces for dialogs: a painted track bar, the dialogs' style sheet, and a helper
 * that centres a window. The track bar keeps its position clamped to its range and repaints when
 * the position changes. It never moves itself on mouse input; presses and moves go to the OnPress
 * and OnMove callbacks, so moving the thumb is left to whoever sets them.
 */
#include "ui/dialog_controls.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <algorithm>

#include "ui/skin/skin.h"

namespace tessaro {

namespace {
const QColor kGroove(0x0e, 0x10, 0x13);
const QColor kGrooveEdge(0x33, 0x38, 0x40);
const QColor kAccent(0x4f, 0xa3, 0xff);
const QColor kThumb(0xd8, 0xdc, 0xe2);
const QColor kTick(0x5a, 0x61, 0x6b);
// This is the thumb's length along the bar; its centre is kept half this length from either end.
constexpr qreal kThumbLength = 10;
constexpr qreal kGrooveWidth = 4;
}  // namespace

TDialogTrackBar::TDialogTrackBar(Qt::Orientation orientation, const QString& skinElement,
                                 int tag, QWidget* parent)
    : QWidget(parent), orientation_(orientation), element_(skinElement), tag_(tag) {
  setProperty("trackbar", true);  // the windows' style sheet keeps it transparent
  setCursor(Qt::PointingHandCursor);
}

void TDialogTrackBar::SetRange(int min, int max) {
  min_ = min;
  // A max below min is raised to min, and the current position is clamped again into the new
  // range.
  max_ = std::max(min, max);
  SetPosition(position_);
}

int TDialogTrackBar::SetPosition(int v) {
  // The clamped value is returned, so a caller sees where an out-of-range value ended up.
  v = std::clamp(v, min_, max_);
  if (v != position_) {
    position_ = v;
    update();
  }
  return position_;
}

QSize TDialogTrackBar::sizeHint() const {
  return orientation_ == Qt::Vertical ? QSize(22, 150) : QSize(200, 22);
}

void TDialogTrackBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A skin that has artwork for the bar draws the groove; the thumb is always ours.
  const bool skinned = skin::Has(element_) && skin::Paint(p, rect(), element_);
  const bool vertical = orientation_ == Qt::Vertical;
  const qreal length = vertical ? height() : width();
  // span is at least 1, so a range with a single value does not divide by zero.
  const qreal span = std::max(1, max_ - min_);
  // The thumb's centre stays inside the bar; position 0 of the axis is the bar's minimum, except
  // that a vertical bar has its maximum at the top.
  auto at = [&](int v) {
    // Example: on a 200-pixel horizontal bar with range 0..100, position 25 gives t 0.25 and
    // usable 190, so the centre is at 5 + 47.5 = 52.5; on a vertical bar the same value sits 5 +
    // 142.5 = 147.5 from the top.
    const qreal t = (v - min_) / span;
    const qreal usable = length - kThumbLength;
    return kThumbLength / 2 + (vertical ? (1 - t) : t) * usable;
  };
  const qreal cross = (vertical ? width() : height()) / 2.0;
  auto rectAlong = [&](qreal a, qreal b, qreal thickness) {
    const qreal lo = std::min(a, b), hi = std::max(a, b);
    return vertical ? QRectF(cross - thickness / 2, lo, thickness, hi - lo)
                    : QRectF(lo, cross - thickness / 2, hi - lo, thickness);
  };
  if (!skinned) {
    p.setPen(QPen(kGrooveEdge, 1));
    p.setBrush(kGroove);
    p.drawRoundedRect(rectAlong(kThumbLength / 2, length - kThumbLength / 2, kGrooveWidth + 2), 3,
                      3);
  }
  // The neutral mark, and the way from it to the thumb in the accent colour.
  const qreal n = at(neutral_), v = at(position_);
  p.setPen(Qt::NoPen);
  p.setBrush(kTick);
  p.drawRect(rectAlong(n - 0.5, n + 0.5, kGrooveWidth + 8));
  QColor fill = kAccent;
  if (!isEnabled()) fill = kTick;
  p.setBrush(fill);
  p.drawRoundedRect(rectAlong(n, v, kGrooveWidth), 2, 2);
  // The thumb.
  const qreal thick = (vertical ? width() : height()) - 6;
  const QRectF thumb = vertical
                           ? QRectF(cross - thick / 2, v - kThumbLength / 2, thick, kThumbLength)
                           : QRectF(v - kThumbLength / 2, cross - thick / 2, kThumbLength, thick);
  p.setPen(QPen(QColor(0, 0, 0, 120), 1));
  p.setBrush(isEnabled() ? kThumb : kTick);
  p.drawRoundedRect(thumb, 3, 3);
}

void TDialogTrackBar::mousePressEvent(QMouseEvent* e) {
  // Only the left button reaches OnPress; moves pass along the held buttons, so the callback can
  // tell when a drag is under way.
  if (e->button() == Qt::LeftButton && OnPress) OnPress(*this, e->position().toPoint());
}

void TDialogTrackBar::mouseMoveEvent(QMouseEvent* e) {
  if (OnMove) OnMove(*this, e->position().toPoint(), e->buttons());
}

QString DialogStyleSheet() {
  return QStringLiteral(R"(
QWidget#dialogRoot { background: #1c1e22; }
QLabel, QCheckBox, QWidget[trackbar="true"], QFrame#grp_leveler { background: transparent; }
QLabel { color: #c9ced6; }
QLabel[band="true"] { color: #8a929e; font-size: 10px; }
QCheckBox { color: #d8dce2; spacing: 7px; }
QCheckBox::indicator { width: 12px; height: 12px; border: 1px solid #4a515b; border-radius: 3px;
  background: #0e1013; }
QCheckBox::indicator:hover { border-color: #4fa3ff; }
QCheckBox::indicator:checked { background: #4fa3ff; border: 3px solid #0e1013;
  outline: 1px solid #4fa3ff; }
QPushButton { color: #d8dce2; background: #2a2e35; border: 1px solid #3a3f47;
  border-radius: 4px; padding: 3px 10px; min-height: 18px; }
QPushButton[compact="true"] { padding: 3px 4px; }
QPushButton:hover { background: #333843; border-color: #4fa3ff; }
QPushButton:pressed { background: #24405f; }
QPushButton:default { border-color: #4f7fb8; }
QToolButton { color: #8a929e; background: transparent; border: none; padding: 2px; }
QToolButton:hover { color: #d8dce2; }
QFrame#bottomBar { background: #16181b; border-top: 1px solid #2a2e35; }
QGroupBox { color: #c9ced6; border: 1px solid #2f343b; border-radius: 4px; margin-top: 8px;
  padding-top: 6px; }
QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 2px; }
)");
}

void CentreOn(QWidget* window, const QWidget* owner) {
  QRect area;
  // A visible owner is centred on using its frame. Otherwise the primary screen's available area
  // is used, and with no screen the window stays where it is.
  if (owner && owner->isVisible()) {
    area = owner->frameGeometry();
  } else if (const QScreen* s = QGuiApplication::primaryScreen()) {
    area = s->availableGeometry();
  } else {
    return;
  }
  // The window's frame size is used, so the title bar and borders are included in the centring.
  const QSize frame = window->frameGeometry().size();
  window->move(area.left() + (area.width() - frame.width()) / 2,
               area.top() + (area.height() - frame.height()) / 2);
}

}  // namespace tessaro

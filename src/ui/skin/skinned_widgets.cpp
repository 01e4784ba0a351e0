/*
 * Qt widgets that draw themselves through the skin functions, chosen by element name: buttons,
 * panels and track bars. Each keeps its element name and mirrors it in the "skinElement" property,
 * so the style sheet can select by it, and repaints when the name changes. Buttons and the track
 * bar pick a paint state from being enabled, pressed or dragged, and hovered. The track bar keeps
 * a position clamped into 0 ... max and places its thumb with skin::TrackThumb. During a left drag
 * on the thumb it turns pointer x back into a position, and it reports every press, move and
 * release to the owner's callbacks.
 */
#include "ui/skin/skinned_widgets.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ui/skin/skin.h"

namespace tessaro {

namespace {

// Disabled outranks pressed, which outranks hover, so a disabled control held down still paints as
// disabled.
skin::TElementState StateOf(const QWidget& w, bool hover, bool down) {
  if (!w.isEnabled()) return skin::TElementState::Disabled;
  if (down) return skin::TElementState::Pressed;
  return hover ? skin::TElementState::Hover : skin::TElementState::Normal;
}

// The element's name as a property, so the style sheet can select by it.
void Expose(QWidget& w, const QString& element) {
  w.setProperty("skinElement", element);
}

}  // namespace

TSkinButton::TSkinButton(const QString& element, QWidget* parent)
    : QAbstractButton(parent), element_(element) {
  Expose(*this, element_);
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
}

void TSkinButton::SetSkinElement(const QString& name) {
  if (name == element_) return;
  element_ = name;
  Expose(*this, element_);
  update();
}

QSize TSkinButton::sizeHint() const {
  // An empty QSize for names that are not button elements, so the layout gets no natural size from
  // the skin.
  return skin::ButtonSize(element_);
}

void TSkinButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  skin::Paint(p, rect(), element_, StateOf(*this, hover_, isDown()));
}

void TSkinButton::enterEvent(QEnterEvent* e) {
  hover_ = true;
  update();
  QAbstractButton::enterEvent(e);
}

void TSkinButton::leaveEvent(QEvent* e) {
  hover_ = false;
  update();
  QAbstractButton::leaveEvent(e);
}

TSkinPanel::TSkinPanel(const QString& element, QWidget* parent)
    : QWidget(parent), element_(element) {
  Expose(*this, element_);
}

void TSkinPanel::SetSkinElement(const QString& name) {
  if (name == element_) return;
  element_ = name;
  Expose(*this, element_);
  update();
}

void TSkinPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  skin::Paint(p, rect(), element_);
}

TSkinTrackBar::TSkinTrackBar(const QString& element, QWidget* parent)
    : QWidget(parent), element_(element) {
  Expose(*this, element_);
  setFocusPolicy(Qt::NoFocus);
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);  // repaint on entering and leaving: the bar brightens under the mouse
}

void TSkinTrackBar::SetSkinElement(const QString& name) {
  if (name == element_) return;
  element_ = name;
  Expose(*this, element_);
  update();
}

void TSkinTrackBar::SetMax(int64_t max) {
  max_ = std::max<int64_t>(0, max);
  // Re-clamps the current position into the new range: position 80 with a new max of 50 becomes
  // 50. The update is needed when the position is unchanged but its fraction has moved.
  SetPosition(position_);
  update();
}

void TSkinTrackBar::SetPosition(int64_t position) {
  position = std::clamp<int64_t>(position, 0, max_);
  if (position == position_) return;
  position_ = position;
  update();
}

double TSkinTrackBar::Fraction() const {
  // A max of 0 gives fraction 0 and avoids a division by zero; position 25 of 100 gives 0.25.
  return max_ > 0 ? static_cast<double>(position_) / static_cast<double>(max_) : 0.0;
}

QRect TSkinTrackBar::ThumbRect() const {
  return skin::TrackThumb(element_, QRectF(rect()), Fraction()).toRect();
}

int64_t TSkinTrackBar::PositionAt(int x) const {
  // The thumb's centre runs between its places at both ends of the range.
  const QRectF bounds(rect());
  // This inverts TrackThumb. On a 200-pixel-wide bar with a 12-pixel thumb, the centre runs from 6
  // to 194, so x = 100 maps to (100 - 6) / 188, about half of max.
  const double from = skin::TrackThumb(element_, bounds, 0.0).center().x();
  const double to = skin::TrackThumb(element_, bounds, 1.0).center().x();
  // A bar no wider than its thumb has no travel, so every x maps to 0.
  if (to <= from) return 0;
  const double at = std::clamp((x - from) / (to - from), 0.0, 1.0);
  return std::llround(at * static_cast<double>(max_));
}

void TSkinTrackBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  skin::PaintTrackBar(p, QRectF(rect()), element_, Fraction(),
                      StateOf(*this, underMouse(), dragging_));
}

void TSkinTrackBar::mousePressEvent(QMouseEvent* e) {
  const double x = e->position().x();
  const QRectF thumb = skin::TrackThumb(element_, QRectF(rect()), Fraction());
  // A little slack on both sides: the thumb is small and the bars are thin.
  if (e->button() == Qt::LeftButton && !thumb.isEmpty() && x >= thumb.left() - 2 &&
      x <= thumb.right() + 2) {
    dragging_ = true;
    // Keeps the grab point under the pointer: moves subtract this offset, so the thumb's centre
    // does not jump to the pointer.
    dragOffset_ = static_cast<int>(std::lround(x - thumb.center().x()));
    update();
    if (OnDragStart) OnDragStart();
  }
  // Accepted even when the press misses the thumb, so the press does not pass on to the parent
  // widget.
  e->accept();
}

void TSkinTrackBar::mouseMoveEvent(QMouseEvent* e) {
  const int x = static_cast<int>(e->position().x());
  // Only a drag moves the position; OnPointerMove is called whether or not a drag is running.
  if (dragging_) SetPosition(PositionAt(x - dragOffset_));
  if (OnPointerMove) OnPointerMove(x, e->buttons());
  e->accept();
}

void TSkinTrackBar::mouseReleaseEvent(QMouseEvent* e) {
  const int x = static_cast<int>(e->position().x());
  // Every button reaches OnRelease, but only the left one ends a drag.
  if (e->button() == Qt::LeftButton) dragging_ = false;
  if (OnRelease) OnRelease(x, e->button());
  update();
  e->accept();
}

}  // namespace tessaro

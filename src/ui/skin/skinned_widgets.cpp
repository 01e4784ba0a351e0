#include "ui/skin/skinned_widgets.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "ui/skin/skin.h"

namespace tessaro {

namespace {

skin::TElementState StateOf(const QWidget& w, bool hover, bool down) {
  if (!w.isEnabled()) return skin::TElementState::Disabled;
  if (down) return skin::TElementState::Pressed;
  return hover ? skin::TElementState::Hover : skin::TElementState::Normal;
}

}  // namespace

TSkinButton::TSkinButton(const QString& element, QWidget* parent)
    : QAbstractButton(parent), element_(element) {
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
}

void TSkinButton::SetSkinElement(const QString& name) {
  if (name == element_) return;
  element_ = name;
  update();
}

QSize TSkinButton::sizeHint() const { return skin::ButtonSize(element_); }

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
    : QWidget(parent), element_(element) {}

void TSkinPanel::SetSkinElement(const QString& name) {
  if (name == element_) return;
  element_ = name;
  update();
}

void TSkinPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  skin::Paint(p, rect(), element_);
}

TSkinTrackBar::TSkinTrackBar(const QString& element, QWidget* parent)
    : QWidget(parent), element_(element) {
  setFocusPolicy(Qt::NoFocus);
  setMouseTracking(true);
}

void TSkinTrackBar::SetSkinElement(const QString& name) {
  if (name == element_) return;
  element_ = name;
  update();
}

void TSkinTrackBar::SetMax(int64_t max) {
  max_ = std::max<int64_t>(0, max);
  SetPosition(position_);
  update();
}

void TSkinTrackBar::SetPosition(int64_t position) {
  position = std::clamp<int64_t>(position, 0, max_);
  if (position == position_) return;
  position_ = position;
  update();
}

QRect TSkinTrackBar::ThumbRect() const {
  const int thumb = std::max(6, height() - 2);
  const int travel = std::max(0, width() - thumb);
  const int left =
      max_ > 0 ? static_cast<int>(static_cast<double>(travel) * static_cast<double>(position_) /
                                  static_cast<double>(max_))
               : 0;
  return {left, (height() - thumb) / 2, thumb, thumb};
}

int64_t TSkinTrackBar::PositionAt(int x) const {
  const QRect thumb = ThumbRect();
  const int travel = std::max(1, width() - thumb.width());
  const double at = std::clamp(static_cast<double>(x - thumb.width() / 2) / travel, 0.0, 1.0);
  return static_cast<int64_t>(at * static_cast<double>(max_));
}

void TSkinTrackBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  skin::Paint(p, rect(), element_, StateOf(*this, underMouse(), dragging_));
  p.setRenderHint(QPainter::Antialiasing);
  const QRect thumb = ThumbRect();
  const QRectF groove(0, height() / 2.0 - 1.5, width(), 3);
  p.fillRect(groove, QColor(0x3a, 0x3e, 0x46));
  p.fillRect(QRectF(0, groove.top(), thumb.center().x(), groove.height()), QColor(0x4f, 0xa3, 0xff));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xe8, 0xec, 0xf2));
  p.drawEllipse(thumb);
}

void TSkinTrackBar::mousePressEvent(QMouseEvent* e) {
  const int x = static_cast<int>(e->position().x());
  if (e->button() == Qt::LeftButton && ThumbRect().adjusted(-2, -4, 2, 4).contains(x, ThumbRect().center().y())) {
    dragging_ = true;
    dragOffset_ = x - ThumbRect().center().x();
    if (OnDragStart) OnDragStart();
  }
  e->accept();
}

void TSkinTrackBar::mouseMoveEvent(QMouseEvent* e) {
  const int x = static_cast<int>(e->position().x());
  if (dragging_) SetPosition(PositionAt(x - dragOffset_));
  if (OnPointerMove) OnPointerMove(x, e->buttons());
  e->accept();
}

void TSkinTrackBar::mouseReleaseEvent(QMouseEvent* e) {
  const int x = static_cast<int>(e->position().x());
  if (e->button() == Qt::LeftButton) dragging_ = false;
  if (OnRelease) OnRelease(x, e->button());
  update();
  e->accept();
}

}  // namespace tessaro

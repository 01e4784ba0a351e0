// The skinned controls of the windows. Each one draws itself from the skin element named by its
// SkinElement() (for example "play" or "pause"); that name is also the control's visible state,
// which the windows switch and the tests read.
#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>

namespace tessaro {

class TSkinButton final : public QAbstractButton {
 public:
  explicit TSkinButton(const QString& element, QWidget* parent = nullptr);
  const QString& SkinElement() const { return element_; }
  void SetSkinElement(const QString& name);  // repaints when the name changes
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  QString element_;
  bool hover_ = false;
};

class TSkinPanel final : public QWidget {
 public:
  explicit TSkinPanel(const QString& element, QWidget* parent = nullptr);
  const QString& SkinElement() const { return element_; }
  void SetSkinElement(const QString& name);

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QString element_;
};

// A horizontal track bar (the seek bar and the volume gauge). It has no keyboard focus and no
// page steps of its own: the owner decides what a press, a drag and a release mean through the
// callbacks; the bar only moves its thumb while the user drags it.
class TSkinTrackBar final : public QWidget {
 public:
  explicit TSkinTrackBar(const QString& element, QWidget* parent = nullptr);
  const QString& SkinElement() const { return element_; }
  void SetSkinElement(const QString& name);

  int64_t Max() const { return max_; }
  void SetMax(int64_t max);  // at least 0; the position is clamped into 0 ... Max
  int64_t Position() const { return position_; }
  void SetPosition(int64_t position);
  bool Dragging() const { return dragging_; }
  // The thumb's rectangle in widget coordinates, for tests and hit-testing.
  QRect ThumbRect() const;

  std::function<void()> OnDragStart;  // a left press on the thumb
  // Pointer movement over the bar (or dragged from it), with the buttons held.
  std::function<void(int x, Qt::MouseButtons buttons)> OnPointerMove;
  // Release of any button that was pressed on the bar, with the release's x.
  std::function<void(int x, Qt::MouseButton button)> OnRelease;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  int64_t PositionAt(int x) const;
  double Fraction() const;
  QString element_;
  int64_t max_ = 100;
  int64_t position_ = 0;
  bool dragging_ = false;
  int dragOffset_ = 0;  // pointer x minus the thumb's centre when the drag began
};

}  // namespace tessaro

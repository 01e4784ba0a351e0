// Controls shared by the small tool windows (equalizer, video processor): a track bar that
// leaves what a press or a drag means to its window, the windows' common look, and the helper
// that centres a window on its owner.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QMouseEvent;

namespace tessaro {

class TDialogTrackBar final : public QWidget {
 public:
  TDialogTrackBar(Qt::Orientation orientation, const QString& skinElement, int tag,
                  QWidget* parent);

  Qt::Orientation Orientation() const { return orientation_; }
  const QString& SkinElement() const { return element_; }
  int Tag() const { return tag_; }
  int Min() const { return min_; }
  int Max() const { return max_; }
  void SetRange(int min, int max);
  int Position() const { return position_; }
  // Clamps into Min ... Max and repaints; the value the bar took.
  int SetPosition(int v);
  // The value at which the bar draws its neutral mark (100 for the picture and the bands).
  void SetNeutral(int v) { neutral_ = v; }

  // Left-button press and pointer movement with the buttons held, in the bar's coordinates.
  std::function<void(TDialogTrackBar& bar, QPoint pos)> OnPress;
  std::function<void(TDialogTrackBar& bar, QPoint pos, Qt::MouseButtons buttons)> OnMove;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;

 private:
  Qt::Orientation orientation_;
  QString element_;
  int tag_;
  int min_ = 0, max_ = 200, position_ = 100, neutral_ = 100;
};

// The dark, calm look of the tool windows (style sheet for the plain buttons, boxes, labels).
QString DialogStyleSheet();

// Moves `window` so that its frame is centred on `owner`'s (or on the screen without an owner).
void CentreOn(QWidget* window, const QWidget* owner);

}  // namespace tessaro

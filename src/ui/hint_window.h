// The small floating window that follows the pointer while the seek bar's thumb is dragged:
// the time at the bottom and, once the grabber has delivered one, the picture of the frame
// there above it.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

class QLabel;

namespace tessaro {

class THintForm final : public QWidget {
 public:
  static constexpr int kCaptionHeight = 20;
  static constexpr int kBorder = 1;

  explicit THintForm(QWidget* parent = nullptr);

  // Puts the window's bottom edge centred on the screen point (x, y) with `captn` as its
  // caption; a hidden window first shrinks to 100 x 20, caption only. `NOVIDEO` does not
  // change the window: the owner uses it to decide whether to ask for pictures at all.
  void Show(int x, int y, const QString& captn, bool NOVIDEO);
  // Shows a finished picture above the caption. A picture of another height resizes the window
  // to fit, keeping its bottom edge and horizontal centre in place. A null image changes
  // nothing.
  void setImg(const QImage& bmp);

  QLabel* lbl_caption = nullptr;
  QWidget* pb = nullptr;  // paints the last picture given

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void Layout();

  QImage picture_;
};

}  // namespace tessaro

/*
 * Builds the floating hint shown while the seek bar is dragged: a frameless, slightly transparent
 * tool-tip window with a picture widget above a caption label, laid out inside a one-pixel border
 * whenever it is resized. Show places the window by its bottom centre and, when the window is
 * hidden, first clears the picture and shrinks the window to a caption-only size. setImg stores a
 * new frame and resizes the window to the preview width plus the picture's height, keeping the
 * same bottom-centre anchor. The picture box paints through a pointer to the form's own picture_,
 * so replacing picture_ and calling update is how a frame reaches the screen.
 */
#include "ui/hint_window.h"

#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <algorithm>

#include "preview/previewer.h"

namespace tessaro {

namespace {

constexpr int kHiddenWidth = 100;
constexpr double kOpacity = 220.0 / 255.0;

// Paints the picture it is given at its top left corner, at the picture's logical size.
class TPictureBox final : public QWidget {
 public:
  // The pointer here is to THintForm::picture_, which lives as long as the form that owns this
  // box.
  TPictureBox(QWidget* parent, const QImage* picture) : QWidget(parent), picture_(picture) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    if (picture_->isNull()) return;
    QPainter p(this);
    p.drawImage(QPointF(0, 0), *picture_);
  }

 private:
  const QImage* picture_;
};

}  // namespace

THintForm::THintForm(QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setWindowOpacity(kOpacity);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  pal.setColor(QPalette::WindowText, Qt::white);
  setPalette(pal);
  setAutoFillBackground(true);

  pb = new TPictureBox(this, &picture_);
  lbl_caption = new QLabel(this);
  lbl_caption->setAlignment(Qt::AlignCenter);
  lbl_caption->setAutoFillBackground(true);  // opaque
  QFont font;
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(13);
  lbl_caption->setFont(font);
  lbl_caption->setPalette(pal);

  resize(preview::kPreviewWidth + 2 * kBorder, kCaptionHeight + 2 * kBorder);
}

void THintForm::Layout() {
  // Inside a one-pixel border: the caption docked to the bottom, the picture above it.
  const int w = std::max(0, width() - 2 * kBorder);
  const int inner = std::max(0, height() - 2 * kBorder);
  // The caption is clamped so the picture's height never goes negative. For example, the 100 x 20
  // caption-only window has inner = 18, so the caption is 18 high and the picture is 0.
  const int caption = std::min(kCaptionHeight, inner);
  lbl_caption->setGeometry(kBorder, kBorder + inner - caption, w, caption);
  pb->setGeometry(kBorder, kBorder, w, inner - caption);
}

void THintForm::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  Layout();
}

void THintForm::Show(int x, int y, const QString& captn, bool /*NOVIDEO*/) {
  const bool hidden = !isVisible();
  if (hidden) {
    picture_ = QImage();  // a new drag starts with the caption only
    resize(kHiddenWidth, kCaptionHeight);
  }
  move(x - width() / 2, y - height());
  lbl_caption->setText(captn);
  if (hidden) show();
}

void THintForm::setImg(const QImage& bmp) {
  if (bmp.isNull()) return;
  // For example, a picture 180 logical pixels high gives a window 200 high.
  const int newHeight = qRound(bmp.deviceIndependentSize().height()) + kCaptionHeight;
  if (newHeight != height()) {
    const int newWidth = preview::kPreviewWidth + 2 * kBorder;
    // The old horizontal centre and bottom edge are kept. The new x is the old x + width/2 -
    // newWidth/2, and the new y is the old bottom minus newHeight.
    setGeometry(x() + width() / 2 - newWidth / 2, y() + height() - newHeight, newWidth,
                newHeight);
  }
  picture_ = bmp;
  pb->update();
}

}  // namespace tessaro

/*
 * Follows one QWindow through an event filter, keeping its size in device pixels in atomics for
 * other threads and repainting the last painted image on each resize or exposure. Watch detaches
 * from the previous window and drops its backing store and saved image before attaching, so
 * nothing painted for one window reappears on the next. Paint makes a backing store on first use,
 * stretches the image over the whole window and flushes it.
 */
#include "video/target_window.h"

#include <utility>

#include <QBackingStore>
#include <QEvent>
#include <QPainter>
#include <QWindow>

namespace tessaro::video {

TargetWindow::TargetWindow(std::function<void()> changed) : changed_(std::move(changed)) {}
TargetWindow::~TargetWindow() = default;

void TargetWindow::Watch(QWindow* w) {
  if (window_) window_->removeEventFilter(this);
  // The backing store was made for the old window; Paint makes a fresh one for the new window.
  store_.reset();
  painted_ = QImage();
  window_ = w;
  if (w) {
    w->installEventFilter(this);
    Update();
  } else {
    width_ = height_ = 0;
  }
}

void TargetWindow::Update() {
  if (!window_) return;
  const qreal dpr = window_->devicePixelRatio();
  // Rounded to nearest: a width of 801 at ratio 1.25 gives 1001.25, plus 0.5 truncates to 1001.
  width_ = int32_t(window_->width() * dpr + 0.5);
  height_ = int32_t(window_->height() * dpr + 0.5);
}

bool TargetWindow::eventFilter(QObject* o, QEvent* e) {
  if (o == window_ && (e->type() == QEvent::Resize || e->type() == QEvent::Expose)) {
    Update();
    if (changed_) changed_();
    // A painted picture is put back at once: the window system may have lost it, and a paused
    // or stopped player sends no new one.
    if (!painted_.isNull() && window_->isExposed()) Paint(painted_);
  }
  // Returning false lets the window still handle the event itself.
  return false;
}

bool TargetWindow::Paint(const QImage& img) {
  if (!window_ || !window_->isExposed()) return false;
  if (!store_) store_ = std::make_unique<QBackingStore>(window_);
  const QRect r(QPoint(0, 0), window_->size());
  store_->resize(r.size());
  store_->beginPaint(r);
  {
    QPainter p(store_->paintDevice());
    p.drawImage(r, img);
  }
  store_->endPaint();
  store_->flush(r);
  painted_ = img;
  return true;
}

}  // namespace tessaro::video

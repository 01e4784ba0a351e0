// The presenter's target window as the UI thread sees it: its size in device pixels, kept
// current for the render thread to read, and the painting of the software path's pictures.
// Lives on the UI thread; only Width and Height may be read from other threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include <QImage>
#include <QObject>
#include <QPointer>

class QBackingStore;
class QWindow;

namespace tessaro::video {

class TargetWindow : public QObject {
 public:
  // `changed` runs on the UI thread whenever the window is resized or exposed.
  explicit TargetWindow(std::function<void()> changed);
  ~TargetWindow() override;

  // Follows `w` from now on (nullptr: none, size 0 x 0).
  void Watch(QWindow* w);
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }

  // Puts a picture already scaled to the window on it; false when there is no exposed window.
  // The last picture painted is painted again, stretched, when the window is exposed or resized.
  bool Paint(const QImage& img);

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void Update();

  std::atomic<int32_t> width_{0}, height_{0};
  std::function<void()> changed_;
  QPointer<QWindow> window_;
  std::unique_ptr<QBackingStore> store_;
  QImage painted_;
};

}  // namespace tessaro::video

#include "ui/preview_hooks.h"

#include <QGuiApplication>
#include <QScreen>

namespace tessaro {

TPreviewFrameHooks::TPreviewFrameHooks(std::string filtersPath)
    : filtersPath_(std::move(filtersPath)) {}

// The grabber goes first: it may still be cueing, and nothing it posts must find the hint gone.
TPreviewFrameHooks::~TPreviewFrameHooks() { grabber_.reset(); }

void TPreviewFrameHooks::CreateGrabber(const std::string& file, QObject* target) {
  // The earlier file's grabber ends (and is joined) before the new one starts its graph.
  grabber_.reset();
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double scale = screen ? screen->devicePixelRatio() : 1.0;
  grabber_ = std::make_unique<preview::TBMPOut>(file, target, filtersPath_, scale);
}

void TPreviewFrameHooks::Make(int32_t position) {
  if (grabber_) grabber_->make(position);
}

void TPreviewFrameHooks::StopGrabber() {
  if (!grabber_) return;
  grabber_->kill();
  grabber_.reset();
}

void TPreviewFrameHooks::ShowHint(int x, int y, const QString& caption, bool noVideo) {
  if (!hint_) hint_ = std::make_unique<THintForm>();
  hint_->Show(x, y, caption, noVideo);
}

void TPreviewFrameHooks::HideHint() {
  if (hint_) hint_->hide();
}

bool TPreviewFrameHooks::HintVisible() const { return hint_ && hint_->isVisible(); }

void TPreviewFrameHooks::PreviewReady() {
  // A message may outlive its grabber (posted just before a stop); it then has nothing to give.
  if (!grabber_ || !hint_) return;
  hint_->setImg(grabber_->TakeBitmap());
}

}  // namespace tessaro

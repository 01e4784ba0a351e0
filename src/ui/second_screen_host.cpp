/*
 * Adapts TfrmMain to the host interface TV mode needs. The constructor builds the controller over
 * this adapter, the monitor watcher and the TV screen, then routes the watcher's display, arrival
 * and removal events and the TV button's clicks to it. Each host method maps onto the window's
 * geometry, output mode, player or TV button.
 */
#include "ui/second_screen_host.h"

#include <QAbstractButton>

#include "ui/main_window.h"
#include "ui/skin/skinned_widgets.h"

namespace tessaro {

TSecondScreen::TSecondScreen(TfrmMain& window, std::unique_ptr<TDisplayLayout> layout)
    : window_(window), monitors_(std::move(layout)) {
  // The button's hint comes from the text table like the ones the controller sets later.
  window_.TvButton()->setToolTip(window_.Text(QStringLiteral("IDS_42")));
  // Created after monitors_ and screen_ exist, since the controller keeps references to both and
  // sets the button's enabled state at once.
  controller_ = std::make_unique<TSecondScreenController>(*this, monitors_, screen_);
  TSecondScreenController* c = controller_.get();
  monitors_.OnDisplayChange = [c] { c->DisplayChanged(); };
  monitors_.OnArrival = [c] { c->MonitorArrivedOrRemoved(); };
  monitors_.OnRemove = [c] { c->MonitorArrivedOrRemoved(); };
  // screen_ is the connection's context, so the click handler is dropped when the screen goes.
  QObject::connect(window_.TvButton(), &QAbstractButton::clicked, &screen_,
                   [c] { c->TvButtonClick(); });
}

TSecondScreen::~TSecondScreen() {
  // The picture goes back to the video panel before Release hides the TV screen it was drawn into.
  if (window_.Out() == doTV) SetRenderWindow(VideoPanel());
  controller_->Release();
}

TDisplayOut TSecondScreen::Out() const { return window_.Out(); }
void TSecondScreen::SetOut(TDisplayOut out) { window_.SetOut(out); }
QRect TSecondScreen::Bounds() const { return window_.geometry(); }
void TSecondScreen::SetBounds(const QRect& r) { window_.setGeometry(r); }

void TSecondScreen::SetHeightLimits(int minimum, int maximum) {
  window_.setMinimumHeight(minimum);
  window_.setMaximumHeight(maximum);
}

void TSecondScreen::SetRenderWindow(QWindow* w) {
  // With no player the call is skipped.
  if (TDSPlayer* p = window_.Player()) p->SetRenderWindow(w);
}

QWindow* TSecondScreen::VideoPanel() const { return window_.VideoWindow(); }

void TSecondScreen::SetTvButton(const QString& skinElement, const QString& hintKey) {
  window_.TvButton()->SetSkinElement(skinElement);
  window_.TvButton()->setToolTip(window_.Text(hintKey));
}

void TSecondScreen::SetTvButtonEnabled(bool enabled) { window_.TvButton()->setEnabled(enabled); }

}  // namespace tessaro

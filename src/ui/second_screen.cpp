#include "ui/second_screen.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <utility>

#include "system/monitor_watcher.h"

namespace tessaro {

namespace {

void ProcessMessages() {
  QCoreApplication::processEvents();
}

// After an attach, the server's new output reaches Qt as a new screen within a few events.
constexpr int kAttachWaitMs = 200;

}  // namespace

TFScreen::TFScreen()
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setWindowTitle(QStringLiteral("Tessaro"));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  setAutoFillBackground(true);
  setCursor(Qt::BlankCursor);
  render_ = new QWindow();
  render_->setSurfaceType(QSurface::OpenGLSurface);
  render_->setCursor(Qt::BlankCursor);
  QWidget* container = QWidget::createWindowContainer(render_, this);
  container->setFocusPolicy(Qt::NoFocus);
  container->setCursor(Qt::BlankCursor);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(container);
}

void TFScreen::PlaceOn(QScreen* screen) {
  if (!screen) return;
  winId();
  windowHandle()->setScreen(screen);
  setGeometry(screen->geometry());
}

TSecondScreenController::TSecondScreenController(TSecondScreenHost& host,
                                                 TComponentMonitors& monitors, TFScreen& screen)
    : host_(host), monitors_(monitors), screen_(screen) {
  UpdateButton();
}

void TSecondScreenController::UpdateButton() {
  const int monitors = static_cast<int>(TComponentMonitors::Monitors().size());
  host_.SetTvButtonEnabled(monitors + monitors_.GetDarkMonitors() > 1);
}

void TSecondScreenController::TvButtonClick() {
  if (host_.Out() == doTV) {
    Return();
    return;
  }
  ToSecondMonitor();
  host_.SetHeightLimits(kTvHeight, kTvHeight);  // the window shows only its control bar
  host_.SetTvButton(QStringLiteral("toTvOn"), QStringLiteral("IDS_44"));
}

void TSecondScreenController::Return() {
  host_.SetHeightLimits(kNormalMinHeight, QWIDGETSIZE_MAX);
  BackFromScond();
  host_.SetTvButton(QStringLiteral("toTv"), QStringLiteral("IDS_42"));
}

void TSecondScreenController::ToSecondMonitor() {
  // Display changes that arrive while an attach is under way must not undo it.
  const bool outer = !entering_;
  entering_ = true;
  Enter(true);
  if (outer) entering_ = false;
}

void TSecondScreenController::Enter(bool mayAttach) {
  if (host_.Out() != doTV) fOldSize = host_.Bounds();
  host_.SetOut(doTV);
  const std::vector<QScreen*> monitors = TComponentMonitors::Monitors();
  if (monitors.size() > 1) {
    std::vector<QRect> rects;
    rects.reserve(monitors.size());
    for (QScreen* s : monitors) rects.push_back(s->geometry());
    QScreen* target = monitors[SecondScreenTarget(rects, host_.Bounds().topLeft())];
    // Placed before and after showing: a window manager may move a window as it maps it.
    ProcessMessages();
    screen_.PlaceOn(target);
    ProcessMessages();
    screen_.show();
    ProcessMessages();
    screen_.PlaceOn(target);
    ProcessMessages();
    host_.SetRenderWindow(screen_.RenderWindow());
    ProcessMessages();
    return;
  }
  // One retry after an attach, and no second attach while one is held: each attach would
  // otherwise take another output and lose the name of the one to detach.
  if (!mayAttach || !mon2x.empty() || monitors_.GetDarkMonitors() <= 0) return;
  ProcessMessages();
  mon2x = monitors_.ExpandDesktop();
  if (mon2x.empty()) return;
  const QDeadlineTimer deadline(kAttachWaitMs);
  do ProcessMessages();
  while (TComponentMonitors::Monitors().size() < 2 && !deadline.hasExpired());
  Enter(false);
}

void TSecondScreenController::BackFromScond() {
  const std::string name = std::exchange(mon2x, {});
  screen_.hide();
  monitors_.unExpandDesktop(name);
  // Bounds are only known once TV mode was entered.
  const auto restore = [this] {
    if (fOldSize.isValid()) host_.SetBounds(fOldSize);
  };
  restore();
  ProcessMessages();
  host_.SetRenderWindow(host_.VideoPanel());
  ProcessMessages();
  host_.SetOut(doNormal);
  restore();
  ProcessMessages();
  restore();
}

void TSecondScreenController::DisplayChanged() {
  UpdateButton();
  // Restores the size limits, skin and hint as the button does: the window would otherwise
  // stay at the height of its control bar.
  if (!entering_ && host_.Out() == doTV && TComponentMonitors::Monitors().size() < 2) Return();
}

void TSecondScreenController::Release() {
  if (!mon2x.empty()) BackFromScond();
}

}  // namespace tessaro

#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <filesystem>

namespace tessaro {

TfrmMain::TfrmMain(const std::string& filtersPath) {
  setWindowTitle("Tessaro");
  resize(885, 546);
  setMinimumSize(440, 240);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  setAutoFillBackground(true);

  // The video panel: a native window of its own, drawn into by the player's renderer. It is
  // made inside the panel before the renderer takes it, so the renderer draws into the panel
  // rather than into a window of its own.
  fWND = new QWindow();
  fWND->setSurfaceType(QSurface::OpenGLSurface);
  TV = QWidget::createWindowContainer(fWND, this);
  TV->setFocusPolicy(Qt::NoFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(TV);
  setFocusPolicy(Qt::StrongFocus);
  winId();

  player_ = std::make_unique<TDSPlayer>(this, fWND, filtersPath, fWND);
  if (!player_->ErrorMessage.empty()) {
    failed_ = true;
    QMessageBox::critical(nullptr, "Tessaro", QString::fromStdString(player_->ErrorMessage));
    QTimer::singleShot(0, qApp, &QApplication::quit);
    return;
  }
  FOut = doNormal;
}

TfrmMain::~TfrmMain() {
  if (player_) {
    player_->CloseFile();
    player_->Kill();
  }
  player_.reset();  // before the video panel's window goes away
}

bool TfrmMain::OpenFile(const std::string& fileToOpen) {
  if (!player_ || failed_) return false;
  PlayedFile = fileToOpen;
  if (!player_->OpenFile(fileToOpen)) return false;
  setWindowTitle(QString::fromStdString(std::filesystem::path(fileToOpen).filename().string()));
  return true;
}

bool TfrmMain::event(QEvent* e) {
  if (e->type() == TMessageEvent::EventType()) {
    auto* m = static_cast<TMessageEvent*>(e);
    OnPlayerMessage(m->Msg, m->WParam, m->LParam);
    return true;
  }
  return QWidget::event(e);
}

void TfrmMain::OnPlayerMessage(uint32_t msg, intptr_t wParam, intptr_t) {
  if (!player_) return;
  switch (msg) {
    case WM_PLAYER_OPENED:
      player_->Play();
      break;
    case WM_PLAYER_STATE:
      if ((wParam & 0xFF) == kStateEnded) player_->Stop();
      break;
    default:
      break;
  }
}

void TfrmMain::keyPressEvent(QKeyEvent* e) {
  if (!player_) return QWidget::keyPressEvent(e);
  switch (e->key()) {
    case Qt::Key_Space:
      player_->PlayPause();
      break;
    case Qt::Key_Left:
      player_->SetPosition(player_->GetPosition() - 1000);
      break;
    case Qt::Key_Right:
      player_->SetPosition(player_->GetPosition() + 1000);
      break;
    case Qt::Key_Escape:
      close();
      break;
    default:
      QWidget::keyPressEvent(e);
  }
}

void TfrmMain::closeEvent(QCloseEvent* e) {
  if (player_) player_->Kill();  // no more drawing into a window that is going away
  e->accept();
}

}  // namespace tessaro

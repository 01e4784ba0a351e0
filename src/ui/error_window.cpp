#include "ui/error_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tessaro {

TEForm::TEForm(QWidget* owner) : QDialog(owner, Qt::Tool) {
  setObjectName("EForm");
  setWindowTitle(QString::fromUtf8("Ошибка"));
  setWindowModality(Qt::ApplicationModal);
  text_ = new QLabel(
      QString::fromUtf8("Возможно файл, который вы хотите открыть,  поврежден или недоступен."), this);
  text_->setWordWrap(true);
  text_->setObjectName("ErrorText");
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("OkButton");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text_);
  layout->addLayout(buttons);
  setFixedWidth(300);

  autoClose_ = new QTimer(this);
  autoClose_->setSingleShot(true);
  autoClose_->setTimerType(Qt::PreciseTimer);  // a coarse timer may end it 5 % early
  autoClose_->setInterval(kAutoCloseMs);
  connect(autoClose_, &QTimer::timeout, this, &QDialog::reject);
}

void TEForm::ShowOver() {
  if (isVisible()) {
    autoClose_->start();  // a second failure restarts the count
    raise();
    return;
  }
  show();
}

void TEForm::showEvent(QShowEvent* e) {
  adjustSize();
  if (QWidget* owner = parentWidget()) {
    const QRect o = owner->frameGeometry();
    move(o.left() + (o.width() - width()) / 2, o.top() + (o.height() - height()) / 2);
  }
  autoClose_->start();
  QDialog::showEvent(e);
}

}  // namespace tessaro

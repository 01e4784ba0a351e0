/*
 * Builds the error notice, an application-modal tool dialog with a word-wrapped label and a
 * centred OK button, and a single-shot timer that rejects it kAutoCloseMs after it is shown.
 * ShowOver re-reads the texts and either shows the dialog, whose showEvent sizes it, centres it on
 * its owner's frame and starts the timer, or, if it is already visible, restarts the timer and
 * raises it.
 */
#include "ui/error_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "ui/texts.h"

namespace tessaro {

TEForm::TEForm(QWidget* owner, TTextSource text)
    : QDialog(owner, Qt::Tool), texts_(std::move(text)) {
  if (!texts_) {
    texts_ = [](const QString& id) { return TTextTable::Builtin().Get(id, TLanguage::Russian); };
  }
  setObjectName("EForm");
  setWindowModality(Qt::ApplicationModal);
  text_ = new QLabel(this);
  text_->setWordWrap(true);
  text_->setObjectName("ErrorText");
  ok_ = new QPushButton(this);
  ok_->setObjectName("OkButton");
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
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
  ApplyTexts();
}

void TEForm::ApplyTexts() {
  setWindowTitle(texts_("EForm.Caption"));
  text_->setText(texts_("EForm.Label.Caption"));
  ok_->setText(texts_("EForm.Button.Caption"));
}

void TEForm::ShowOver() {
  ApplyTexts();
  if (isVisible()) {
    autoClose_->start();  // a second failure restarts the count
    raise();
    return;
  }
  show();
}

void TEForm::showEvent(QShowEvent* e) {
  // Sized first so that the centring uses the size of the texts just applied.
  adjustSize();
  if (QWidget* owner = parentWidget()) {
    const QRect o = owner->frameGeometry();
    move(o.left() + (o.width() - width()) / 2, o.top() + (o.height() - height()) / 2);
  }
  autoClose_->start();
  QDialog::showEvent(e);
}

}  // namespace tessaro

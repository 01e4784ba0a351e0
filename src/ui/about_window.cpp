#include "ui/about_window.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QShowEvent>
#include <QVBoxLayout>
#include <cmath>

#include "ui/dialog_controls.h"
#include "ui/skin/skin.h"
#include "ui/texts.h"

#ifndef TESSARO_WEB_SITE
#define TESSARO_WEB_SITE "https://tessaro.example.org"
#endif

namespace tessaro {

QString WebSite() {
  return QStringLiteral(TESSARO_WEB_SITE);
}

TfrmAbout::TfrmAbout(const QString& version, TLangDispatcher& lang, QWidget* owner,
                     const QString& webSite)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint),
      lang_(lang),
      version_(version.isEmpty() ? QStringLiteral("0.0.0.0") : version),
      url_(webSite) {
  OpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  setModal(true);
  setFixedSize(kSize);
  // The artwork is the background: the labels must not paint over it, whatever style sheet
  // an owner cascades down.
  setStyleSheet("QLabel { background: transparent; }");

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(36, 150, 36, 22);
  root->setSpacing(8);
  lbl2 = new QLabel(this);
  lbl2->setObjectName("lbl2");
  lbl2->setWordWrap(true);
  lbl2->setAlignment(Qt::AlignCenter);
  lbl2->setStyleSheet("color: #c9ced6; font-size: 13px;");
  lbl_ver = new QLabel(this);
  lbl_ver->setObjectName("lbl_ver");
  lbl_ver->setAlignment(Qt::AlignCenter);
  lbl_ver->setStyleSheet("color: #8fb8e8; font-size: 12px;");
  lbl1 = new QLabel(this);
  lbl1->setObjectName("lbl1");
  lbl1->setAlignment(Qt::AlignCenter);
  lbl1->setStyleSheet("color: #8a929e; font-size: 11px;");
  lbl_web = new QLabel(this);
  lbl_web->setObjectName("lbl_web");
  lbl_web->setAlignment(Qt::AlignCenter);
  lbl_web->setCursor(Qt::PointingHandCursor);
  lbl_web->setStyleSheet("color: #4fa3ff; font-size: 12px; text-decoration: underline;");
  lbl_web->setText(url_.host().isEmpty() ? url_.toString() : url_.host());
  lbl_web->installEventFilter(this);
  root->addWidget(lbl2, 1);
  root->addWidget(lbl_ver);
  root->addSpacing(6);
  root->addWidget(lbl1);
  root->addWidget(lbl_web, 0, Qt::AlignHCenter);

  lang_.Register(this, [this] { ApplyTexts(); });
}

void TfrmAbout::ApplyTexts() {
  lbl2->setText(lang_.Text("frmAbout.lbl2.Caption"));
  lbl1->setText(lang_.Text("frmAbout.lbl1.Caption"));
  QString ver = lang_.Text("frmAbout.lbl_ver.Caption");
  if (versionShown_) ver += ' ' + version_;
  lbl_ver->setText(ver);
}

void TfrmAbout::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (e->spontaneous()) return;
  if (!versionShown_) {
    versionShown_ = true;
    lbl_ver->setText(lbl_ver->text() + ' ' + version_);
  }
  CentreOn(this, parentWidget());
}

// A press anywhere but on the address is taken here (the labels pass it on), and its release
// closes the window.
void TfrmAbout::mousePressEvent(QMouseEvent* e) {
  e->accept();
}

void TfrmAbout::mouseReleaseEvent(QMouseEvent* e) {
  if (rect().contains(e->position().toPoint())) accept();
}

void TfrmAbout::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

bool TfrmAbout::eventFilter(QObject* watched, QEvent* e) {
  if (watched == lbl_web) {
    if (e->type() == QEvent::MouseButtonPress) return true;
    if (e->type() == QEvent::MouseButtonRelease) {
      auto* me = static_cast<QMouseEvent*>(e);
      if (me->button() == Qt::LeftButton && lbl_web->rect().contains(me->position().toPoint()) &&
          OpenUrl)
        OpenUrl(url_);
      return true;
    }
  }
  return QDialog::eventFilter(watched, e);
}

// The artwork: a night-blue field, a loose mosaic of translucent tiles drifting to the right,
// and the name beside a mark of four tiles holding a play sign.
void TfrmAbout::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();
  QLinearGradient bg(r.topLeft(), r.bottomRight());
  bg.setColorAt(0, QColor(0x1a, 0x20, 0x2a));
  bg.setColorAt(1, QColor(0x0f, 0x11, 0x15));
  p.fillRect(r, bg);
  QRadialGradient glow(QPointF(r.width() * 0.72, 40), r.width() * 0.6);
  glow.setColorAt(0, QColor(0x4f, 0xa3, 0xff, 46));
  glow.setColorAt(1, QColor(0x4f, 0xa3, 0xff, 0));
  p.fillRect(r, glow);

  // The mosaic: tiles on a slanted grid, fading with distance from the top right.
  p.setPen(Qt::NoPen);
  const qreal cell = 22;
  for (int row = 0; row < 7; ++row) {
    for (int col = 0; col < 24; ++col) {
      const qreal x = col * cell + (row % 2) * cell / 2 - 8;
      const qreal y = row * cell - 6;
      const qreal d = std::hypot(r.width() - x, y) / r.width();
      const int alpha = static_cast<int>(std::max(0.0, 1.0 - d) * 70 *
                                         (0.55 + 0.45 * std::sin(col * 1.7 + row * 2.3)));
      if (alpha <= 2) continue;
      const QColor c =
          (col + row) % 3 == 0 ? QColor(0x3d, 0xc1, 0xb0, alpha) : QColor(0x4f, 0xa3, 0xff, alpha);
      p.setBrush(c);
      p.drawRoundedRect(QRectF(x, y, cell - 4, cell - 4), 3, 3);
    }
  }

  // The mark: four tiles, the play sign cut from their middle.
  const QPointF origin(118, 62);
  const qreal t = 26, g = 4;
  skin::PaintMark(p, origin, t, g, QColor(0x12, 0x16, 0x1c));

  QFont name = font();
  name.setPixelSize(38);
  name.setWeight(QFont::Light);
  name.setLetterSpacing(QFont::AbsoluteSpacing, 2);
  p.setFont(name);
  p.setPen(QColor(0xe8, 0xec, 0xf2));
  p.drawText(QRectF(origin.x() + 2 * t + g + 18, origin.y(), 240, 2 * t + g),
             Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Tessaro"));

  // A hairline frame, since the window has no border of its own.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(0x2f, 0x35, 0x3e), 1));
  p.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
}

}  // namespace tessaro

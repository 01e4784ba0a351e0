/*
 * Shows the update offer and the message boxes of a manual check, and lays out the list of
 * changes. TUpdateUi gets each check result through the checker's OnResult. For an offer it builds
 * a non-modal, self-deleting TUpdateDialog. For any other result it shows a box only after a
 * manual check. It tracks every window it makes with a weak pointer and deletes those still open
 * when it is destroyed. The frameless dialog paints its own artwork and can be dragged by its
 * header. Each of its buttons ends it with its own result code, and done() records the skip box so
 * the finished handler can hand that state to the checker. TChangeList caps the items it is given,
 * elides each to about three lines, counts how many fit its height, and marks the rest as cut.
 */
#include "ui/update_dialog.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadialGradient>
#include <QShowEvent>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "ui/dialog_controls.h"
#include "ui/skin/skin.h"
#include "ui/texts.h"

namespace tessaro {

namespace {

// The palette shared by the change list, the close button and the dialog's painting.
const QColor kAccent(0x4f, 0xa3, 0xff);
const QColor kTeal(0x3d, 0xc1, 0xb0);
const QColor kText(0xc9, 0xce, 0xd6);
const QColor kBright(0xe8, 0xec, 0xf2);
const QColor kDim(0x8a, 0x92, 0x9e);
const QColor kEdge(0x2f, 0x35, 0x3e);

// Far more than the box can show; the rest need not be laid out at all.
constexpr int kMaxItems = 200;
// A longer item keeps kMaxItemChars - 1 characters plus the ellipsis. For example, a 500-character
// item becomes 399 characters and "…", 400 in all.
constexpr int kMaxItemChars = 400;
// The room left of each item for its bullet dot. Text starts at this x and wraps at the widget's
// width minus it.
constexpr int kBulletWidth = 16;
const QString kMore = QStringLiteral("…");

// The height of one item wrapped to `width`.
int ItemHeight(const QString& text, const QFont& font, int width) {
  // Lays the text out line by line at `width` and adds up the line heights, rounding up. The wrap
  // mode and width match paintEvent's, so the count from Fit agrees with what is drawn.
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  qreal height = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    height += line.height();
  }
  layout.endLayout();
  return static_cast<int>(std::ceil(height));
}

}  // namespace

// ---- change list ----

TChangeList::TChangeList(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
}

void TChangeList::SetItems(const QStringList& items) {
  // At most kMaxItems items are kept. An empty list leaves items_ empty, and nothing is drawn.
  items_ = items.mid(0, kMaxItems);
  for (QString& s : items_)
    if (s.size() > kMaxItemChars) s = s.left(kMaxItemChars - 1) + kMore;
  // With 250 items given, items_ holds the first 200 plus this empty entry, 201 in all.
  if (items.size() > kMaxItems) items_.append(QString());  // stands for the rest: always cut
  Layout();
}

int TChangeList::Fit(int height) const {
  // A quarter of a line height between items. paintEvent uses the same gap, so drawing follows
  // this count.
  const int gap = fontMetrics().height() / 4;
  int used = 0, n = 0;
  // Counts items from the top. An item fits if its own height fits after the earlier items and
  // their gaps; the gap after the last item is not charged. Example: height 160, each item 36
  // high, gap 4. The used height goes 40, 80, 120, then 156 ≤ 160 fits the fourth item; the fifth
  // would need 196, so the count is 4.
  for (const QString& item : shownText_) {
    const int h = ItemHeight(item, font(), width() - kBulletWidth);
    // Stops at the first item that does not fit, even if a shorter item after it would. Items are
    // never skipped out of order.
    if (used + h > height) break;
    used += h + gap;
    ++n;
  }
  return n;
}

void TChangeList::Layout() {
  // An item takes about three lines at most, so that one long item cannot hide the others.
  const int room = std::max(1, (width() - kBulletWidth) * 3 - fontMetrics().averageCharWidth() * 4);
  shownText_.clear();
  for (const QString& item : items_)
    shownText_ << fontMetrics().elidedText(item, Qt::ElideRight, room);
  // First count against the full height. It stands only if every entry fits.
  shown_ = Fit(height());
  // Something is left out: keep a line for the mark that says so.
  if (shown_ < static_cast<int>(items_.size())) shown_ = Fit(height() - fontMetrics().height());
  update();
}

// Wrapping, the elide room and the fitted count all depend on the size, so each resize redoes the
// whole layout.
void TChangeList::resizeEvent(QResizeEvent*) {
  Layout();
}

void TChangeList::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  const int gap = fontMetrics().height() / 4;
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  qreal y = 0;
  // Draws exactly the first shown_ entries with Fit's gap, so the positions agree with the count.
  for (int i = 0; i < shown_; ++i) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kAccent);
    // The dot sits at x 5, centred on the x-height of the first line: baseline (ascent) minus half
    // the x-height.
    p.drawEllipse(QPointF(5, y + fontMetrics().ascent() - fontMetrics().xHeight() / 2.0), 2.6, 2.6);
    p.setPen(kText);
    QTextLayout layout(shownText_[i], font());
    layout.setTextOption(option);
    layout.beginLayout();
    qreal h = 0;
    // Lines are placed inside the layout at a running h. The layout is then drawn offset by the
    // bullet room and the item's top.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width() - kBulletWidth);
      line.setPosition(QPointF(0, h));
      h += line.height();
    }
    layout.endLayout();
    layout.draw(&p, QPointF(kBulletWidth, y));
    y += h + gap;
  }
  // The mark goes on the line Layout kept free below the last drawn item.
  if (Cut()) {
    p.setPen(kDim);
    p.drawText(QPointF(kBulletWidth, y + fontMetrics().ascent()), kMore);
  }
}

// ---- close button ----

TUpdateCloseButton::TUpdateCloseButton(QWidget* parent) : QAbstractButton(parent) {
  // Not in the tab order: it takes the focus only under the pointer.
  setFocusPolicy(Qt::ClickFocus);
  // The fixed 19 x 19 size matches sizeHint. paintEvent centres the cross in this square.
  setCursor(Qt::PointingHandCursor);
  setFixedSize(19, 19);
}

void TUpdateCloseButton::enterEvent(QEnterEvent* e) {
  // Taking the focus on hover gives the button its focused look while the pointer is over it.
  setFocus(Qt::MouseFocusReason);
  QAbstractButton::enterEvent(e);
}

void TUpdateCloseButton::leaveEvent(QEvent* e) {
  // Leaving hands the focus back to the window, which drops the focused look.
  if (QWidget* w = window()) w->setFocus(Qt::MouseFocusReason);
  QAbstractButton::leaveEvent(e);
}

void TUpdateCloseButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A half-pixel inset puts the 1-pixel outline on pixel centres, so it stays sharp.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QColor cross = kDim;
  // The pressed look wins over the focused one. With neither, only the dim cross is drawn, with no
  // box.
  if (isDown()) {
    p.setPen(QPen(kAccent, 1));
    p.setBrush(QColor(0x24, 0x40, 0x5f));
    p.drawRoundedRect(r, 4, 4);
    cross = kBright;
  } else if (hasFocus()) {
    p.setPen(QPen(QColor(0x4a, 0x51, 0x5b), 1));
    p.setBrush(QColor(0x2a, 0x2e, 0x35));
    p.drawRoundedRect(r, 4, 4);
    cross = kBright;
  }
  p.setPen(QPen(cross, 1.6, Qt::SolidLine, Qt::RoundCap));
  const QPointF c = r.center();
  // Each stroke spans 2 * 4.2 = 8.4 pixels each way from the centre of the 19-pixel square.
  const qreal d = 4.2;
  p.drawLine(c + QPointF(-d, -d), c + QPointF(d, d));
  p.drawLine(c + QPointF(-d, d), c + QPointF(d, -d));
}

// ---- dialog ----

TUpdateDialog::TUpdateDialog(const TUpdateOffer& offer, TLangDispatcher& lang, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      lang_(lang),
      versionLine_(offer.versionLine) {
  // paintEvent draws in fixed coordinates that assume this 400 x 370 size.
  setFixedSize(kSize);
  setStyleSheet(DialogStyleSheet() +
                QStringLiteral("QLabel { background: transparent; }"
                               "QLabel#lblTitle { color: #e8ecf2; font-size: 15px; }"
                               "QLabel#lblVersion { color: #8fb8e8; font-size: 13px; }"
                               "QCheckBox { color: #8a929e; font-size: 12px; }"
                               "QPushButton { font-size: 12px; }"));

  btnClose = new TUpdateCloseButton(this);
  btnClose->setObjectName("btnClose");
  // The button's right edge is at 389 and its bottom at 29, inside the 400-pixel width and the
  // 41-pixel drag header.
  btnClose->move(370, 10);
  lblTitle = new QLabel(this);
  lblTitle->setObjectName("lblTitle");
  lblTitle->setAlignment(Qt::AlignCenter);
  lblTitle->setGeometry(24, 58, 352, 22);
  lblVersion = new QLabel(this);
  lblVersion->setObjectName("lblVersion");
  lblVersion->setAlignment(Qt::AlignCenter);
  lblVersion->setTextFormat(Qt::PlainText);  // the server's text, never markup
  lblVersion->setGeometry(40, 82, 320, 20);
  lstChanges = new TChangeList(this);
  lstChanges->setObjectName("lstChanges");
  QFont listFont = font();
  listFont.setPixelSize(13);
  lstChanges->setFont(listFont);
  lstChanges->setGeometry(32, 116, 336, 160);
  // The list is filled after its geometry is set, so its first layout already uses 336 x 160.
  lstChanges->SetItems(offer.changes);
  chkSkip = new QCheckBox(this);
  chkSkip->setObjectName("chkSkip");
  chkSkip->setGeometry(116, 284, 220, 20);
  // Keeps skip_ current while the dialog is open. done() reads the box again at closing.
  QObject::connect(chkSkip, &QCheckBox::toggled, this, [this](bool on) { skip_ = on; });
  btnDownload = new QPushButton(this);
  btnDownload->setObjectName("btnDownload");
  btnDownload->setGeometry(36, 324, 220, 28);
  // Enter presses Download.
  btnDownload->setDefault(true);
  btnCancel = new QPushButton(this);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setGeometry(266, 324, 100, 28);

  // Each button ends the dialog through done() with its own code. The finished signal carries that
  // code to TUpdateUi.
  QObject::connect(btnDownload, &QPushButton::clicked, this, [this] { done(kDownload); });
  QObject::connect(btnCancel, &QPushButton::clicked, this, [this] { done(kCancel); });
  QObject::connect(btnClose, &QAbstractButton::clicked, this, [this] { done(kClose); });

  // Captions come only through this callback; the constructor sets none itself.
  lang_.Register(this, [this] { ApplyTexts(); });
}

void TUpdateDialog::ApplyTexts() {
  lblTitle->setText(lang_.Text("Updater.lblTitle.Caption"));
  const QString prefix = lang_.Text("Updater.VersionPrefix");
  // The version line is elided to the label's fixed 320-pixel width, after the prefix has been
  // joined on.
  lblVersion->setText(lblVersion->fontMetrics().elidedText(prefix + versionLine_, Qt::ElideRight,
                                                           lblVersion->width()));
  chkSkip->setText(lang_.Text("Updater.chkSkip.Caption"));
  btnDownload->setText(lang_.Text("Updater.btnDownload.Caption"));
  btnCancel->setText(lang_.Text("Updater.btnCancel.Caption"));
}

void TUpdateDialog::done(int r) {
  // Escape goes through reject() to done(kCancel), so every way of closing records the box's final
  // state before finished is emitted.
  skip_ = chkSkip->isChecked();
  QDialog::done(r);
}

void TUpdateDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // A spontaneous show comes from the window system, for example a restore. Only a show the
  // program asks for centres and raises the dialog, so a dragged dialog stays where it was put.
  if (e->spontaneous()) return;
  CentreOn(this, parentWidget());
  raise();
  activateWindow();
}

// The header (the top 41 pixels) drags the window, which has no caption of its own.
void TUpdateDialog::mousePressEvent(QMouseEvent* e) {
  // Only presses in the top 41 rows start a drag. Presses anywhere else go to the dialog as usual.
  if (e->button() == Qt::LeftButton && e->position().y() < 41) {
    dragging_ = true;
    // Keeps the pointer's offset from the frame's corner. Example: a press at global (500, 300)
    // with the corner at (420, 280) gives (80, 20). A pointer later at (600, 350) then moves the
    // corner to (520, 330).
    dragOffset_ = e->globalPosition().toPoint() - frameGeometry().topLeft();
    e->accept();
    return;
  }
  QDialog::mousePressEvent(e);
}

void TUpdateDialog::mouseMoveEvent(QMouseEvent* e) {
  // Moves only while the left button is still held, even after a press in the header.
  if (dragging_ && (e->buttons() & Qt::LeftButton)) {
    move(e->globalPosition().toPoint() - dragOffset_);
    e->accept();
    return;
  }
  QDialog::mouseMoveEvent(e);
}

void TUpdateDialog::mouseReleaseEvent(QMouseEvent* e) {
  // Any release ends the drag.
  dragging_ = false;
  QDialog::mouseReleaseEvent(e);
}

// The artwork: a fine tiled pattern under everything; a 40-pixel header with the mark and the
// name over a loose mosaic; a 4-pixel accent strip; the body panel; a 6-pixel footer that closes
// it.
void TUpdateDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();

  // Pattern: a dark field with a faint diagonal lattice of dots, 8 pixels apart.
  p.fillRect(r, QColor(0x14, 0x16, 0x1a));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x23, 0x27, 0x2e));
  // Dot rows every 8 pixels from y 2. Every other row shifts by 4, which makes the diagonal
  // lattice. Example: y 10 is row 1, so its dots start at x 6.
  for (int y = 2; y < height(); y += 8)
    for (int x = ((y / 8) % 2) * 4 + 2; x < width(); x += 8) p.drawRect(QRectF(x, y, 1, 1));

  // Header.
  const QRectF header(0, 0, 400, 40);
  QLinearGradient hg(header.topLeft(), header.topRight());
  hg.setColorAt(0, QColor(0x1d, 0x23, 0x2d));
  hg.setColorAt(1, QColor(0x15, 0x18, 0x1e));
  p.fillRect(header, hg);
  // A 14-pixel grid of 11-pixel tiles starting at x 120. Odd rows shift by half a cell.
  const qreal cell = 14;
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 30; ++col) {
      const qreal x = col * cell + (row % 2) * cell / 2 + 120;
      const qreal y = row * cell - 2;
      // Fade is 1 at x 300 and falls to 0 at x 100 and x 500. It is scaled by 38 and by a sine
      // factor from 0 to 1. Example: col 0, row 0 has x 120, fade 0.1 and factor 0.5, so alpha is
      // 1 and the tile is skipped.
      const qreal fade = std::max(0.0, 1.0 - std::abs(x - 300) / 200);
      const int alpha = static_cast<int>(fade * 38 * (0.5 + 0.5 * std::sin(col * 1.9 + row * 2.7)));
      if (alpha <= 2) continue;
      // Every third diagonal of tiles is teal; the rest are the accent colour.
      QColor c = (col + row) % 3 == 0 ? kTeal : kAccent;
      c.setAlpha(alpha);
      p.setBrush(c);
      p.drawRoundedRect(QRectF(x, y, cell - 3, cell - 3), 2, 2);
    }
  }
  // The mark: four tiles holding a play sign.
  skin::PaintMark(p, QPointF(16, 9), 10, 2, QColor(0x15, 0x18, 0x1e));
  QFont name = font();
  name.setPixelSize(16);
  name.setWeight(QFont::Light);
  name.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
  p.setFont(name);
  p.setPen(kBright);
  // The name starts at x 46, right of the mark, and is centred in the 40-pixel header.
  p.drawText(QRectF(46, 0, 200, 40), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Tessaro"));
  p.setPen(QPen(QColor(0x26, 0x2b, 0x33), 1));
  // The half-pixel y puts the 1-pixel line on row 40.
  p.drawLine(QPointF(0, 40.5), QPointF(400, 40.5));

  // Strip.
  QLinearGradient sg(QPointF(8, 0), QPointF(392, 0));
  sg.setColorAt(0, kAccent);
  sg.setColorAt(0.6, kTeal);
  // The strip ends in a translucent teal on the right.
  sg.setColorAt(1, QColor(0x3d, 0xc1, 0xb0, 60));
  p.setPen(Qt::NoPen);
  p.setBrush(sg);
  p.drawRoundedRect(QRectF(8, 46, 384, 4), 1.5, 1.5);

  // Body.
  QLinearGradient bg(QPointF(0, 50), QPointF(0, 308));
  // The body panel runs from y 50 to y 308. Its 8-pixel side margins match the strip's.
  bg.setColorAt(0, QColor(0x20, 0x23, 0x29));
  bg.setColorAt(1, QColor(0x1a, 0x1c, 0x21));
  p.fillRect(QRectF(8, 50, 384, 258), bg);
  // A faint accent glow spreads from the top middle of the panel, radius 220.
  QRadialGradient glow(QPointF(200, 50), 220);
  glow.setColorAt(0, QColor(0x4f, 0xa3, 0xff, 22));
  glow.setColorAt(1, QColor(0x4f, 0xa3, 0xff, 0));
  p.fillRect(QRectF(8, 50, 384, 258), glow);
  // A hairline under the version, above the changes.
  p.setPen(QPen(QColor(0x2c, 0x31, 0x39), 1));
  // The line lies between the version label (y 82 to 102) and the list, which starts at 116.
  p.drawLine(QPointF(40, 108.5), QPointF(360, 108.5));

  // Footer.
  QPainterPath footer;
  // The rounded rect from 302 to 314, minus its top half, leaves a 6-pixel band from 308 to 314,
  // rounded only at the bottom.
  footer.addRoundedRect(QRectF(8, 302, 384, 12), 5, 5);
  QPainterPath top;
  top.addRect(QRectF(8, 302, 384, 6));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x16, 0x18, 0x1d));
  p.drawPath(footer.subtracted(top));

  // A hairline frame, since the window has no border of its own.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(kEdge, 1));
  // Half-pixel inset so the 1-pixel frame lands inside the window's edge pixels.
  p.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
}

// ---- controller ----

TUpdateUi::TUpdateUi(TLangDispatcher& lang, TUpdateConfig config)
    : lang_(lang), checker_(std::move(config)) {
  // The default opener. Callers may replace OpenUrl or clear it, and an empty one makes OpenPage
  // return false.
  OpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  checker_.OnResult = [this](const TCheckResult& r) { Show(r); };
}

TUpdateUi::~TUpdateUi() {
  // Windows already closed deleted themselves (WA_DeleteOnClose), so their QPointers are null, and
  // deleting null does nothing.
  for (const auto& w : windows_) delete w.data();
}

bool TUpdateUi::OpenPage(const QString& page) {
  // False when no opener is set or the opener reports failure.
  return OpenUrl && OpenUrl(SitePage(checker_.Site(), page));
}

void TUpdateUi::Show(const TCheckResult& result) {
  // Drops entries for windows already deleted, so windows_ does not grow with every check.
  std::erase_if(windows_, [](const QPointer<QWidget>& w) { return w.isNull(); });
  // An offer kind without offer data falls through to the manual-only branches below.
  if (result.kind == TCheckResult::Kind::Offer && result.offer) {
    auto* dialog = new TUpdateDialog(*result.offer, lang_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Not modal: the main window stays in use while the offer waits for an answer.
    QObject::connect(dialog, &QDialog::finished, dialog, [this, dialog](int r) {
      if (r == TUpdateDialog::kDownload) OpenPage(QStringLiteral("download"));
      checker_.Remember(dialog->SkipChecked());
    });
    windows_.emplace_back(dialog);
    dialog->show();
    // OnWindow is optional; each dialog and box is reported only after it is shown.
    if (OnWindow) OnWindow(dialog);
    return;
  }
  // Automatic checks stay silent unless they find an offer.
  if (result.mode != TCheckMode::Manual) return;
  if (result.kind == TCheckResult::Kind::NothingNew) ShowBox(false);
  if (result.kind == TCheckResult::Kind::Failed) ShowBox(true);
}

void TUpdateUi::ShowBox(bool failed) {
  QString text = lang_.Text(failed ? "Updater.CheckFailed" : "Updater.NoNewVersions");
  // Windows line ends in the text are turned into plain newlines before the box shows it.
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  auto* box = new QMessageBox(failed ? QMessageBox::Critical : QMessageBox::NoIcon,
                              failed ? QString() : QStringLiteral(" "), text, QMessageBox::Ok);
  box->setWindowFlag(Qt::WindowStaysOnTopHint);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // The box deletes itself on close and is tracked like the dialog, so the destructor can reach it
  // while it is open.
  windows_.emplace_back(box);
  box->show();
  if (OnWindow) OnWindow(box);
}

}  // namespace tessaro

/*
 * Builds the playlist frame, a 25-pixel button bar (open, add, save) above a custom-drawn list,
 * with a strip on the left edge that resizes the frame. The frame owns a TPlaylist model and gives
 * it two callbacks: one opens a file through the owner, the other scrolls the view to a row.
 * TPlaylistView lays rows out at a fixed kRowHeight from the scroll bar's value and asks
 * TPlaylistDelegate to paint each exposed row. It keeps a keyboard row and reports clicks or Enter
 * through Clicked and Delete through Remove, and both are wired to the model. The dialogs and
 * drops hand file paths to the model's ParseList.
 */
#include "ui/playlist_frame.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/common/time_format.h"
#include "platform/common/units.h"
#include "playlist/file_sources.h"

namespace tessaro {

namespace {

// Band b starts b * kBandStep pixels down the band image, at 0, 38 and 76.
constexpr int kBandStep = 38;  // bands are kRowHeight high and 2 pixels apart
const QColor kText(255, 255, 255);
const QColor kExt(79, 79, 79);
const QColor kPlayingDuration(79, 207, 254);
const QColor kBackground(24, 24, 24);

// The 10-pixel strip on the frame's left edge: dragging it makes the frame wider or narrower.
class TSizeStrip final : public QWidget {
 public:
  explicit TSizeStrip(QWidget* frame) : QWidget(frame), frame_(frame) {
    setFixedWidth(10);
    setCursor(Qt::SizeHorCursor);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    // The press records where the pointer and the width started, so each move is measured from
    // that origin and errors do not build up over many moves.
    startX_ = e->globalPosition().x();
    startWidth_ = frame_->width();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!(e->buttons() & Qt::LeftButton)) return;
    // The strip sits on the left edge, so moving left widens the frame: a start width of 300 and a
    // pointer 40 pixels to the left give 340. The result never goes below kMinWidth.
    const int width = startWidth_ - static_cast<int>(e->globalPosition().x() - startX_);
    frame_->setFixedWidth(std::max(TfrPlaylist::kMinWidth, width));
  }

 private:
  QWidget* frame_;
  double startX_ = 0;
  int startWidth_ = 0;
};

// Fallback texts, used when the owner has no text table or returns an empty text; any other name
// gives an empty string.
QString EnglishText(const QString& name) {
  if (name == QLatin1String("IDS_7")) return QStringLiteral("Mediafiles|");
  if (name == QLatin1String("IDS_8")) return QStringLiteral("Video|");
  if (name == QLatin1String("IDS_9")) return QStringLiteral("Audio|");
  if (name == QLatin1String("M3U")) return QStringLiteral("M3U playlist");
  return {};
}

}  // namespace

QImage TPlaylistDelegate::MakeBands() {
  // The image is 64 pixels wide and tall enough for three bands: playing, even rows and odd rows.
  // The 2-pixel gaps between them keep the background colour.
  QImage img(64, 2 * kBandStep + kRowHeight, QImage::Format_RGB32);
  img.fill(kBackground);
  QPainter p(&img);
  const struct {
    QColor top, bottom;
  } bands[3] = {{QColor(28, 70, 104), QColor(16, 44, 68)},
                {QColor(46, 46, 46), QColor(36, 36, 36)},
                {QColor(56, 56, 56), QColor(44, 44, 44)}};
  for (int b = 0; b < 3; ++b) {
    const int y = b * kBandStep;
    QLinearGradient g(0, y, 0, y + kRowHeight);
    g.setColorAt(0, bands[b].top);
    g.setColorAt(1, bands[b].bottom);
    p.fillRect(QRect(0, y, img.width(), kRowHeight), g);
    // Each band ends in a one-pixel line, darker than its bottom colour, that separates
    // neighbouring rows.
    p.fillRect(QRect(0, y + kRowHeight - 1, img.width(), 1), bands[b].bottom.darker(150));
  }
  return img;
}

TPlaylistDelegate::TPlaylistDelegate(QObject* parent)
    : QStyledItemDelegate(parent), pnl_bmp_(MakeBands()) {}

QSize TPlaylistDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return {option.rect.width(), kRowHeight};
}

void TPlaylistDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  const QRect c = option.rect;
  const int r = index.row();
  const bool playing = index.data(TPlaylist::RolePlaying).toBool();
  painter->save();
  // The band stretched over the cell, rows and columns repeated, no filtering.
  const int band = playing ? 0 : (r % 2 == 0 ? kBandStep : 2 * kBandStep);
  painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter->drawImage(c, pnl_bmp_, QRect(0, band, pnl_bmp_.width(), kRowHeight));

  QFont first = option.font;
  first.setPointSize(8);
  painter->setFont(first);
  painter->setPen(kText);
  const QRect line1(c.left() + 6, c.top() + 2, c.width() - 26, c.height() - 2);
  const QString title =
      QStringLiteral("%1.  %2").arg(r + 1).arg(index.data(Qt::DisplayRole).toString());
  painter->drawText(line1, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                    QFontMetrics(first).elidedText(title, Qt::ElideRight, line1.width()));

  const qint64 duration = index.data(TPlaylist::RoleDuration).toLongLong();
  // The second line, with the extension and the time, appears only when the duration is known and
  // above zero. The duration comes in units and is turned into milliseconds for FormatTime.
  if (duration > 0) {
    QFont second = option.font;
    second.setPointSize(10);
    painter->setFont(second);
    const QRect line2(c.left() + 6, c.top() + 19, c.width() - 12, c.height() - 19);
    const QString time = QString::fromStdString(FormatTime(duration / kUnitsPerMs));
    const QFontMetrics fm(second);
    const int timeWidth = fm.horizontalAdvance(time);
    painter->setPen(kExt);
    painter->drawText(line2, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                      fm.elidedText(index.data(TPlaylist::RoleExt).toString(), Qt::ElideRight,
                                    std::max(0, line2.width() - timeWidth - 6)));
    painter->setPen(playing ? kPlayingDuration : kText);
    painter->drawText(line2, Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine, time);
  }
  painter->restore();
}

TPlaylistView::TPlaylistView(QWidget* parent) : QAbstractScrollArea(parent) {
  // With the vertical bar always shown, the viewport's width stays the same when the list grows
  // past one page.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::PointingHandCursor);
  viewport()->setAutoFillBackground(false);
  verticalScrollBar()->setSingleStep(TPlaylistDelegate::kRowHeight);
}

void TPlaylistView::SetModel(QAbstractItemModel* model) {
  // The old model's connections are cut first, so a model that is replaced, or cleared with null
  // by the destructor, no longer calls into the view.
  for (const auto& c : connections_) QObject::disconnect(c);
  connections_.clear();
  model_ = model;
  current_ = -1;
  if (model) {
    auto changed = [this] { RowsChanged(); };
    // The viewport is the context of each connection, so the connections end when the viewport is
    // destroyed.
    connections_ = {
        QObject::connect(model, &QAbstractItemModel::rowsInserted, viewport(), changed),
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, viewport(), changed),
        QObject::connect(model, &QAbstractItemModel::modelReset, viewport(), changed),
        QObject::connect(model, &QAbstractItemModel::layoutChanged, viewport(), changed),
        QObject::connect(model, &QAbstractItemModel::dataChanged, viewport(),
                         [this](const QModelIndex& first, const QModelIndex& last) {
                           const QRect area = VisualRect(first.row()).united(VisualRect(last.row()));
                           // A change to the data repaints only the union of the changed rows, and
                           // only when that area is on screen.
                           if (area.intersects(viewport()->rect())) viewport()->update(area);
                         })};
  }
  RowsChanged();
}

void TPlaylistView::RowsChanged() {
  // After rows are removed, the current row moves up to the new last row; an empty list gives -1.
  if (current_ >= Rows()) current_ = Rows() - 1;
  UpdateRange();
  viewport()->update();
}

void TPlaylistView::UpdateRange() {
  // The content height is computed in 64 bits so a very long list cannot overflow an int. When
  // every row fits in the viewport the range is 0..0 and nothing scrolls.
  const qint64 content = static_cast<qint64>(Rows()) * TPlaylistDelegate::kRowHeight;
  const int page = viewport()->height();
  verticalScrollBar()->setPageStep(page);
  verticalScrollBar()->setRange(0, static_cast<int>(std::max<qint64>(0, content - page)));
}

QRect TPlaylistView::VisualRect(int row) const {
  // Rows are placed in viewport coordinates as row times kRowHeight minus the scroll offset, so a
  // row outside the view gets a negative top or a top past the viewport's height.
  const int top = row * TPlaylistDelegate::kRowHeight - verticalScrollBar()->value();
  return {0, top, viewport()->width(), TPlaylistDelegate::kRowHeight};
}

int TPlaylistView::RowAt(int y) const {
  if (y < 0) return -1;
  // Y is in viewport coordinates. A point above the viewport or below the last row gives -1.
  const int row = (y + verticalScrollBar()->value()) / TPlaylistDelegate::kRowHeight;
  return row < Rows() ? row : -1;
}

void TPlaylistView::ScrollTo(int row) {
  if (row < 0 || row >= Rows()) return;
  const QRect r = VisualRect(row);
  QScrollBar* bar = verticalScrollBar();
  // The list scrolls as little as possible. A row above the view is brought to the top edge, a row
  // below it to the bottom edge, and a row already in full view is left in place. QRect::bottom()
  // is top + height - 1, hence the + 1.
  if (r.top() < 0)
    bar->setValue(bar->value() + r.top());
  else if (r.bottom() >= viewport()->height())
    bar->setValue(bar->value() + r.bottom() - viewport()->height() + 1);
}

void TPlaylistView::SetCurrentRow(int row) {
  // -1 clears the current row. A row out of range, or the row that is already current, changes
  // nothing.
  if (row < -1 || row >= Rows() || row == current_) return;
  // Only the old and new rows are repainted, so their focus outlines update without redrawing the
  // whole list.
  if (current_ >= 0) viewport()->update(VisualRect(current_));
  current_ = row;
  if (row >= 0) {
    ScrollTo(row);
    viewport()->update(VisualRect(row));
  }
}

void TPlaylistView::paintEvent(QPaintEvent* e) {
  QPainter p(viewport());
  p.fillRect(e->rect(), kBackground);
  if (!model_ || !delegate_) return;
  const int rows = Rows();
  // When the exposed top lies below the last row, RowAt gives -1 and painting starts at row 0. The
  // loop stops at the first row whose top passes the exposed bottom.
  const int first = std::max(0, RowAt(e->rect().top()));
  QStyleOptionViewItem option;
  option.initFrom(viewport());
  option.font = font();
  for (int row = first; row < rows; ++row) {
    option.rect = VisualRect(row);
    if (option.rect.top() > e->rect().bottom()) break;
    delegate_->paint(&p, option, model_->index(row, 0));
  }
  if (current_ >= 0 && hasFocus()) {
    // Only a thin outline: where the keyboard is, without drawing a selection.
    p.setPen(QColor(255, 255, 255, 60));
    p.drawRect(VisualRect(current_).adjusted(0, 0, -1, -1));
  }
}

void TPlaylistView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  UpdateRange();
}

void TPlaylistView::scrollContentsBy(int, int) {
  // Row positions are worked out from the scroll bar's value at paint time, so a scroll needs only
  // a repaint.
  viewport()->update();
}

void TPlaylistView::mousePressEvent(QMouseEvent* e) {
  // Only a left press is remembered and moves the current row; any other button clears pressed_.
  pressed_ = e->button() == Qt::LeftButton ? RowAt(static_cast<int>(e->position().y())) : -1;
  if (pressed_ >= 0) SetCurrentRow(pressed_);
}

void TPlaylistView::mouseReleaseEvent(QMouseEvent* e) {
  const int row = RowAt(static_cast<int>(e->position().y()));
  // A click counts only when the left button is released over the row it was pressed on, so a
  // press that slides to another row does nothing.
  if (e->button() == Qt::LeftButton && row >= 0 && row == pressed_ && Clicked) Clicked(row);
  pressed_ = -1;
}

void TPlaylistView::keyPressEvent(QKeyEvent* e) {
  const int rows = Rows();
  // A page is the number of whole rows that fit in the viewport, at least 1.
  const int page = std::max(1, viewport()->height() / TPlaylistDelegate::kRowHeight);
  switch (e->key()) {
    case Qt::Key_Delete:
      if (current_ >= 0 && Remove) Remove({current_});
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (current_ >= 0 && Clicked) Clicked(current_);
      break;
    // From -1, Down and Up both land on row 0. In an empty list the target is -1, which already
    // equals current_, so nothing happens.
    case Qt::Key_Down: SetCurrentRow(std::min(rows - 1, current_ + 1)); break;
    case Qt::Key_Up: SetCurrentRow(std::max(0, current_ - 1)); break;
    case Qt::Key_PageDown: SetCurrentRow(std::min(rows - 1, current_ + page)); break;
    case Qt::Key_PageUp: SetCurrentRow(std::max(0, current_ - page)); break;
    case Qt::Key_Home: SetCurrentRow(rows > 0 ? 0 : -1); break;
    case Qt::Key_End: SetCurrentRow(rows - 1); break;
    // Keys not listed go to the scroll area's own handling and skip the accept below.
    default: QAbstractScrollArea::keyPressEvent(e); return;
  }
  e->accept();
}

TfrPlaylist::TfrPlaylist(TOwner owner, const std::string& filtersPath, QWidget* parent)
    : QWidget(parent),
      owner_(std::move(owner)),
      model_(std::make_unique<TPlaylist>(
          TPlaylist::TOwner{[this](const std::string& f) {
                              // Without an owner OpenFile callback, every open the model asks for
                              // fails.
                              return owner_.OpenFile ? owner_.OpenFile(f) : false;
                            },
                            [this](int64_t idx) { VT->ScrollTo(static_cast<int>(idx)); }},
          filtersPath + "libmediainfo.so.0")),
      Playeditem(model_->Playeditem),
      toMainForm(model_->toMainForm),
      shuffle(model_->shuffle),
      loop(model_->loop) {
  setMinimumWidth(kMinWidth);
  setAcceptDrops(true);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, kBackground);
  setPalette(pal);

  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(new TSizeStrip(this));
  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  outer->addLayout(column);

  auto* bar = new QWidget(this);
  bar->setFixedHeight(25);
  auto* barLayout = new QHBoxLayout(bar);
  barLayout->setContentsMargins(2, 0, 2, 0);
  barLayout->setSpacing(2);
  auto button = [&](QStyle::StandardPixmap icon, const QString& hint) {
    auto* b = new QToolButton(bar);
    b->setIcon(style()->standardIcon(icon));
    b->setToolTip(hint);  // the frame's hints are Russian in either language
    b->setAutoRaise(true);
    b->setFixedSize(25, 23);
    barLayout->addWidget(b);
    return b;
  };
  btn_open = button(QStyle::SP_DialogOpenButton, QStringLiteral("открыть файлы"));
  btn_add = button(QStyle::SP_FileDialogNewFolder, QStringLiteral("Добавить в плейлист"));
  btn_save = button(QStyle::SP_DialogSaveButton, QStringLiteral("Сохранить плейлист"));
  barLayout->addStretch(1);
  column->addWidget(bar);

  VT = new TPlaylistView(this);
  VT->SetDelegate(new TPlaylistDelegate(VT));
  VT->SetModel(model_.get());
  VT->Remove = [this](std::vector<int64_t> rows) { model_->Remove(std::move(rows)); };
  VT->Clicked = [this](int row) { model_->Play(row); };  // in any mode
  column->addWidget(VT, 1);
  // Open passes true to ParseList and Add passes false, and a drop passes true like Open.
  QObject::connect(btn_open, &QToolButton::clicked, [this] { OpenDialog(true); });
  QObject::connect(btn_add, &QToolButton::clicked, [this] { OpenDialog(false); });
  QObject::connect(btn_save, &QToolButton::clicked, [this] { SaveDialog(); });
}

TfrPlaylist::~TfrPlaylist() {
  VT->SetModel(nullptr);  // the view goes after the model it shows
}

QString TfrPlaylist::Text(const char* name) const {
  const QString n = QString::fromLatin1(name);
  // The owner's text in the active language is used first; when it is missing or empty, the
  // English fallback is used.
  if (owner_.Text) {
    QString t = owner_.Text(n);
    if (!t.isEmpty()) return t;
  }
  return EnglishText(n);
}

void TfrPlaylist::OpenDialog(bool immediate) {
  // The filter list is built on the first use and kept, so later dialogs reuse it unchanged.
  if (openFilter_.isEmpty()) {
    openFilter_ = QtNameFilters(OpenDialogFilter(Text("IDS_7").toStdString(),
                                                 Text("IDS_8").toStdString(),
                                                 Text("IDS_9").toStdString()));
  }
  QFileDialog dialog(this);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setNameFilters(openFilter_);
  dialog.selectNameFilter(openFilter_.front());
  if (!lastFolder_.isEmpty()) dialog.setDirectory(lastFolder_);
  if (dialog.exec() != QDialog::Accepted) return;
  // The folder is remembered only when the dialog is accepted, and the next dialog opens there.
  lastFolder_ = dialog.directory().absolutePath();
  std::vector<std::string> paths;
  // Names are encoded for the file system before they reach the model as std::string.
  for (const QString& f : dialog.selectedFiles()) paths.push_back(QFile::encodeName(f).toStdString());
  if (!paths.empty()) model_->ParseList(paths, immediate);
}

void TfrPlaylist::SaveDialog() {
  // Nothing is offered for saving while the playlist is empty.
  if (model_->Count() == 0) return;
  QFileDialog dialog(this);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // The m3u suffix is added when the chosen name has none, and the name offered at first is
  // "playlist".
  dialog.setDefaultSuffix(QStringLiteral("m3u"));
  dialog.setNameFilter(Text("M3U") + QStringLiteral(" (*.m3u)"));
  if (!lastFolder_.isEmpty()) dialog.setDirectory(lastFolder_);
  dialog.selectFile(QStringLiteral("playlist"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString file = dialog.selectedFiles().front();
  if (!model_->SavePlaylist(QFile::encodeName(file).toStdString()))
    QMessageBox::warning(this, QStringLiteral("Tessaro"), file);
}

void TfrPlaylist::dragEnterEvent(QDragEnterEvent* e) {
  // Only drags that carry URLs are accepted, so the drop handler sees nothing else.
  if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void TfrPlaylist::dropEvent(QDropEvent* e) {
  const std::vector<std::string> paths = DroppedPaths(e->mimeData()->urls());
  // When none of the dropped URLs yields a path, the drop is left unaccepted and the playlist is
  // unchanged.
  if (paths.empty()) return;
  e->acceptProposedAction();
  model_->ParseList(paths, true);
}

}  // namespace tessaro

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
#include <QPainter>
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
    startX_ = e->globalPosition().x();
    startWidth_ = frame_->width();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!(e->buttons() & Qt::LeftButton)) return;
    const int width = startWidth_ - static_cast<int>(e->globalPosition().x() - startX_);
    frame_->setFixedWidth(std::max(TfrPlaylist::kMinWidth, width));
  }

 private:
  QWidget* frame_;
  double startX_ = 0;
  int startWidth_ = 0;
};

QString EnglishText(const QString& name) {
  if (name == QLatin1String("IDS_7")) return QStringLiteral("Mediafiles|");
  if (name == QLatin1String("IDS_8")) return QStringLiteral("Video|");
  if (name == QLatin1String("IDS_9")) return QStringLiteral("Audio|");
  if (name == QLatin1String("M3U")) return QStringLiteral("M3U playlist");
  return {};
}

}  // namespace

QImage TPlaylistDelegate::MakeBands() {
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

TPlaylistView::TPlaylistView(QWidget* parent) : QListView(parent) {
  setUniformItemSizes(true);  // row geometry without asking every row: 100 000 rows stay fast
  setLayoutMode(QListView::Batched);
  setBatchSize(2000);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setFrameShape(QFrame::NoFrame);
  viewport()->setCursor(Qt::PointingHandCursor);
  QPalette pal = palette();
  pal.setColor(QPalette::Base, kBackground);
  setPalette(pal);
}

void TPlaylistView::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Delete && Remove) {
    std::vector<int64_t> rows;
    for (const QModelIndex& i : selectionModel()->selectedRows()) rows.push_back(i.row());
    if (rows.empty() && currentIndex().isValid()) rows.push_back(currentIndex().row());
    if (!rows.empty()) Remove(std::move(rows));
    e->accept();
    return;
  }
  QListView::keyPressEvent(e);
}

TfrPlaylist::TfrPlaylist(TOwner owner, const std::string& filtersPath, QWidget* parent)
    : QWidget(parent),
      owner_(std::move(owner)),
      model_(std::make_unique<TPlaylist>(
          TPlaylist::TOwner{[this](const std::string& f) {
                              return owner_.OpenFile ? owner_.OpenFile(f) : false;
                            },
                            [this](int64_t idx) {
                              VT->scrollTo(model_->index(static_cast<int>(idx)),
                                           QAbstractItemView::EnsureVisible);
                            }},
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
  VT->setItemDelegate(new TPlaylistDelegate(VT));
  VT->setModel(model_.get());
  VT->Remove = [this](std::vector<int64_t> rows) { model_->Remove(std::move(rows)); };
  column->addWidget(VT, 1);

  // A click plays the row, in any mode.
  QObject::connect(VT, &QAbstractItemView::clicked,
                   [this](const QModelIndex& i) { model_->Play(i.row()); });
  QObject::connect(btn_open, &QToolButton::clicked, [this] { OpenDialog(true); });
  QObject::connect(btn_add, &QToolButton::clicked, [this] { OpenDialog(false); });
  QObject::connect(btn_save, &QToolButton::clicked, [this] { SaveDialog(); });
}

TfrPlaylist::~TfrPlaylist() {
  VT->setModel(nullptr);  // the view goes after the model it shows
}

QString TfrPlaylist::Text(const char* name) const {
  const QString n = QString::fromLatin1(name);
  if (owner_.Text) {
    const QString t = owner_.Text(n);
    if (!t.isEmpty()) return t;
  }
  return EnglishText(n);
}

void TfrPlaylist::OpenDialog(bool immediate) {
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
  lastFolder_ = dialog.directory().absolutePath();
  std::vector<std::string> paths;
  for (const QString& f : dialog.selectedFiles()) paths.push_back(QFile::encodeName(f).toStdString());
  if (!paths.empty()) model_->ParseList(paths, immediate);
}

void TfrPlaylist::SaveDialog() {
  if (model_->Count() == 0) return;
  QFileDialog dialog(this);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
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
  if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void TfrPlaylist::dropEvent(QDropEvent* e) {
  const std::vector<std::string> paths = DroppedPaths(e->mimeData()->urls());
  if (paths.empty()) return;
  e->acceptProposedAction();
  model_->ParseList(paths, true);
}

}  // namespace tessaro

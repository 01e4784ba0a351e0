/*
 * Builds a modal dialog that lists each known video type and then each audio type as a checkable
 * row, and writes the user's choice back when Save is pressed. At construction a row is checked if
 * the probe finds its extension associated with its group's ProgID. A row is also checked if its
 * type is in the saved list but no longer associated; such a row also gets the amber mark, and
 * extchanged is set so that the header text becomes a warning. Checking a row, by hand through
 * SetChecked or with a select button, clears its mark. Save gathers the rows by group, passes them
 * to SaveChoices, and starts the elevated repair when that returns true.
 */
#include "ui/associations_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "system/associations.h"
#include "system/known_types.h"
#include "ui/dialog_controls.h"
#include "ui/skin/skin.h"
#include "ui/texts.h"

namespace tessaro {
namespace {

// These are item data roles: the group (0 video, 1 audio) is stored on the extension cell, and the
// lost-association flag on the description cell.
constexpr int kGroupRole = Qt::UserRole;
constexpr int kMarkRole = Qt::UserRole + 1;

// The mark of a row whose association was lost: a small amber disc with an exclamation point.
QPixmap MarkImage(qreal ratio) {
  const int side = 14;
  // The pixmap is sized in device pixels and tagged with the ratio, so it draws 14 logical pixels
  // wide and stays sharp; at ratio 2 it is 28x28 device pixels.
  QPixmap pm(QSize(side, side) * ratio);
  pm.setDevicePixelRatio(ratio);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xff, 0x8a, 0x5c));
  p.drawEllipse(QRectF(1, 1, side - 2, side - 2));
  p.setBrush(QColor(0x1c, 0x1e, 0x22));
  p.drawRoundedRect(QRectF(side / 2.0 - 1, 3.5, 2, 5), 1, 1);
  p.drawEllipse(QRectF(side / 2.0 - 1.1, 9.4, 2.2, 2.2));
  return pm;
}

QString Sheet() {
  // The table rules come after the shared skin sheet, so where the two overlap with equal
  // specificity these rules apply.
  return skin::StyleSheet() + QStringLiteral(R"(
QTableWidget { color: #dde1e7; background-color: #16181b; alternate-background-color: #1a1c20;
  gridline-color: #2a2e35; border: 1px solid #2f343b; selection-background-color: #2f5f8f;
  selection-color: #ffffff; font-size: 12px; }
QTableWidget::item { padding: 0px 4px; }
QTableWidget::indicator { width: 12px; height: 12px; border: 1px solid #4a515b; border-radius: 3px;
  background: #0e1013; }
QTableWidget::indicator:hover { border-color: #4fa3ff; }
QTableWidget::indicator:checked { background: #4fa3ff; border: 1px solid #9ccbff; }
QHeaderView::section { color: #9ea5af; background-color: #24272c; border: none;
  border-right: 1px solid #2f343b; border-bottom: 1px solid #2f343b; padding: 3px 6px; }
QDialog QPushButton { padding: 4px 8px; min-width: 0px; }
QLabel#lbl_hello { font-size: 12px; }
QScrollBar:vertical { background: #16181b; width: 10px; margin: 0px; }
QScrollBar::handle:vertical { background: #3a3f47; border-radius: 4px; min-height: 24px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }
)");
}

}  // namespace

TForm_RegisterFiles::TForm_RegisterFiles(TLangDispatcher& lang, QWidget* owner,
                                         RunElevatedFn runElevated)
    : QDialog(owner, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint),
      lang_(lang),
      runElevated_(std::move(runElevated)) {
  setObjectName("Form_RegisterFiles");
  setModal(true);
  setFixedSize(kClientSize);
  setPalette(skin::Palette());
  setStyleSheet(Sheet());
  // The mark is drawn once, for the dialog's pixel ratio at construction, and reused as the icon
  // of every marked row.
  mark_ = MarkImage(devicePixelRatioF());

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(8, 8, 8, 8);
  root->setSpacing(6);
  lbl_hello = new QLabel(this);
  lbl_hello->setObjectName("lbl_hello");
  lbl_hello->setWordWrap(true);
  root->addWidget(lbl_hello);

  auto* selects = new QHBoxLayout;
  selects->setSpacing(6);
  btn_all = new QPushButton(this);
  btn_all_video = new QPushButton(this);
  btn_allAudio = new QPushButton(this);
  for (QPushButton* b : {btn_all, btn_all_video, btn_allAudio}) {
    b->setAutoDefault(false);
    // Stretch factors of 3, 2 and 2 give the select-all button the wider share of the row.
    selects->addWidget(b, b == btn_all ? 3 : 2);
  }
  root->addLayout(selects);

  // There are two columns: the checkable extension, and its description; the rows are added below.
  lv = new QTableWidget(0, 2, this);
  lv->setObjectName("lv");
  lv->setShowGrid(true);
  lv->setSelectionBehavior(QAbstractItemView::SelectRows);
  lv->setSelectionMode(QAbstractItemView::SingleSelection);
  lv->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lv->verticalHeader()->hide();
  lv->verticalHeader()->setDefaultSectionSize(20);
  lv->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
  lv->horizontalHeader()->setStretchLastSection(true);
  lv->horizontalHeader()->setHighlightSections(false);
  // The first column stays 100 pixels wide and the description takes the rest; with no horizontal
  // scroll bar, longer descriptions are cut off.
  lv->setColumnWidth(0, 100);
  lv->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  lv->setIconSize(QSize(14, 14));
  root->addWidget(lv, 1);

  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  btn_ok = new QPushButton(this);
  btn_ok->setDefault(true);
  btn_cancel = new QPushButton(this);
  btn_cancel->setAutoDefault(false);
  bottom->addWidget(btn_ok);
  bottom->addWidget(btn_cancel);
  root->addLayout(bottom);

  // The rows: checked as found; a saved type that lost its association is checked and marked.
  const TAssociationProbe probe;
  // Rows are appended in table order, so the video rows come first, followed by the audio rows.
  auto addRows = [&](const auto& table, int group, std::string_view progId,
                     const std::vector<std::string>& saved) {
    for (const MediaType& m : table) {
      const int row = lv->rowCount();
      lv->insertRow(row);
      auto* ext = new QTableWidgetItem(QString::fromUtf8(m.Ext.data(), qsizetype(m.Ext.size())));
      ext->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
      ext->setData(kGroupRole, group);
      auto* desc =
          new QTableWidgetItem(QString::fromUtf8(m.Desc.data(), qsizetype(m.Desc.size())));
      desc->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
      // The extension is stored without a dot, and the probe is asked with one, so avi is looked
      // up as .avi.
      bool checked = probe.IsExtAssociated("." + std::string(m.Ext), progId);
      // A saved type that the probe no longer finds is checked again, so that Save restores it;
      // only these rows get the mark.
      if (!checked && std::find(saved.begin(), saved.end(), m.Ext) != saved.end()) {
        checked = true;
        desc->setIcon(QIcon(mark_));
        desc->setData(kMarkRole, true);
        // ApplyTexts reads this flag to choose the warning text and colour.
        extchanged = true;
      }
      ext->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
      lv->setItem(row, 0, ext);
      lv->setItem(row, 1, desc);
    }
  };
  // Video is group 0 and audio group 1, which matches the values the select buttons pass to
  // CheckGroup.
  addRows(VideoTypes, 0, kVideoProgID, RegisteredVideo());
  addRows(AudioTypes, 1, kAudioProgID, RegisteredAudio());

  connect(btn_all, &QPushButton::clicked, this, [this] { btn_allClick(); });
  connect(btn_all_video, &QPushButton::clicked, this, [this] { btn_all_videoClick(); });
  connect(btn_allAudio, &QPushButton::clicked, this, [this] { btn_allAudioClick(); });
  connect(btn_ok, &QPushButton::clicked, this, [this] { btn_okClick(); });
  // Cancel ends with kCancelled without saving; Save ends with kSaved whether or not SaveChoices
  // or the elevated start succeeds.
  connect(btn_cancel, &QPushButton::clicked, this, [this] { done(kCancelled); });

  lang_.Register(this, [this] { ApplyTexts(); });
}

void TForm_RegisterFiles::ApplyTexts() {
  setWindowTitle(lang_.Text("Form_RegisterFiles.Caption"));
  // The warning colour is set only here, and the shown code never clears extchanged, so the
  // warning stays through language changes.
  if (extchanged) {
    lbl_hello->setText(lang_.Text("Form_RegisterFiles.strRedSave"));
    lbl_hello->setStyleSheet("color: rgb(255, 185, 185);");
  } else {
    lbl_hello->setText(lang_.Text("Form_RegisterFiles.lbl_hello.Caption"));
  }
  btn_all->setText(lang_.Text("Form_RegisterFiles.btn_all.Caption"));
  btn_all_video->setText(lang_.Text("Form_RegisterFiles.btn_all_video.Caption"));
  btn_allAudio->setText(lang_.Text("Form_RegisterFiles.btn_allAudio.Caption"));
  lv->setHorizontalHeaderLabels(
      {lang_.Text("Form_RegisterFiles.lv.Column0"), lang_.Text("Form_RegisterFiles.lv.Column1")});
  btn_ok->setText(lang_.Text("Form_RegisterFiles.btn_ok.Caption"));
  btn_cancel->setText(lang_.Text("Form_RegisterFiles.btn_cancel.Caption"));
}

void TForm_RegisterFiles::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // The dialog is centred on the primary screen rather than its owner, because CentreOn is passed
  // null.
  if (!e->spontaneous()) CentreOn(this, nullptr);
}

void TForm_RegisterFiles::CheckGroup(int group) {
  for (int row = 0; row < lv->rowCount(); ++row) {
    // A negative group matches every row; otherwise only rows whose extension cell carries that
    // group are checked.
    if (group >= 0 && lv->item(row, 0)->data(kGroupRole).toInt() != group) continue;
    // Checking through SetChecked also removes the lost-association mark.
    SetChecked(row, true);
  }
}

void TForm_RegisterFiles::btn_allClick() { CheckGroup(-1); }
void TForm_RegisterFiles::btn_all_videoClick() { CheckGroup(0); }
void TForm_RegisterFiles::btn_allAudioClick() { CheckGroup(1); }

void TForm_RegisterFiles::btn_okClick() {
  std::vector<std::pair<std::string, bool>> video, audio;
  for (int row = 0; row < lv->rowCount(); ++row) {
    const QTableWidgetItem* item = lv->item(row, 0);
    (item->data(kGroupRole).toInt() == 0 ? video : audio)
        .emplace_back(item->text().toStdString(), IsChecked(row));
  }
  // The elevated repair runs only when SaveChoices returns true and a runner was given.
  if (SaveChoices(video, audio) && runElevated_)
    runElevated_(this, AssociationProgramPath(), "-REGREPAIR");
  done(kSaved);
}

int TForm_RegisterFiles::RowOf(const QString& ext) const {
  for (int row = 0; row < lv->rowCount(); ++row)
    if (lv->item(row, 0)->text() == ext) return row;
  return -1;
}

bool TForm_RegisterFiles::IsChecked(int row) const {
  return lv->item(row, 0)->checkState() == Qt::Checked;
}

bool TForm_RegisterFiles::IsMarked(int row) const {
  return lv->item(row, 1)->data(kMarkRole).toBool();
}

void TForm_RegisterFiles::SetChecked(int row, bool checked) {
  // Unchecking keeps any mark; only checking clears the icon and the flag.
  lv->item(row, 0)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  if (checked) {
    lv->item(row, 1)->setIcon(QIcon());
    lv->item(row, 1)->setData(kMarkRole, false);
  }
}

void ChangeFileRegs(QWidget* owner, bool withSender, TLangDispatcher& lang,
                    const RunElevatedFn& runElevated) {
  try {
    // Without a sender the dialog is skipped while every type is associated; from the menu it
    // always opens.
    if (IsAllAssociated() && !withSender) return;
    TForm_RegisterFiles dialog(lang, owner, runElevated);
    // An installer run checks every row, unless lost associations were found; checking all would
    // clear their marks, so in that case the probe's choices are kept.
    if (!withSender && !dialog.extchanged) dialog.btn_allClick();
    // Saving happens inside exec, through the Save button; the result code is not used here.
    dialog.exec();
  } catch (...) {
    // Nothing is shown: the associations simply stay as they were.
  }
}

}  // namespace tessaro

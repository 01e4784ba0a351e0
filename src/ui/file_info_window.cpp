/*
 * Builds the modal file-information dialog, a read-only black text pane with a permanent vertical
 * scroll bar, filled from the report source for one path. mnFileInfoClick loads the report,
 * centres the dialog on its parent and runs it with exec, so the call returns only when the dialog
 * closes.
 */
#include "ui/file_info_window.h"

#include <QPalette>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>
#include <utility>

#include "ui/dialog_controls.h"
#include "ui/texts.h"

namespace tessaro {

TfrFileInfo::TfrFileInfo(TReportSource source, TLangDispatcher& lang, QWidget* owner)
    : QDialog(owner, Qt::Tool), source_(std::move(source)), lang_(lang) {
  setModal(true);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  mmo1 = new QPlainTextEdit(this);
  mmo1->setObjectName("mmo1");
  mmo1->setReadOnly(true);
  mmo1->setFrameShape(QFrame::NoFrame);
  mmo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QPalette pal = mmo1->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    pal.setColor(group, QPalette::Base, Qt::black);
    pal.setColor(group, QPalette::Window, Qt::black);
    pal.setColor(group, QPalette::Text, Qt::white);
  }
  mmo1->setPalette(pal);
  mmo1->setStyleSheet(
      "QPlainTextEdit { background: black; color: white; selection-background-color: #2f5f9f; }"
      "QScrollBar:vertical { background: #101214; width: 12px; margin: 0; }"
      "QScrollBar::handle:vertical { background: #3a3f47; min-height: 24px; border-radius: 4px;"
      "  margin: 2px; }"
      "QScrollBar::handle:vertical:hover { background: #4fa3ff; }"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }");
  root->addWidget(mmo1);
  setFixedSize(kClientSize);
  lang_.Register(this, [this] { ApplyTexts(); });
}

void TfrFileInfo::ApplyTexts() {
  setWindowTitle(lang_.Text("frFileInfo.Caption"));
  // The font family comes from the text table, while the pixel size stays 13 in every language.
  QFont f(lang_.Text("frFileInfo.mmo1.Font"));
  f.setPixelSize(13);
  mmo1->setFont(f);
}

bool TfrFileInfo::LoadReport(const std::string& path) {
  TFileReport report;
  try {
    // Without a source the report is a default-constructed one.
    report = source_ ? source_(path) : TFileReport{};
  } catch (...) {
    report.status = TFileReport::TStatus::NotOpened;  // as a file that did not open
  }
  // With no library the dialog is not shown at all; any status other than Ready leaves the pane's
  // text as it was.
  if (report.status == TFileReport::TStatus::NoLibrary) return false;
  if (report.status == TFileReport::TStatus::Ready) {
    QString text = QString::fromStdString(report.text);
    // Line endings are reduced to \n before the text is shown.
    text.replace("\r\n", "\n");
    mmo1->setPlainText("File:  " + QString::fromStdString(path) + "\n\n" + text);
  }
  return true;
}

void TfrFileInfo::mnFileInfoClick(const std::string& path) {
  if (!LoadReport(path)) return;
  CentreOn(this, parentWidget());
  exec();
}

}  // namespace tessaro

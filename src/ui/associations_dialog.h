// The file-association dialog: one row per known type with a check box, its type and
// description, a mark on the rows whose saved association another program took, and Save, which
// applies the choice (asking for the elevated repair when the user's files cannot be written).
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QString>
#include <functional>
#include <string>

class QLabel;
class QPushButton;
class QTableWidget;

namespace tessaro {

class TLangDispatcher;

// Starts `file` with `params` with administrator rights, owned by `owner`; true when it started.
using RunElevatedFn =
    std::function<bool(QWidget* owner, const std::string& file, const std::string& params)>;

class TForm_RegisterFiles final : public QDialog {
 public:
  TForm_RegisterFiles(TLangDispatcher& lang, QWidget* owner, RunElevatedFn runElevated);

  static constexpr QSize kClientSize{356, 353};
  // The result codes of Save and Cancel.
  static constexpr int kSaved = 1;
  static constexpr int kCancelled = 2;

  // Set when some saved type was found no longer associated (its row is checked and marked).
  bool extchanged = false;

  QLabel* lbl_hello = nullptr;
  QPushButton* btn_all = nullptr;
  QPushButton* btn_all_video = nullptr;
  QPushButton* btn_allAudio = nullptr;
  QTableWidget* lv = nullptr;
  QPushButton* btn_ok = nullptr;
  QPushButton* btn_cancel = nullptr;

  void btn_allClick();
  void btn_all_videoClick();
  void btn_allAudioClick();
  void btn_okClick();

  // The row of an extension (video rows first, as listed), or -1.
  int RowOf(const QString& ext) const;
  bool IsChecked(int row) const;
  bool IsMarked(int row) const;
  void SetChecked(int row, bool checked);

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void ApplyTexts();
  void CheckGroup(int group);  // -1: every row

  TLangDispatcher& lang_;
  RunElevatedFn runElevated_;
  QPixmap mark_;
};

// The menu entry ("Какие файлы открывать?", with a sender) and the installer's "-INSTALL" (without
// one): without a sender nothing is shown while the saved associations are intact, and a fresh
// dialog starts with every row checked. Errors are swallowed.
void ChangeFileRegs(QWidget* owner, bool withSender, TLangDispatcher& lang,
                    const RunElevatedFn& runElevated);

}  // namespace tessaro

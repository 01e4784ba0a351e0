// The file-information window: the media-information library's text report of the open file,
// white serif text on black, in a modal tool window. The report comes from a callback, so the
// window does not depend on how the library is reached.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

class QPlainTextEdit;

namespace tessaro {

class TLangDispatcher;

struct TFileReport {
  enum class TStatus {
    NoLibrary,  // the library cannot be loaded: no window at all
    NotOpened,  // the library could not open the file: the window keeps its last text
    Ready,
  };
  TStatus status = TStatus::NoLibrary;
  std::string text;
};
using TReportSource = std::function<TFileReport(const std::string& path)>;

class TfrFileInfo final : public QDialog {
 public:
  // `owner` is the main window, on which the window is centred.
  TfrFileInfo(TReportSource source, TLangDispatcher& lang, QWidget* owner);

  static constexpr QSize kClientSize{478, 357};

  // Fetches the report of `path` into the text box. False when the library is missing and the
  // window is not to be shown.
  bool LoadReport(const std::string& path);
  // The menu command: the report of `path`, shown modally; nothing when the library is missing.
  void mnFileInfoClick(const std::string& path);

  QPlainTextEdit* mmo1 = nullptr;

 private:
  void ApplyTexts();

  TReportSource source_;
  TLangDispatcher& lang_;
};

}  // namespace tessaro

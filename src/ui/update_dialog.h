// The update check as the user sees it: the dialog that offers a newer version, the two message
// boxes of a check from the menu, and the help and support pages.
//
// Wiring: one TUpdateUi for the life of the program, made on the UI thread once the text table
// is there; CheckAtStart(the process's arguments) at start (the request runs on a thread of its
// own, nothing waits for it); the menu's "check update" calls CheckNow(), "help online"
// OpenHelp(), "support online" OpenSupport().
#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <vector>

#include "system/update_check.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace tessaro {

class TLangDispatcher;

// The change items, one bullet each, wrapped; what does not fit the box is cut, and a last line
// "…" says so.
class TChangeList final : public QWidget {
 public:
  explicit TChangeList(QWidget* parent);
  void SetItems(const QStringList& items);
  // How many items are drawn, and whether some are left out.
  int Shown() const { return shown_; }
  bool Cut() const { return shown_ < static_cast<int>(items_.size()); }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  int Fit(int height) const;
  void Layout();

  QStringList items_;
  QStringList shownText_;  // each item cut to its room
  int shown_ = 0;
};

// The 19 x 19 close button: drawn normal, pressed, or with the focus, which it takes while the
// pointer is over it.
class TUpdateCloseButton final : public QAbstractButton {
 public:
  explicit TUpdateCloseButton(QWidget* parent);
  QSize sizeHint() const override { return {19, 19}; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
};

class TUpdateDialog final : public QDialog {
 public:
  // The button a dialog closed with (its result); Escape counts as cancel.
  enum : int { kDownload = 1, kCancel = 2, kClose = 3 };
  static constexpr QSize kSize{400, 370};

  TUpdateDialog(const TUpdateOffer& offer, TLangDispatcher& lang, QWidget* owner = nullptr);

  // The skip box as it was when the dialog closed (as it is now while open).
  bool SkipChecked() const { return skip_; }

  TUpdateCloseButton* btnClose = nullptr;
  QLabel* lblTitle = nullptr;
  QLabel* lblVersion = nullptr;
  TChangeList* lstChanges = nullptr;
  QCheckBox* chkSkip = nullptr;
  QPushButton* btnDownload = nullptr;
  QPushButton* btnCancel = nullptr;

  void done(int r) override;
  void reject() override { done(kCancel); }  // Escape, or the window closed otherwise

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void ApplyTexts();

  TLangDispatcher& lang_;
  QString versionLine_;
  bool skip_ = false;
  bool dragging_ = false;
  QPoint dragOffset_;
};

class TUpdateUi {
 public:
  explicit TUpdateUi(TLangDispatcher& lang, TUpdateConfig config = {});
  ~TUpdateUi();
  TUpdateUi(const TUpdateUi&) = delete;
  TUpdateUi& operator=(const TUpdateUi&) = delete;

  // At start: on a thread of its own; shows the dialog only when a newer version is offered.
  bool CheckAtStart(const QStringList& arguments) { return checker_.StartAutomatic(arguments); }
  // From the menu: the dialog, or a box saying that nothing is newer or the check failed.
  void CheckNow() { checker_.StartManual(); }
  bool OpenHelp() { return OpenPage(QStringLiteral("help")); }
  bool OpenSupport() { return OpenPage(QStringLiteral("support")); }

  // Opens a page in the browser; the desktop's unless replaced.
  std::function<bool(const QUrl&)> OpenUrl;
  // Each dialog or message box as it is shown.
  std::function<void(QWidget* window)> OnWindow;

  TUpdateChecker& Checker() { return checker_; }

 private:
  bool OpenPage(const QString& page);
  void Show(const TCheckResult& result);
  void ShowBox(bool failed);

  TLangDispatcher& lang_;
  TUpdateChecker checker_;
  std::vector<QPointer<QWidget>> windows_;
};

}  // namespace tessaro

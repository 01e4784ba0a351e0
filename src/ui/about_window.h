// The about window: our artwork, the description, the version of the build, the makers' line
// and the web address. A click on the address opens it in the browser; any other click, or
// Escape, closes the window.
#pragma once

#include <QDialog>
#include <QString>
#include <QUrl>
#include <functional>

class QLabel;

namespace tessaro {

class TLangDispatcher;

// The project's web site (build setting TESSARO_WEB_SITE).
QString WebSite();

class TfrmAbout final : public QDialog {
 public:
  // `version` is the program's version as the build gives it; empty reads "0.0.0.0".
  TfrmAbout(const QString& version, TLangDispatcher& lang, QWidget* owner,
            const QString& webSite = WebSite());

  static constexpr QSize kSize{460, 331};

  QLabel* lbl2 = nullptr;     // description
  QLabel* lbl_ver = nullptr;  // "Version" and, once shown, the version number
  QLabel* lbl1 = nullptr;     // the makers' line
  QLabel* lbl_web = nullptr;  // the web address

  // Opens the web address; the desktop's browser unless replaced.
  std::function<bool(const QUrl&)> OpenUrl;
  QUrl Url() const { return url_; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void ApplyTexts();

  TLangDispatcher& lang_;
  QString version_;
  QUrl url_;
  bool versionShown_ = false;  // the number is appended once, at the first showing
};

}  // namespace tessaro

// The small window that tells the user a file could not be opened. It sits centred on its owner
// and closes itself after a few seconds, so a list of broken files never piles up dialogs.
#pragma once

#include <QDialog>

class QLabel;
class QTimer;

namespace tessaro {

class TEForm final : public QDialog {
 public:
  static constexpr int kAutoCloseMs = 5000;
  explicit TEForm(QWidget* owner);

  // Shows the window over its owner (again), modal but without a nested event loop.
  void ShowOver();
  QLabel* Text() const { return text_; }

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  QLabel* text_;
  QTimer* autoClose_;
};

}  // namespace tessaro

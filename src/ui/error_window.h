// The small window that tells the user a file could not be opened. It sits centred on its owner
// and closes itself after a few seconds, so a list of broken files never piles up dialogs. Its
// texts come from the text table each time it is shown, so it speaks the language of that moment.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

class QLabel;
class QPushButton;
class QTimer;

namespace tessaro {

class TEForm final : public QDialog {
 public:
  static constexpr int kAutoCloseMs = 5000;
  // `text` gives a text of the table by its id; empty: the table's Russian texts.
  using TTextSource = std::function<QString(const QString& id)>;
  TEForm(QWidget* owner, TTextSource text);

  // Shows the window over its owner (again), modal but without a nested event loop.
  void ShowOver();
  QLabel* Text() const { return text_; }
  QPushButton* OkButton() const { return ok_; }

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void ApplyTexts();

  TTextSource texts_;
  QLabel* text_;
  QPushButton* ok_;
  QTimer* autoClose_;
};

}  // namespace tessaro

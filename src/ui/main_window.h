// The main window. For now it holds the video panel and creates the player as the full window
// will: the panel's window is the player's render window, the window receives the player's
// messages, and the first file of the command line is opened and played.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "engine/ds_player.h"

class QWindow;

namespace tessaro {

class TfrmMain final : public QWidget {
 public:
  // `filtersPath` is the folder of the filter modules, ending in a separator.
  explicit TfrmMain(const std::string& filtersPath);
  ~TfrmMain() override;

  // Hands the file to the player; the window title becomes the file's name.
  bool OpenFile(const std::string& fileToOpen);

  TDSPlayer* Player() const { return player_.get(); }
  // The player could not be built; the text was shown and the application told to quit.
  bool Failed() const { return failed_; }

 protected:
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void OnPlayerMessage(uint32_t msg, intptr_t wParam, intptr_t lParam);

  QWindow* fWND = nullptr;  // the video panel's window
  QWidget* TV = nullptr;
  std::unique_ptr<TDSPlayer> player_;
  TDisplayOut FOut = doNormal;
  std::string PlayedFile;
  bool failed_ = false;
};

}  // namespace tessaro

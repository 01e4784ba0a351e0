// The main window and controller of the program: it creates the player and owns it, applies the
// stored settings at start-up and writes them at shutdown, turns buttons, menu commands, keys and
// mouse input into player and playlist calls, and follows the player's posted messages.
#pragma once

#include <QRect>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/ds_player.h"
#include "ui/window_hooks.h"

class QAction;
class QLabel;
class QMenu;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class QWindow;

namespace tessaro {

class TEForm;
class TSkinButton;
class TSkinPanel;
class TSkinTrackBar;

struct TMainWindowOptions {
  // The folder of the filter modules, ending in a separator.
  std::string filtersPath;
  // The process's arguments, program path first; handled at the end of the start-up.
  std::vector<std::string> commandLine;
  // Milliseconds of a steady clock (the auto-hide deadline); tests pass a fake.
  std::function<uint64_t()> tickCount;
  // The primary monitor's geometry (the optimal size and the start-up placement).
  std::function<QRect()> primaryScreen;
  // Ends the program (the event loop); tests record it instead.
  std::function<void()> terminate;
};

class TfrmMain final : public QWidget {
 public:
  explicit TfrmMain(TMainWindowOptions options, TWindowHooks hooks = {});
  ~TfrmMain() override;

  // Hands an existing file to the player; playback starts when the player reports it opened.
  // A missing file returns false without a word; one the player refuses shows the error window.
  bool OpenFile(const std::string& fileToOpen);
  // The web-link command after its dialog: the player opens the address directly, the playlist
  // untouched; an HTTP address is first asked for an answer without blocking the window.
  void OpenWebLink(const std::string& address);
  // Applies the switches, hands the paths to the playlist (replacing it, even when there are
  // none) and returns whether the line had any argument besides the program path.
  bool ProcessCommandLine(const std::vector<std::string>& args);

  void ToFullScreen();
  // Sizes the window so the picture shows at a comfortable scale of its own size.
  void set100percent(int32_t frameWidth, int32_t frameHeight);
  // The 100 ms timer's work, callable at once.
  void TimerTimer();

  // Whether the window asks the window system to keep it above the others.
  bool StaysOnTop() const;
  int32_t HQ() const { return fHQ; }
  void SetHQ(int32_t v);
  int32_t AMP() const { return fAMPs; }
  void SetAMP(int32_t v);

  // The context menu's item with `tag`, searched depth first; a detached stand-in when none has it.
  QAction& FindMenuItem(int tag);
  QMenu* PopMenu() const { return PopMenu_; }
  TDSPlayer* Player() const { return player_.get(); }
  TDisplayOut Out() const { return FOut; }
  // The second-screen output's own state changes (TV mode).
  void SetOut(TDisplayOut out) { FOut = out; }
  TSkinButton* TvButton() const { return tv_button; }
  QWindow* VideoWindow() const { return fWND; }
  // The player could not be built; the text was shown and the program told to end.
  bool Failed() const { return failed_; }
  bool PlaylistShown() const;
  void SetPlaylistShown(bool shown);
  TEForm* ErrorWindow() const { return EForm_; }
  TPlaylistHooks& Playlist() const { return *hooks_.playlist; }
  // A text of the text table in the active language.
  QString Text(const QString& id) const { return hooks_.dialogs->Text(id); }

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  // Dropped files and folders replace the playlist.
  void dropEvent(QDropEvent* e) override;

 private:
  void BuildControls();
  void BuildMenu();
  void Startup();
  void ApplyStoredSettings();
  void PlaceWindow();

  void OnPlayerMessage(uint32_t msg, intptr_t wParam, intptr_t lParam);
  void OnStateEvent(int32_t code);
  void OnFileOpened(int32_t width, int32_t height);
  void ShowError();
  // A text over the middle of the video panel.
  void ShowWarning(const QString& text);
  void PlaceWarning();
  void Terminate();

  void PlayButtonClick();
  void VolumeButtonClick();
  void RepeatButtonClick();
  void ShuffleButtonClick();
  void OpenWebLinkDialog();
  void OpenAddress(const std::string& address);
  void AspectItemClick(QAction* item);
  void OnTopItemClick(bool checked);
  void LanguageItemClick(QAction* item);
  void SetOptimalSize();
  void SetStayOnTop(bool on);
  void ApplyStayOnTop(bool mapped);

  // Input on the video surface and the bars.
  void ChangeVolume(int32_t delta);
  void WheelStep(int angleDelta, const QPointF& globalPos);
  void TVMouseMove(const QPointF& pos);
  void TVRelease(Qt::MouseButton button, Qt::KeyboardModifiers mods, Qt::MouseButtons held,
                 const QPointF& pos);
  void TVClick();
  void TVDoubleClick();
  void ProgressPointerMove(int x);
  void ProgressRelease(int x, Qt::MouseButton button);
  void VolumePointerMove(int x, Qt::MouseButtons buttons);
  void LayoutBar();
  void LayoutBottom();
  void PlaceFloatingBar();
  void ShowBar(bool shown);

  TMainWindowOptions options_;
  TWindowHooks hooks_;

  // Components.
  QWidget* TV = nullptr;          // the video panel: a container of the render window
  QWidget* playlistArea_ = nullptr;
  TSkinPanel* panel = nullptr;    // the control bar
  TSkinPanel* b2 = nullptr;
  QLabel* TimePos = nullptr;
  TSkinTrackBar* progress = nullptr;
  QLabel* TimeAll = nullptr;
  TSkinPanel* Bottom = nullptr;
  TSkinPanel* Bottom_center = nullptr;
  TSkinTrackBar* volume_gauge = nullptr;
  TSkinButton* load_button = nullptr;
  TSkinButton* hq_button = nullptr;
  TSkinButton* AMP_button = nullptr;
  TSkinButton* tv_button = nullptr;
  TSkinButton* video_settings_button = nullptr;
  TSkinButton* equalizer_button = nullptr;
  TSkinButton* backward_button = nullptr;
  TSkinButton* play_button = nullptr;
  TSkinButton* forward_button = nullptr;
  TSkinButton* repeat_button = nullptr;
  TSkinButton* shuffle_button = nullptr;
  TSkinButton* volume_button = nullptr;
  TSkinButton* FullScr_button = nullptr;
  QTimer* Timer = nullptr;
  QMenu* PopMenu_ = nullptr;
  QAction* mnFileInfo = nullptr;
  QAction* mnOnTOP = nullptr;
  QMenu* trackMenus_[3] = {};  // video, audio, subtitles
  std::unique_ptr<QAction> standIn_;
  TEForm* EForm_ = nullptr;
  QLabel* warning_ = nullptr;
  QNetworkAccessManager* network_ = nullptr;
  QNetworkReply* probe_ = nullptr;  // the web address being asked, before the player opens it

  // State.
  int32_t fHQ = 0;
  QRect fOldSize;
  bool fOldPlaylistShow = false;
  int32_t lastX = 0, lastY = 0;
  uint64_t lastmousemove = 0;
  int32_t fAMPs = 0;
  QWindow* fWND = nullptr;  // the video panel's window, the player's render window
  bool fDragScroll = false;
  TDisplayOut FOut = doNormal;
  std::string PlayedFile;
  bool stayOnTop_ = false;      // wanted; given to a hidden native window when it is shown
  bool showRemaining_ = false;  // TimePos shows the remaining time
  int tvClickFlag_ = 0;         // 7 when the next click on the picture toggles play/pause
  bool tvPressed_ = false;      // a left press on the picture that may end in a click
  bool tvPressDouble_ = false;  // that press was the second of a double click
  int wheelRest_ = 0;           // wheel movement short of a whole step
  bool failed_ = false;
  std::unique_ptr<TDSPlayer> player_;
};

}  // namespace tessaro

// Output to a second screen (TV mode): the borderless window the picture is drawn into there,
// and the steps that move the picture to it and back, over the few things of the main window
// they need, so the main window only forwards its TV button and the watcher's events here.
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>
#include <string>

#include "engine/player_types.h"

class QScreen;
class QWindow;

namespace tessaro {

class TComponentMonitors;

// Black, borderless, always on top, without a pointer. RenderWindow() is the native child the
// presenter draws into; it fills the window.
class TFScreen final : public QWidget {
 public:
  TFScreen();
  QWindow* RenderWindow() const { return render_; }
  // Gives the window the screen's bounds (shown or not).
  void PlaceOn(QScreen* screen);

 private:
  QWindow* render_;
};

// What TV mode needs of the main window.
class TSecondScreenHost {
 public:
  virtual ~TSecondScreenHost() = default;
  virtual TDisplayOut Out() const = 0;
  virtual void SetOut(TDisplayOut out) = 0;
  virtual QRect Bounds() const = 0;
  virtual void SetBounds(const QRect& r) = 0;
  // `maximum` QWIDGETSIZE_MAX: no upper limit.
  virtual void SetHeightLimits(int minimum, int maximum) = 0;
  // The player's SetRenderWindow.
  virtual void SetRenderWindow(QWindow* w) = 0;
  // The video panel's window, where the picture is drawn outside TV mode.
  virtual QWindow* VideoPanel() const = 0;
  // The TV button: its skin element and the text key of its hint.
  virtual void SetTvButton(const QString& skinElement, const QString& hintKey) = 0;
  virtual void SetTvButtonEnabled(bool enabled) = 0;
};

class TSecondScreenController {
 public:
  // None is owned; all outlive the controller. Sets the button's enabled state at once.
  TSecondScreenController(TSecondScreenHost& host, TComponentMonitors& monitors, TFScreen& screen);

  // The TV button: enters TV mode with the window shrunk to its control bar, or returns.
  void TvButtonClick();
  void ToSecondMonitor();
  void BackFromScond();
  // The watcher's events.
  void DisplayChanged();
  void MonitorArrivedOrRemoved() { UpdateButton(); }
  // The main window is going: a display this program attached is detached again.
  void Release();

  const std::string& AttachedDisplay() const { return mon2x; }

  static constexpr int kTvHeight = 55;
  static constexpr int kNormalMinHeight = 240;

 private:
  void UpdateButton();
  void Enter(bool mayAttach);
  void Return();  // BackFromScond with the button's limits, skin and hint

  TSecondScreenHost& host_;
  TComponentMonitors& monitors_;
  TFScreen& screen_;
  QRect fOldSize;
  std::string mon2x;
  bool entering_ = false;
};

}  // namespace tessaro

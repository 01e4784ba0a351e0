// The main window's part in output to a second screen: the monitor watcher, the second-screen
// window and its controller over the window's TV button, output state, bounds and player.
#pragma once

#include <QRect>
#include <QString>
#include <memory>

#include "system/monitor_watcher.h"
#include "ui/second_screen.h"

namespace tessaro {

class TfrmMain;

class TSecondScreen final : public TSecondScreenHost {
 public:
  // `window` (and its player) must outlive this object.
  explicit TSecondScreen(TfrmMain& window,
                         std::unique_ptr<TDisplayLayout> layout = MakeSessionDisplayLayout());
  // The picture returns to the video panel and an attached display is detached, while the
  // player still lives and before the second-screen window goes.
  ~TSecondScreen() override;
  TSecondScreen(const TSecondScreen&) = delete;
  TSecondScreen& operator=(const TSecondScreen&) = delete;

  TSecondScreenController& Controller() { return *controller_; }

  TDisplayOut Out() const override;
  void SetOut(TDisplayOut out) override;
  QRect Bounds() const override;
  void SetBounds(const QRect& r) override;
  void SetHeightLimits(int minimum, int maximum) override;
  void SetRenderWindow(QWindow* w) override;
  QWindow* VideoPanel() const override;
  void SetTvButton(const QString& skinElement, const QString& hintKey) override;
  void SetTvButtonEnabled(bool enabled) override;

 private:
  TfrmMain& window_;
  TComponentMonitors monitors_;
  TFScreen screen_;
  std::unique_ptr<TSecondScreenController> controller_;
};

}  // namespace tessaro

// The seek preview behind the main window's preview hooks: one frame grabber for the file that
// plays and the hint window that shows its pictures above the seek bar.
#pragma once

#include <memory>
#include <string>

#include "preview/previewer.h"
#include "ui/hint_window.h"
#include "ui/window_hooks.h"

namespace tessaro {

class TPreviewFrameHooks final : public TPreviewHooks {
 public:
  // `filtersPath`: the folder of the filter modules, ending in a separator.
  explicit TPreviewFrameHooks(std::string filtersPath);
  ~TPreviewFrameHooks() override;

  void CreateGrabber(const std::string& file, QObject* target) override;
  bool HasGrabber() const override { return grabber_ != nullptr; }
  void Make(int32_t position) override;
  void StopGrabber() override;
  void ShowHint(int x, int y, const QString& caption, bool noVideo) override;
  void HideHint() override;
  bool HintVisible() const override;
  void PreviewReady() override;

  // Null until the first hint.
  THintForm* Hint() const { return hint_.get(); }
  preview::TBMPOut* Grabber() const { return grabber_.get(); }

 private:
  std::string filtersPath_;
  std::unique_ptr<preview::TBMPOut> grabber_;
  std::unique_ptr<THintForm> hint_;  // a top-level window of its own
};

}  // namespace tessaro

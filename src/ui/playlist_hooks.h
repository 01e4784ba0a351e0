// The playlist frame behind the main window's playlist hooks: the frame fills the area the window
// gives it and opens its entries through the window's OpenFile.
#pragma once

#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "ui/playlist_frame.h"
#include "ui/window_hooks.h"

namespace tessaro {

class TPlaylistFrameHooks final : public TPlaylistHooks {
 public:
  // `filtersPath`: the folder of the filter modules, ending in a separator.
  explicit TPlaylistFrameHooks(std::string filtersPath);

  // Told of each path handed to ParseList that does not exist (the scan skips it silently).
  std::function<void(const std::string& path)> Missing;
  // Named texts for the frame's dialogs; English when unset.
  std::function<QString(const QString& name)> Text;

  void Attach(TfrmMain& owner, QWidget& area) override;
  void Next() override;
  void Prev() override;
  bool haveToPlay() override;
  void ClearHaveToPlay() override;
  bool loop() const override;
  void SetLoop(bool on) override;
  bool shuffle() const override;
  void SetShuffle(bool on) override;
  void OpenDialog() override;
  void ParseList(const std::vector<std::string>& paths, bool replace) override;

  // Null before Attach (and after the window is gone).
  TfrPlaylist* Frame() const { return frame_; }

 private:
  std::string filtersPath_;
  QPointer<TfrPlaylist> frame_;  // owned by the area it sits in
};

}  // namespace tessaro

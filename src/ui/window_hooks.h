// What the main window asks of the parts that plug into it: the playlist, the seek preview and
// the other windows and system services. Each interface does nothing by default, so the window
// works, with those features absent, until the real ones are handed to it.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/texts.h"

class QMenu;
class QObject;
class QWidget;

namespace tessaro {

class TfrmMain;

class TPlaylistHooks {
 public:
  virtual ~TPlaylistHooks() = default;
  // First thing in the window's start-up: the owner to call OpenFile on, and the area at the
  // window's right edge the playlist's view fills.
  virtual void Attach(TfrmMain& /*owner*/, QWidget& /*area*/) {}
  virtual void Next() {}
  virtual void Prev() {}
  // Whether the end of the current file should move on to another entry.
  virtual bool haveToPlay() { return false; }
  // Forgets which entries have been played.
  virtual void ClearHaveToPlay() {}
  virtual bool loop() const { return loop_; }
  virtual void SetLoop(bool on) { loop_ = on; }
  virtual bool shuffle() const { return shuffle_; }
  virtual void SetShuffle(bool on) { shuffle_ = on; }
  // The open dialog; the files chosen replace the list.
  virtual void OpenDialog() {}
  // Scans files, folders and playlists into the list; the first playable file starts playing.
  virtual void ParseList(const std::vector<std::string>& /*paths*/, bool /*replace*/) {}

 private:
  bool loop_ = false;
  bool shuffle_ = false;
};

// The frame grabber for the seek bar's preview and the hint window that shows it.
class TPreviewHooks {
 public:
  virtual ~TPreviewHooks() = default;
  // A grabber for `file` that posts WM_PREVIEW_READY to `target`; it replaces any earlier one.
  virtual void CreateGrabber(const std::string& /*file*/, QObject* /*target*/) {}
  virtual bool HasGrabber() const { return false; }
  virtual void Make(int32_t /*position*/) {}
  // Stops the grabber and forgets it.
  virtual void StopGrabber() {}
  // Global coordinates of the hint's anchor, the time caption, and whether the file has no video.
  virtual void ShowHint(int /*x*/, int /*y*/, const QString& /*caption*/, bool /*noVideo*/) {}
  virtual void HideHint() {}
  virtual bool HintVisible() const { return false; }
  // The grabber's picture is ready: hand it to the hint window.
  virtual void PreviewReady() {}
};

// The other windows and the system services the window's buttons and menu reach.
class TDialogHooks {
 public:
  virtual ~TDialogHooks() = default;
  // At the start of the window's start-up, before the player exists.
  virtual void Attach(TfrmMain& /*owner*/) {}
  // 1 Russian, 2 English.
  virtual void SetLanguage(int32_t /*language*/) {}
  // The text table's text `id` in the active language; without a dispatcher, the Russian one.
  virtual QString Text(const QString& id) const {
    return TTextTable::Builtin().Get(id, TLanguage::Russian);
  }
  // The video, audio and subtitle track submenus, refilled from the player's stream table.
  virtual void RebuildTrackMenus(QMenu& /*video*/, QMenu& /*audio*/, QMenu& /*subtitles*/) {}
  virtual void ShowFileInfo() {}
  virtual void ToggleEqualizer() {}
  virtual void ToggleVideoSettings() {}
  virtual void ShowAbout() {}
  // The association dialog; from the menu it is always shown, from the install switch only when
  // the associations are no longer intact (that path then ends the program).
  virtual void ChangeFileRegs(bool /*fromMenu*/) {}
  virtual void CheckUpdates() {}
  virtual void OpenHelpPage() {}
  virtual void OpenSupportPage() {}
};

struct TWindowHooks {
  std::unique_ptr<TPlaylistHooks> playlist = std::make_unique<TPlaylistHooks>();
  std::unique_ptr<TPreviewHooks> preview = std::make_unique<TPreviewHooks>();
  std::unique_ptr<TDialogHooks> dialogs = std::make_unique<TDialogHooks>();
};

}  // namespace tessaro

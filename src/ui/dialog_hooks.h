// The main window's other windows and services: the text table's dispatcher, the track menus,
// the file information, the equalizer and video-settings windows, the about window, the file
// associations and the update check. Each window is made when first needed, over the window
// the hooks are attached to.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ui/associations_dialog.h"
#include "ui/texts.h"
#include "ui/window_hooks.h"

class QAction;
class QMenu;

namespace tessaro {

class TDSP_Form;
class TForm_Video;
class TfrFileInfo;
class TfrmAbout;
class TUpdateUi;

struct TDialogHooksOptions {
  // The folder of the filter modules, ending in a separator (the media-information library).
  std::string filtersPath;
  QString version;
  // The elevated restart of the association repair; empty: pkexec on this program.
  RunElevatedFn runElevated;
  // Ends the program after "-INSTALL"; empty: the event loop is told to end with code 0.
  std::function<void()> endProgram;
};

class TDialogHooksImpl final : public TDialogHooks {
 public:
  explicit TDialogHooksImpl(TDialogHooksOptions options);
  ~TDialogHooksImpl() override;

  void Attach(TfrmMain& owner) override;
  void SetLanguage(int32_t language) override;
  QString Text(const QString& id) const override { return lang_.Text(id); }
  void RebuildTrackMenus(QMenu& video, QMenu& audio, QMenu& subtitles) override;
  void ShowFileInfo() override;
  void ToggleEqualizer() override;
  void ToggleVideoSettings() override;
  void ShowAbout() override;
  void ChangeFileRegs(bool fromMenu) override;
  void CheckUpdates() override;
  void OpenHelpPage() override;
  void OpenSupportPage() override;

  // The automatic check, with the program's arguments after its path.
  bool CheckUpdatesAtStart(const QStringList& arguments);

  TLangDispatcher& Lang() { return lang_; }
  // The windows made so far (null before their first use).
  TDSP_Form* Equalizer() const;
  TForm_Video* VideoSettings() const;
  TfrFileInfo* FileInfo() const;

 private:
  void ApplyMainTexts();
  void FillStreams(QMenu& menu, int32_t mtype, bool withNoSubtitles);
  void SelectTrack(QAction* entry);
  TUpdateUi& Updates();

  TDialogHooksOptions options_;
  TLangDispatcher lang_;
  TfrmMain* owner_ = nullptr;
  QPointer<TDSP_Form> dsp_;
  QPointer<TForm_Video> video_;
  QPointer<TfrFileInfo> fileInfo_;
  std::unique_ptr<TUpdateUi> updates_;
};

}  // namespace tessaro

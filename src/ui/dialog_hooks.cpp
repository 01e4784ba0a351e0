/*
 * Implements the main window's dialog hooks. Attach records the main window and registers its text
 * refresh with the language dispatcher, and every later call reaches the player through that
 * window, returning quietly while there is no window or no player. The equalizer, video-settings
 * and file-information windows are created on first request, parented to the main window and held
 * in guarded pointers, so a window deleted elsewhere reads as null and is rebuilt on the next
 * request. Track menus are rebuilt from the player's stream table as exclusive checkable groups
 * whose entries call back into SelectTrack, and the update helper is likewise made once and shared
 * by the four update calls.
 */
#include "ui/dialog_hooks.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QMenu>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include "system/media_info.h"
#include "system/settings.h"
#include "system/single_instance.h"
#include "ui/about_window.h"
#include "ui/dsp_form.h"
#include "ui/file_info_window.h"
#include "ui/main_window.h"
#include "ui/update_dialog.h"
#include "ui/video_form.h"

namespace tessaro {

namespace {

// The fixed subtitle entry's tag; stream entries carry their index in the stream table.
constexpr int kNoSubtitlesTag = 999;
// The splitter's own stream that switches subtitles off; hidden from the menu.
constexpr const char* kSplitterNoSubtitles = "No subtitles";

// The report of `path` from the media-information library in `filtersPath`.
TFileReport MediaReport(const std::string& filtersPath, const std::string& path) {
  // The report keeps its default status when the library cannot be loaded; once it is loaded, a
  // failed validation or open gives NotOpened, and only a completed Inform turns it Ready.
  TFileReport report;
  const TMediaInfoApi* api = LoadMediaInfo(filtersPath + "libmediainfo.so.0");
  if (!api) return report;
  TMediaInfo info(*api);
  report.status = TFileReport::TStatus::NotOpened;
  if (!info.Valid() || !info.Open(path)) return report;
  report.text = info.Inform();
  info.Close();
  report.status = TFileReport::TStatus::Ready;
  return report;
}

}  // namespace

TDialogHooksImpl::TDialogHooksImpl(TDialogHooksOptions options) : options_(std::move(options)) {
  // Empty callbacks are filled in here so that ChangeFileRegs can call both without checking them.
  if (!options_.runElevated) {
    options_.runElevated = [](QWidget*, const std::string& file, const std::string& params) {
      // The single params string becomes the only argument in the list.
      return RunElevated(file, {params});
    };
  }
  if (!options_.endProgram) {
    options_.endProgram = [] { QCoreApplication::exit(0); };
  }
}

TDialogHooksImpl::~TDialogHooksImpl() {
  // The windows belong to the main window but use the dispatcher, which goes with this object.
  delete dsp_.data();
  delete video_.data();
  delete fileInfo_.data();
}

TDSP_Form* TDialogHooksImpl::Equalizer() const {
  return dsp_.data();
}
TForm_Video* TDialogHooksImpl::VideoSettings() const {
  return video_.data();
}
TfrFileInfo* TDialogHooksImpl::FileInfo() const {
  return fileInfo_.data();
}

// Must come before the other calls: owner_ starts null, and ApplyMainTexts dereferences it without
// a check.
void TDialogHooksImpl::Attach(TfrmMain& owner) {
  owner_ = &owner;
  lang_.Register(&owner, [this] { ApplyMainTexts(); });
}

// The main window's captions and hints, found by their components' names.
void TDialogHooksImpl::ApplyMainTexts() {
  // The builtin table is only asked whether a key exists, so components without an entry keep
  // their text; the dispatcher supplies the text itself in the current language, e.g. an action
  // named "act" gets "frmMain.act.Caption" when the table has it.
  const TTextTable& table = TTextTable::Builtin();
  owner_->setWindowTitle(lang_.Text("frmMain.Caption"));
  for (QAction* a : owner_->findChildren<QAction*>()) {
    const QString key = "frmMain." + a->objectName() + ".Caption";
    if (!a->objectName().isEmpty() && table.Has(key)) a->setText(lang_.Text(key));
  }
  for (QWidget* w : owner_->findChildren<QWidget*>()) {
    const QString key = "frmMain." + w->objectName() + ".Hint";
    if (!w->objectName().isEmpty() && table.Has(key)) w->setToolTip(lang_.Text(key));
  }
}

void TDialogHooksImpl::SetLanguage(int32_t language) {
  lang_.SetLanguageIndex(language);
}

void TDialogHooksImpl::FillStreams(QMenu& menu, int32_t mtype, bool withNoSubtitles) {
  // clear() removes the entries but not the group objects parented to the menu, so those are
  // deleted first to keep repeated rebuilds from piling them up.
  for (QActionGroup* g : menu.findChildren<QActionGroup*>(Qt::FindDirectChildrenOnly)) delete g;
  menu.clear();
  auto* group = new QActionGroup(&menu);
  // The tag stored as the entry's data is what SelectTrack reads back; the group is exclusive, so
  // checking one entry unchecks the others.
  auto add = [&](const QString& caption, int tag, bool checked) {
    QAction* entry = menu.addAction(caption);
    entry->setCheckable(true);
    group->addAction(entry);
    entry->setData(tag);
    entry->setChecked(checked);
    QObject::connect(entry, &QAction::triggered, &menu, [this, entry] { SelectTrack(entry); });
  };
  // Checked first so that an active subtitle stream added later takes the check from it in the
  // exclusive group; with no player the menu holds only this entry.
  if (withNoSubtitles) add(lang_.Text("IDS_10"), kNoSubtitlesTag, true);
  TDSPlayer* player = owner_ ? owner_->Player() : nullptr;
  if (!player) return;
  // Bounded by both the reported count and kMaxStreams, so a count larger than the table never
  // reads past it; the index i becomes the entry's tag.
  for (int32_t i = 0; i < player->StreamsCount && i < kMaxStreams; ++i) {
    const TStreamInfo& s = player->Streams[static_cast<size_t>(i)];
    if (s.mtype != mtype) continue;
    // Type 2 is the subtitle menu, as RebuildTrackMenus passes 0, 1 and 2 for video, audio and
    // subtitles.
    if (mtype == 2 && s.name.find(kSplitterNoSubtitles) != std::string::npos) continue;
    add(QString::fromStdString(s.name), i, s.active);
  }
}

void TDialogHooksImpl::RebuildTrackMenus(QMenu& video, QMenu& audio, QMenu& subtitles) {
  // Three independent blocks: a failure in one leaves the others built.
  try {
    FillStreams(video, 0, false);
  } catch (...) {
  }
  try {
    FillStreams(audio, 1, false);
  } catch (...) {
  }
  try {
    FillStreams(subtitles, 2, true);
  } catch (...) {
  }
}

void TDialogHooksImpl::SelectTrack(QAction* entry) {
  TDSPlayer* player = owner_ ? owner_->Player() : nullptr;
  if (!player) return;
  int tag = entry->data().toInt();
  // If the table has no such splitter stream, tag stays -1 and no stream is selected, though the
  // entry is still checked below.
  if (tag == kNoSubtitlesTag) {
    // The splitter's own no-subtitle stream, so the picture loses its subtitles as the menu says.
    tag = -1;
    for (int32_t i = 0; i < player->StreamsCount && i < kMaxStreams; ++i) {
      const TStreamInfo& s = player->Streams[static_cast<size_t>(i)];
      if (s.mtype == 2 && s.name.find(kSplitterNoSubtitles) != std::string::npos) tag = i;
    }
  }
  // An exception from the player is swallowed, so the menu still shows the chosen entry checked.
  try {
    if (tag >= 0) player->SelectStream(tag);
  } catch (...) {
  }
  entry->setChecked(true);
}

void TDialogHooksImpl::ShowFileInfo() {
  TDSPlayer* player = owner_ ? owner_->Player() : nullptr;
  if (!player) return;
  // The source lambda holds its own copy of the filters folder; the report itself is produced
  // again on every click.
  if (!fileInfo_) {
    fileInfo_ = new TfrFileInfo(
        [dir = options_.filtersPath](const std::string& path) { return MediaReport(dir, path); },
        lang_, owner_);
  }
  fileInfo_->mnFileInfoClick(player->PlayedFile());
}

void TDialogHooksImpl::ToggleEqualizer() {
  TDSPlayer* player = owner_ ? owner_->Player() : nullptr;
  if (!player) return;
  // Each value the equalizer stores goes straight to WriteSetting.
  if (!dsp_) {
    dsp_ = new TDSP_Form(
        *player, lang_,
        [](std::string_view name, int32_t value) { WriteSetting(name, value, true); }, owner_);
  }
  // Toggling shows or hides the same window; showing it runs the form's showEvent, which reloads
  // its controls from the player.
  dsp_->setVisible(!dsp_->isVisible());
}

void TDialogHooksImpl::ToggleVideoSettings() {
  TDSPlayer* player = owner_ ? owner_->Player() : nullptr;
  if (!player) return;
  if (!video_) video_ = new TForm_Video(*player, lang_, owner_);
  video_->setVisible(!video_->isVisible());
}

void TDialogHooksImpl::ShowAbout() {
  // A stack dialog run modally with exec and destroyed when it returns.
  TfrmAbout about(options_.version, lang_, owner_);
  about.exec();
}

// From the menu only the dialog runs; any other call pauses the GUI thread and then ends the
// program.
void TDialogHooksImpl::ChangeFileRegs(bool fromMenu) {
  tessaro::ChangeFileRegs(owner_, fromMenu, lang_, options_.runElevated);
  if (fromMenu) return;
  // The installer's run: a moment for the desktop to take the changes, then the end.
  QThread::msleep(300);
  // With the default callback, exit only takes effect once control returns to the event loop.
  options_.endProgram();
}

TUpdateUi& TDialogHooksImpl::Updates() {
  // Made on first use and owned here for the rest of this object's life.
  if (!updates_) updates_ = std::make_unique<TUpdateUi>(lang_);
  return *updates_;
}

bool TDialogHooksImpl::CheckUpdatesAtStart(const QStringList& arguments) {
  return Updates().CheckAtStart(arguments);
}

void TDialogHooksImpl::CheckUpdates() {
  Updates().CheckNow();
}

void TDialogHooksImpl::OpenHelpPage() {
  Updates().OpenHelp();
}

void TDialogHooksImpl::OpenSupportPage() {
  Updates().OpenSupport();
}

}  // namespace tessaro

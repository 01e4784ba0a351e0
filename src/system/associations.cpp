/*
 * Edits and checks the program's associations through XDG files. An extension becomes MIME types
 * via desktop::MimeTypesForExt, and a type is ours when its merged default resolves to either
 * entry id. Every change goes into the user's mimeapps.list in one read-modify-write. The
 * process-wide Registered lists are filled from the settings store by CheckProgID, rebuilt by
 * SaveChoices and written back by SaveRegistered.
 */
#include "system/associations.h"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>

#include "platform/registry/registry.h"
#include "system/class_keys.h"
#include "system/desktop_entry.h"
#include "system/known_types.h"
#include "system/mimeapps_list.h"
#include "system/xdg_dirs.h"

namespace tessaro {
namespace fs = std::filesystem;
namespace {

// Empty means no override, and AssociationProgramPath falls back to /proc/self/exe.
std::string& ProgramPathOverride() {
  static std::string path;
  return path;
}

// Any id other than kVideoProgID, an unknown one included, counts as audio.
desktop::Kind KindOf(std::string_view progId) {
  return progId == kVideoProgID ? desktop::Kind::Video : desktop::Kind::Audio;
}

std::string_view ClassKey(std::string_view progId) {
  return progId == kVideoProgID ? kVideoClassKey : kAudioClassKey;
}

registry::Store UserStore(const xdg::Dirs& dirs) {
  return registry::Store(dirs.configHome / "tessaro/registry.reg");
}

std::string_view WithoutDot(std::string_view ext) {
  if (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
  return ext;
}

// The table an extension (without dot) belongs to: video first, as the tables are searched.
desktop::Kind TableOf(std::string_view ext) {
  for (const MediaType& m : VideoTypes)
    if (m.Ext == ext) return desktop::Kind::Video;
  return desktop::Kind::Audio;
}

bool IsOurs(const std::optional<std::string>& id) {
  // A missing default is never ours; either entry counts, whatever kind was asked.
  return id && (*id == desktop::EntryId(desktop::Kind::Video) ||
                *id == desktop::EntryId(desktop::Kind::Audio));
}

bool IsExtAssociatedWith(const mimeapps::DefaultResolver& resolver, std::string_view ext,
                         desktop::Kind kind) {
  // An extension with no MIME types has nothing to fail, so it counts as associated.
  for (const std::string& type : desktop::MimeTypesForExt(WithoutDot(ext), kind))
    if (!IsOurs(resolver.Default(type))) return false;
  return true;
}

void Associate(mimeapps::List& list, std::string_view ext, desktop::Kind kind) {
  const std::string id = desktop::EntryId(kind);
  for (const std::string& type : desktop::MimeTypesForExt(ext, kind)) {
    // Each type gets our id in both the default and the added groups.
    list.PutFirst(mimeapps::kDefaultGroup, type, id);
    list.PutFirst(mimeapps::kAddedGroup, type, id);
  }
}

void Unassociate(mimeapps::List& list, std::string_view ext, const std::set<std::string>& keep) {
  // The types come from the table the extension is found in, not from a kind. A type in keep is
  // skipped entirely.
  for (const std::string& type : desktop::MimeTypesForExt(ext, TableOf(ext))) {
    if (keep.count(type)) continue;
    // The default is removed whoever it named, but only our two ids leave the added group, so
    // other programs' additions stay.
    list.RemoveKey(mimeapps::kDefaultGroup, type);
    for (auto kind : {desktop::Kind::Video, desktop::Kind::Audio})
      list.RemoveId(mimeapps::kAddedGroup, type, desktop::EntryId(kind));
  }
}

// Read-modify-write of the user's mimeapps.list; nothing is written when nothing changed.
bool EditUserList(const std::function<void(mimeapps::List&)>& edit) {
  const xdg::Dirs dirs = xdg::Dirs::Current();
  const fs::path file = dirs.configHome / "mimeapps.list";
  std::error_code ec;
  const auto bytes = xdg::ReadFile(file);
  // A file that is there but cannot be read is never replaced.
  if (!bytes && fs::exists(file, ec)) return false;
  mimeapps::List list(bytes.value_or(std::string()));
  edit(list);
  // An edit that changed nothing succeeds without touching the file.
  if (!list.Changed()) return true;
  return xdg::WriteFileAtomic(file, list.Bytes(), dirs, true);
}

std::vector<std::string> SplitBar(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  // Empty pieces are skipped: "mkv||avi|" gives {mkv, avi} and an empty string gives none. The <=
  // lets the piece after the last bar be read.
  while (start <= s.size()) {
    size_t end = s.find('|', start);
    if (end == std::string::npos) end = s.size();
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string JoinBar(const std::vector<std::string>& list) {
  std::string out;
  // Example: {mkv, avi} gives "mkv|avi". An empty list gives an empty string, which CheckProgID
  // does not load.
  for (size_t i = 0; i < list.size(); ++i) out += (i ? "|" : "") + list[i];
  return out;
}

}  // namespace

std::vector<std::string>& RegisteredVideo() {
  static std::vector<std::string> list;
  return list;
}

std::vector<std::string>& RegisteredAudio() {
  static std::vector<std::string> list;
  return list;
}

void SetAssociationProgramPath(std::string path) { ProgramPathOverride() = std::move(path); }

std::string AssociationProgramPath() {
  if (!ProgramPathOverride().empty()) return ProgramPathOverride();
  std::error_code ec;
  // On Linux this link names the running executable; when it cannot be read the path is empty.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

bool CheckProgID(std::string_view progId) {
  const xdg::Dirs dirs = xdg::Dirs::Current();
  const fs::path entry = dirs.dataHome / "applications" / desktop::EntryId(KindOf(progId));
  const auto exec = desktop::ReadExec(entry);
  // Only the per-user entry is checked, and its Exec must equal ExecValue of the current program
  // path exactly, so a moved executable reads as wrong.
  const bool ok = exec && *exec == desktop::ExecValue(AssociationProgramPath());
  // The lists live in the settings store, apart from the entry: a lost entry must not lose them.
  if (auto v = UserStore(dirs).GetValue(ClassKey(progId), "Registered")) {
    // A missing, non-string or empty value leaves the list as it was.
    if (auto text = v->AsString(); text && !text->empty())
      (progId == kVideoProgID ? RegisteredVideo() : RegisteredAudio()) = SplitBar(*text);
  }
  return ok;
}

void WriteProgID(std::string_view progId, bool machineWide) {
  const xdg::Dirs dirs = xdg::Dirs::Current();
  const fs::path base = machineWide ? dirs.SystemData() : dirs.dataHome;
  if (base.empty()) return;
  desktop::Install(KindOf(progId), AssociationProgramPath(), base, dirs, !machineWide);
}

bool IsExtAssociated(std::string_view ext, std::string_view progId) {
  const mimeapps::DefaultResolver resolver(xdg::Dirs::Current());
  return IsExtAssociatedWith(resolver, ext, KindOf(progId));
}

struct TAssociationProbe::Impl {
  mimeapps::DefaultResolver resolver{xdg::Dirs::Current()};
};

TAssociationProbe::TAssociationProbe() : impl_(std::make_unique<Impl>()) {}
TAssociationProbe::~TAssociationProbe() = default;

bool TAssociationProbe::IsExtAssociated(std::string_view ext, std::string_view progId) const {
  return IsExtAssociatedWith(impl_->resolver, ext, KindOf(progId));
}

bool AssociateExt(std::string_view ext, std::string_view progId) {
  HideStoreAppHandlers(ext);
  return EditUserList(
      [&](mimeapps::List& list) { Associate(list, WithoutDot(ext), KindOf(progId)); });
}

void UnassociateExt(std::string_view ext) {
  EditUserList([&](mimeapps::List& list) { Unassociate(list, WithoutDot(ext), {}); });
}

void HideStoreAppHandlers(std::string_view) {}  // no store-app handlers on this system

void SaveRegistered() {
  const xdg::Dirs dirs = xdg::Dirs::Current();
  registry::Store store = UserStore(dirs);
  store.Update([](registry::Key& root) {
    for (auto [key, list] : {std::pair{kVideoClassKey, &RegisteredVideo()},
                             std::pair{kAudioClassKey, &RegisteredAudio()}})
      root.CreatePath(key)->SetValue("Registered", registry::Value::String(JoinBar(*list)));
    return true;
  });
}

bool IsAllAssociated() {
  RegisteredVideo().clear();
  RegisteredAudio().clear();
  // Loads both lists and rewrites a wrong per-user entry; the rewrite does not change the answer.
  for (std::string_view p : {kVideoProgID, kAudioProgID})
    if (!CheckProgID(p)) WriteProgID(p, false);
  // With nothing registered the answer is false rather than vacuously true.
  if (RegisteredVideo().empty() && RegisteredAudio().empty()) return false;
  const mimeapps::DefaultResolver resolver(xdg::Dirs::Current());
  // One resolver serves every extension; the first one not resolving to our entries ends the
  // check.
  for (const std::string& e : RegisteredVideo())
    if (!IsExtAssociatedWith(resolver, e, desktop::Kind::Video)) return false;
  for (const std::string& e : RegisteredAudio())
    if (!IsExtAssociatedWith(resolver, e, desktop::Kind::Audio)) return false;
  return true;
}

void RegRepair() {
  RegisteredVideo().clear();
  RegisteredAudio().clear();
  for (std::string_view p : {kVideoProgID, kAudioProgID})
    if (!CheckProgID(p)) WriteProgID(p, false);
  // The machine-wide entries are written every time, whatever CheckProgID found.
  WriteProgID(kVideoProgID, true);
  WriteProgID(kAudioProgID, true);
  // Associates the freshly loaded lists again. A failed write is not reported, and the
  // notification below runs regardless.
  EditUserList([](mimeapps::List& list) {
    for (const std::string& e : RegisteredVideo()) Associate(list, e, desktop::Kind::Video);
    for (const std::string& e : RegisteredAudio()) Associate(list, e, desktop::Kind::Audio);
  });
  NotifyAssociationsChanged();
}

bool SaveChoices(const std::vector<std::pair<std::string, bool>>& videoRows,
                 const std::vector<std::pair<std::string, bool>>& audioRows) {
  RegisteredVideo().clear();
  RegisteredAudio().clear();
  std::set<std::string> claimed;
  // Collects every MIME type any checked row maps to, across both tables, so unchecking one
  // extension cannot take away a type a checked one shares.
  for (const auto& [ext, checked] : videoRows)
    if (checked)
      for (std::string& t : desktop::MimeTypesForExt(ext, desktop::Kind::Video))
        claimed.insert(std::move(t));
  for (const auto& [ext, checked] : audioRows)
    if (checked)
      for (std::string& t : desktop::MimeTypesForExt(ext, desktop::Kind::Audio))
        claimed.insert(std::move(t));
  const bool written = EditUserList([&](mimeapps::List& list) {
    for (auto [rows, kind] : {std::pair{&videoRows, desktop::Kind::Video},
                              std::pair{&audioRows, desktop::Kind::Audio}}) {
      // All rows are handled inside one edit, so the file is written at most once.
      for (const auto& [ext, checked] : *rows) {
        if (!checked) {
          Unassociate(list, ext, claimed);
          continue;
        }
        (kind == desktop::Kind::Video ? RegisteredVideo() : RegisteredAudio()).push_back(ext);
        Associate(list, ext, kind);
      }
    }
  });
  SaveRegistered();
  // written is also true when nothing changed, and then the notification still runs. The inverted
  // result is true only on failure.
  if (written) NotifyAssociationsChanged();
  return !written;
}

void NotifyAssociationsChanged() {
  const xdg::Dirs dirs = xdg::Dirs::Current();
  xdg::RunTool("update-desktop-database", {(dirs.dataHome / "applications").string()});
}

}  // namespace tessaro

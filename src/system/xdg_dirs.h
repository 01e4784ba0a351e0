// Where the freedesktop standards put the user's and the machine's files, resolved from the
// environment at each call, and the small file helpers the association code shares.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tessaro::xdg {

struct Dirs {
  std::filesystem::path configHome;               // $XDG_CONFIG_HOME or ~/.config
  std::vector<std::filesystem::path> configDirs;  // $XDG_CONFIG_DIRS or /etc/xdg
  std::filesystem::path dataHome;                 // $XDG_DATA_HOME or ~/.local/share
  std::vector<std::filesystem::path> dataDirs;    // $XDG_DATA_DIRS or /usr/local/share:/usr/share
  std::vector<std::string> desktops;              // $XDG_CURRENT_DESKTOP, lower case
  // Files written under the user's folders go to this owner: set when a root process started
  // through pkexec works for the user who asked for it.
  std::optional<uid_t> ownerUid;
  std::optional<gid_t> ownerGid;

  // The machine-wide base folder: the first of dataDirs.
  std::filesystem::path SystemData() const;
  // The mimeapps.list files in the order the MIME-apps rules consult them.
  std::vector<std::filesystem::path> MimeAppsFiles() const;

  static Dirs Current();
};

// Replaces `file` with `bytes`: a temporary file beside it, flushed and renamed over it, keeping
// the old file's permissions. A symbolic link is followed, so the file it names is replaced.
// Creates the missing folders. False when any step failed (the old file is then untouched).
bool WriteFileAtomic(const std::filesystem::path& file, std::string_view bytes,
                     const Dirs& dirs, bool userFile);
std::optional<std::string> ReadFile(const std::filesystem::path& file);

// Runs a helper tool by name with the arguments and waits for it (at most a few seconds).
// False when it is not installed, failed or took too long.
bool RunTool(const std::string& tool, const std::vector<std::string>& args);

}  // namespace tessaro::xdg

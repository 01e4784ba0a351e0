/*
 * Resolves the freedesktop base folders from the environment into a Dirs value. A root process
 * started through pkexec is handled as a special case: it uses the invoking user's standard
 * folders and records that user as owner. Alongside, it supplies the file helpers: reading a whole
 * file, replacing a file through a temporary file and rename that carries mode and owner over, and
 * running an external tool under a time limit. WriteFileAtomic takes the owner fields of a Dirs
 * when it creates user files and folders.
 */
#include "system/xdg_dirs.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <utility>

// Passed to posix_spawnp so the tool inherits this process's environment.
extern char** environ;

namespace tessaro::xdg {
namespace fs = std::filesystem;
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Empty entries are dropped: "a::b:" gives "a" and "b".
std::vector<std::string> SplitColon(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, ':'))
    if (!part.empty()) out.push_back(part);
  return out;
}

// Relative values are invalid in the XDG variables and are ignored.
fs::path AbsoluteOr(const std::string& value, const fs::path& fallback) {
  return !value.empty() && value.front() == '/' ? fs::path(value) : fallback;
}

// Relative entries are dropped; when none remain (unset, empty or all relative) the standard
// fallback list is used. front() is safe because SplitColon never yields an empty part.
std::vector<fs::path> AbsoluteList(const std::string& value, const char* fallback) {
  std::vector<fs::path> out;
  for (const std::string& p : SplitColon(value))
    if (p.front() == '/') out.emplace_back(p);
  if (out.empty())
    for (const std::string& p : SplitColon(fallback)) out.emplace_back(p);
  return out;
}

void ChownTo(const fs::path& p, const Dirs& dirs) {
  if (dirs.ownerUid && dirs.ownerGid) (void)!::chown(p.c_str(), *dirs.ownerUid, *dirs.ownerGid);
}

bool MakeDirs(const fs::path& dir, const Dirs& dirs, bool userFile) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  if (!dir.has_parent_path() || dir.parent_path() == dir) return false;
  if (!MakeDirs(dir.parent_path(), dirs, userFile)) return false;
  // A false result from create_directory is accepted when the folder exists after all, as when
  // another process created it meanwhile.
  if (!fs::create_directory(dir, ec) && !fs::is_directory(dir)) return false;
  if (userFile) ChownTo(dir, dirs);
  return true;
}

}  // namespace

fs::path Dirs::SystemData() const { return dataDirs.empty() ? fs::path() : dataDirs.front(); }

// For each folder, the desktop-specific files come before the plain one. With desktops "kde" and
// "gnome" the order is kde-mimeapps.list, then gnome-mimeapps.list, then mimeapps.list, over
// config home, config dirs, data home and data dirs in turn.
std::vector<fs::path> Dirs::MimeAppsFiles() const {
  std::vector<fs::path> files;
  auto add = [&](const fs::path& dir) {
    for (const std::string& d : desktops) files.push_back(dir / (d + "-mimeapps.list"));
    files.push_back(dir / "mimeapps.list");
  };
  add(configHome);
  for (const fs::path& d : configDirs) add(d);
  add(dataHome / "applications");
  for (const fs::path& d : dataDirs) add(d / "applications");
  return files;
}

Dirs Dirs::Current() {
  Dirs d;
  std::string home = Env("HOME");
  // A root process started by pkexec works on the files of the user who started it: pkexec
  // clears the environment, so that user's folders are the standard ones under his home.
  const std::string pkexecUid = Env("PKEXEC_UID");
  const bool forUser = ::geteuid() == 0 && !pkexecUid.empty();
  if (forUser) {
    char* end = nullptr;
    const unsigned long uid = std::strtoul(pkexecUid.c_str(), &end, 10);
    // The whole string must be a number other than 0; otherwise, or for an unknown user, HOME
    // stays and no owner is set.
    if (end && *end == '\0' && uid != 0) {
      if (const passwd* pw = ::getpwuid(static_cast<uid_t>(uid))) {
        home = pw->pw_dir;
        d.ownerUid = pw->pw_uid;
        d.ownerGid = pw->pw_gid;
      }
    }
  }
  const fs::path h = home.empty() ? fs::path("/") : fs::path(home);
  // With an owner set, the XDG home variables are ignored, since the environment is not that
  // user's.
  if (d.ownerUid) {
    d.configHome = h / ".config";
    d.dataHome = h / ".local/share";
  } else {
    d.configHome = AbsoluteOr(Env("XDG_CONFIG_HOME"), h / ".config");
    d.dataHome = AbsoluteOr(Env("XDG_DATA_HOME"), h / ".local/share");
  }
  d.configDirs = AbsoluteList(Env("XDG_CONFIG_DIRS"), "/etc/xdg");
  d.dataDirs = AbsoluteList(Env("XDG_DATA_DIRS"), "/usr/local/share:/usr/share");
  for (std::string s : SplitColon(Env("XDG_CURRENT_DESKTOP"))) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    d.desktops.push_back(s);
  }
  return d;
}

std::optional<std::string> ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool WriteFileAtomic(const fs::path& file, std::string_view bytes, const Dirs& dirs,
                     bool userFile) {
  std::error_code ec;
  fs::path target = file;
  // When the link cannot be resolved, the link itself is the target, and the rename replaces it.
  if (fs::is_symlink(file, ec)) {
    const fs::path resolved = fs::weakly_canonical(file, ec);
    if (!ec) target = resolved;
  }
  if (!MakeDirs(target.parent_path(), dirs, userFile)) return false;
  // The temporary file sits in the same folder, so the rename stays on one file system and
  // replaces the target in one step.
  std::string tmpl = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX"));
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return false;
  struct stat old {};
  // mkstemp creates the file with mode 0600; it gets the old file's mode, set-id bits included, or
  // 0644.
  const bool existed = ::stat(target.c_str(), &old) == 0;
  ::fchmod(fd, existed ? (old.st_mode & 07777) : 0644);
  // Root replacing a file keeps its owner; a new file in the user's folders becomes the user's.
  // A failed change of owner leaves root's file, which the user can still replace in his folder.
  std::optional<std::pair<uid_t, gid_t>> owner;
  if (existed && ::geteuid() == 0)
    owner.emplace(old.st_uid, old.st_gid);
  else if (!existed && userFile && dirs.ownerUid && dirs.ownerGid)
    owner.emplace(*dirs.ownerUid, *dirs.ownerGid);
  if (owner) (void)!::fchown(fd, owner->first, owner->second);
  bool ok = true;
  // Short writes continue where they stopped and EINTR retries; a write of 0 bytes counts as
  // failure so the loop cannot spin.
  for (size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  // close runs even after an earlier failure, because it is evaluated first.
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(tmpl.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(tmpl.c_str());
  return ok;
}

bool RunTool(const std::string& tool, const std::vector<std::string>& args) {
  std::vector<std::string> argv{tool};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  raw.reserve(argv.size() + 1);
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output and error go to /dev/null; standard input is inherited.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, tool.c_str(), &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  // Polls every 5 ms for up to 20 s. A tool still running then is killed and reaped, so no zombie
  // is left, and counts as failed, as does one ended by a signal.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0) return false;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tessaro::xdg

/*
 * Keeps the Key tree in one .reg file per Store and coordinates readers and writers across
 * processes. Reads load the file afresh through LoadLocked without a lock. Each change goes
 * through Update, which ensures the directory exists, takes an exclusive flock on a separate
 * ".lock" file and reloads under it. It then applies the change and writes the result with
 * ReplaceAtomically. Under that lock LoadLocked moves an unparseable file aside, and problems are
 * reported on stderr at most once per file and process.
 */
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>

namespace tessaro::registry {
namespace fs = std::filesystem;

namespace {

// Closes a descriptor on every path out.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

enum class ReadResult { Ok, Missing, Failed };

// Missing means only that open failed with ENOENT. Any other open error, a non-regular file or a
// read error gives Failed.
ReadResult ReadWholeFile(const fs::path& p, std::string& out) {
  Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ReadResult::Failed;
  out.clear();
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadResult::Failed;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    // Stop early on something far too large to be settings; the parser rejects it.
    if (out.size() > kMaxFileBytes) break;
  }
  return ReadResult::Ok;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Writes `text` to `target` so that readers see the old file or the new one, never a mix.
bool ReplaceAtomically(const fs::path& target, std::string_view text) {
  // The fixed ".tmp" name sits beside the target, so the rename stays within one file system.
  // Concurrent writers are kept apart by the FileLock that callers hold.
  fs::path tmp = target;
  tmp += ".tmp";
  {
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) return false;
    // fsync comes before rename so the new name never points at data not yet on disk.
    if (!WriteAll(fd.get(), text) || ::fsync(fd.get()) != 0) {
      ::unlink(tmp.c_str());
      return false;
    }
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  // Syncing the directory makes the rename itself durable. The replacement has already happened,
  // so a failure here is not reported.
  Fd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
  return true;
}

// Held for the life of one change; blocks other writers in this and other processes.
class FileLock {
 public:
  // The lock is on a separate file because the data file is replaced by rename: a lock on its old
  // inode would not stop a writer who opens the new one. An interrupted flock is retried; any
  // other failure leaves Held() false.
  explicit FileLock(const fs::path& file) {
    fs::path lockPath = file;
    lockPath += ".lock";
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      int r;
      do r = ::flock(fd_, LOCK_EX);
      while (r != 0 && errno == EINTR);
      if (r != 0) {
        ::close(fd_);
        fd_ = -1;
      }
    }
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The key is the file alone, so after the first message about a file every later one is
// suppressed, whatever its text. The mutex guards the shared set across threads.
void ReportOnce(const fs::path& file, const std::string& message) {
  static std::mutex m;
  static std::set<std::string> reported;
  std::lock_guard lock(m);
  if (reported.insert(file.string()).second) std::fprintf(stderr, "tessaro: %s\n", message.c_str());
}

// Appends ".damaged-" and a local timestamp to the second. If that name exists, "-1", "-2" and so
// on are tried until a free one is found.
fs::path AsidePath(const fs::path& file) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  for (int i = 0;; ++i) {
    fs::path p = file;
    p += ".damaged-";
    p += stamp;
    if (i > 0) p += "-" + std::to_string(i);
    std::error_code ec;
    if (!fs::exists(p, ec)) return p;
  }
}

// The text form has no escape for line breaks or other control characters in names.
bool IsStorableName(std::string_view name) {
  for (unsigned char c : name)
    if (c < 0x20) return false;
  return true;
}

// Errors from create_directories are ignored. Success means the directory exists afterwards, which
// also covers one that already existed.
bool EnsureDir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  return fs::is_directory(dir, ec);
}

}  // namespace

Store::Store(fs::path file) : file_(std::move(file)) {}

Store Store::CurrentUser() {
  fs::path base;
  // XDG_CONFIG_HOME counts only when absolute. A relative or empty value falls back to
  // HOME/.config, and with no HOME to the temporary directory.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    base = fs::path(h) / ".config";
  } else {
    base = fs::temp_directory_path();
  }
  return Store(base / "tessaro" / "registry.reg");
}

// Always leaves a usable tree in out, empty on any failure. Unreadable tells Update the file must
// not be overwritten.
Store::LoadStatus Store::LoadLocked(std::unique_ptr<Key>& out, bool holdingLock) const {
  std::string text;
  switch (ReadWholeFile(file_, text)) {
    case ReadResult::Missing:
      out = std::make_unique<Key>();
      return LoadStatus::Missing;
    case ReadResult::Failed:
      ReportOnce(file_, "cannot read settings file " + file_.string() +
                            "; defaults apply and changes will not be stored");
      out = std::make_unique<Key>();
      return LoadStatus::Unreadable;
    case ReadResult::Ok:
      break;
  }
  ParseError err;
  out = ParseRegText(text, &err);
  if (out) return LoadStatus::Ok;
  out = std::make_unique<Key>();
  if (!holdingLock) {
    // Re-check under the lock: a writer may have replaced the file meanwhile.
    FileLock lock(file_);
    // The inner call has holdingLock true, so the retry happens at most once. If the lock cannot
    // be taken, the file stays where it is.
    if (!lock.Held()) return LoadStatus::Damaged;
    return LoadLocked(out, true);
  }
  fs::path aside = AsidePath(file_);
  std::error_code ec;
  fs::rename(file_, aside, ec);
  std::string where =
      ec ? "could not be moved aside (" + ec.message() + ")" : "was kept as " + aside.string();
  ReportOnce(file_, "settings file " + file_.string() + " is damaged (line " +
                        std::to_string(err.line) + ": " + err.message + "); it " + where +
                        " and defaults apply");
  // A damaged file that could not be moved aside counts as Unreadable, so Update will not replace
  // it with a tree built from nothing.
  return ec ? LoadStatus::Unreadable : LoadStatus::Damaged;
}

// The status is dropped: callers get an empty tree for a missing, unreadable or damaged file.
std::shared_ptr<const Key> Store::Load() const {
  std::unique_ptr<Key> root;
  LoadLocked(root, false);
  return root;
}

std::optional<KeySnapshot> Store::OpenKey(std::string_view path) const {
  std::shared_ptr<const Key> root = Load();
  const Key* k = root->Find(path);
  if (!k) return std::nullopt;
  // The snapshot owns root, which keeps k valid for as long as the snapshot lives.
  return KeySnapshot(std::move(root), k);
}

std::optional<Value> Store::GetValue(std::string_view path, std::string_view name) const {
  auto key = OpenKey(path);
  if (!key) return std::nullopt;
  const Value* v = key->GetValue(name);
  return v ? std::optional<Value>(*v) : std::nullopt;
}

// The lock is held from before the reload until the rename, so another writer's change cannot land
// in between and be lost. A damaged file has been moved aside by now, and the change is applied to
// an empty tree.
bool Store::Update(const std::function<bool(Key& root)>& change) {
  if (!EnsureDir(file_.parent_path())) return false;
  FileLock lock(file_);
  if (!lock.Held()) return false;
  std::unique_ptr<Key> root;
  if (LoadLocked(root, true) == LoadStatus::Unreadable) return false;
  if (!change(*root)) return false;
  return ReplaceAtomically(file_, FormatRegText(*root));
}

bool Store::CreateKey(std::string_view path) {
  if (!IsStorableName(path)) return false;
  return Update([&](Key& root) { return root.CreatePath(path) != nullptr; });
}

bool Store::SetValue(std::string_view path, std::string_view name, Value v) {
  if (!IsStorableName(name)) return false;
  return Update([&](Key& root) {
    // Checking the path inside change means a bad path just returns false and nothing is written.
    Key* k = IsStorableName(path) ? root.CreatePath(path) : nullptr;
    if (!k) return false;
    k->SetValue(name, std::move(v));
    return true;
  });
}

bool Store::DeleteValue(std::string_view path, std::string_view name) {
  return Update([&](Key& root) {
    Key* k = root.Find(path);
    return k && k->DeleteValue(name);
  });
}

// Walks to the parent without creating anything. Erasing the last part frees its whole subtree,
// and a one-part path removes a top-level key.
bool Store::DeleteKeyTree(std::string_view path) {
  return Update([&](Key& root) {
    auto parts = SplitPath(path);
    if (!parts) return false;
    Key* parent = &root;
    for (size_t i = 0; i + 1 < parts->size(); ++i)
      if (!(parent = parent->SubKey((*parts)[i]))) return false;
    return parent->DeleteSubKey(parts->back());
  });
}

}  // namespace tessaro::registry

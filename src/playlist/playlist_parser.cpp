#include "playlist/playlist_parser.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/common/text.h"
#include "playlist/m3u.h"
#include "system/known_types.h"

namespace tessaro {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

enum class TKind { Other, File, Folder };

struct TEntry {
  std::string name;
  TKind kind;
};

bool IsPlaylistFile(std::string_view path) {
  return EndsWithNoCase(path, ".m3u");
}

}  // namespace

void TScanChannel::Cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_.store(true, std::memory_order_release);
  }
  cv_.notify_all();
}

void TScanChannel::Taken() {
  {
    std::lock_guard lock(mutex_);
    --inFlight_;
  }
  cv_.notify_all();
}

bool TScanChannel::WaitRoom(int limit) {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return inFlight_ < limit || Cancelled(); });
  return !Cancelled();
}

void TScanChannel::Sent() {
  std::lock_guard lock(mutex_);
  ++inFlight_;
}

TPlaylistParser::TPlaylistParser(std::vector<std::string> playlist, TDeliver deliver)
    : TPlaylistParser(std::move(playlist), std::move(deliver), TLimits{}) {}

TPlaylistParser::TPlaylistParser(std::vector<std::string> playlist, TDeliver deliver,
                                 TLimits limits)
    : playlist_(std::move(playlist)), fCallBack_(std::move(deliver)), limits_(limits) {
  if (playlist_.empty() || !fCallBack_) {
    finished_ = true;
    return;
  }
  thread_ = std::thread([this] { Execute(); });
}

TPlaylistParser::~TPlaylistParser() {
  // A finished scan keeps its channel open: batches it sent may still be on their way.
  if (!Finished()) Cancel();
  if (thread_.joinable()) thread_.join();
}

void TPlaylistParser::Execute() {
  lastFlush_ = std::chrono::steady_clock::now() - std::chrono::hours(1);
  for (const std::string& S : playlist_) {
    if (Stopped()) break;
    struct stat st {};
    if (stat(S.c_str(), &st) != 0) continue;  // missing paths and web addresses
    if (S_ISREG(st.st_mode)) {
      Found(S);
    } else if (S_ISDIR(st.st_mode)) {
      std::string folder = S;
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      inside_.assign(1, TFolderId{st.st_dev, st.st_ino});
      Recurs(folder == "/" ? std::string() : folder, 0);
    }
  }
  if (!Stopped()) Flush(true);
  finished_.store(true, std::memory_order_release);
}

void TPlaylistParser::Recurs(const std::string& path, int depth) {
  if (depth > kMaxScanDepth || Stopped()) return;
  // The listing is read whole and closed before descending, so a deep walk holds one open
  // folder at a time; the order stays the file system's, subfolders walked where they appear.
  std::vector<TEntry> entries;
  {
    std::unique_ptr<DIR, DirCloser> dir(opendir(path.empty() ? "/" : path.c_str()));
    if (!dir) return;  // unreadable folders are skipped
    const int fd = dirfd(dir.get());
    while (const dirent* e = readdir(dir.get())) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      TKind kind = TKind::Other;
      if (e->d_type == DT_REG) {
        kind = TKind::File;
      } else if (e->d_type == DT_DIR || e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
        struct stat st {};
        if (fstatat(fd, e->d_name, &st, 0) == 0)
          kind = S_ISDIR(st.st_mode) ? TKind::Folder : S_ISREG(st.st_mode) ? TKind::File
                                                                           : TKind::Other;
      }
      if (kind == TKind::Folder || (kind == TKind::File && IsMediaFile(name)))
        entries.push_back({std::string(name), kind});
    }
  }
  Flush(false);  // paths found before a long stretch without media are not held back
  for (TEntry& e : entries) {
    if (Stopped()) return;
    std::string S = path + "/" + e.name;
    if (e.kind == TKind::File) {
      Found(std::move(S));
      continue;
    }
    struct stat st {};
    if (stat(S.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const TFolderId id{st.st_dev, st.st_ino};
    // A link back into a folder being walked would repeat it down to the depth limit.
    if (std::find(inside_.begin(), inside_.end(), id) != inside_.end()) continue;
    inside_.push_back(id);
    Recurs(S, depth + 1);
    inside_.pop_back();
  }
}

void TPlaylistParser::Found(std::string path) {
  if (!IsMediaFile(path)) return;
  if (IsPlaylistFile(path)) {
    PlaylistFile(path);
    return;
  }
  batch_.push_back(std::move(path));
  Flush(false);
}

void TPlaylistParser::PlaylistFile(const std::string& path) {
  // Read here rather than on the UI thread: a playlist file may be large. One that cannot be
  // read is skipped and the scan goes on.
  ReadM3u(path, [this](std::string&& line) {
    if (Stopped()) return false;
    if (IsMediaFile(line)) {
      batch_.push_back(std::move(line));
      Flush(false);
    }
    return true;
  });
}

bool TPlaylistParser::Flush(bool force) {
  if (batch_.empty()) return true;
  const auto now = std::chrono::steady_clock::now();
  if (!force && batch_.size() < limits_.batch &&
      now - lastFlush_ < std::chrono::milliseconds(limits_.flushMs))
    return true;
  if (!channel_->WaitRoom(limits_.batchesInFlight)) return false;
  channel_->Sent();
  fCallBack_(channel_, std::move(batch_));
  batch_.clear();
  lastFlush_ = std::chrono::steady_clock::now();
  return true;
}

}  // namespace tessaro

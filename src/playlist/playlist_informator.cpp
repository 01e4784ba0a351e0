#include "playlist/playlist_informator.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "system/media_info.h"

namespace tessaro {

namespace {

// Below the normal priority, so a long playlist fills in without slowing playback.
constexpr int kNiceness = 10;

}  // namespace

TPlaylistInformator::TPlaylistInformator(std::string libraryPath, TResult result)
    : libraryPath_(std::move(libraryPath)), result_(std::move(result)) {
  thread_ = std::thread([this] { Execute(); });
}

TPlaylistInformator::~TPlaylistInformator() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void TPlaylistInformator::Enqueue(const std::vector<std::weak_ptr<TPlayListItem>>& items) {
  if (items.empty()) return;
  {
    std::lock_guard lock(mutex_);
    queue_.insert(queue_.end(), items.begin(), items.end());
  }
  cv_.notify_all();
}

void TPlaylistInformator::Clear() {
  std::lock_guard lock(mutex_);
  queue_.clear();
  failed_.clear();
}

bool TPlaylistInformator::Stamp(const std::string& path, int64_t* mtime, int64_t* size) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  *mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  *size = st.st_size;
  return true;
}

void TPlaylistInformator::Execute() {
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kNiceness);
  const TMediaInfoApi* api = LoadMediaInfo(libraryPath_);
  if (!api) {
    state_.store(TState::NoLibrary, std::memory_order_release);
    return;  // no durations for this run
  }
  TMediaInfo info(*api);
  if (!info.Valid()) {
    state_.store(TState::NoLibrary, std::memory_order_release);
    return;
  }
  state_.store(TState::Running, std::memory_order_release);

  auto nextRecheck = std::chrono::steady_clock::now() + kRecheck;
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (queue_.empty()) {
      // Idle: sleep until entries arrive, waking only to look for changed files that failed.
      if (failed_.empty())
        cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      else
        cv_.wait_until(lock, nextRecheck, [&] { return stop_ || !queue_.empty(); });
      if (stop_) break;
      if (queue_.empty() && std::chrono::steady_clock::now() >= nextRecheck) {
        std::vector<TFailed> failed = std::move(failed_);
        failed_.clear();
        lock.unlock();
        std::vector<TFailed> still;
        std::vector<std::weak_ptr<TPlayListItem>> changed;
        for (TFailed& f : failed) {
          std::shared_ptr<TPlayListItem> item = f.item.lock();
          if (!item) continue;  // removed from the list
          int64_t mtime = 0;
          int64_t size = 0;
          if (Stamp(item->FilePath, &mtime, &size) && (mtime != f.mtime || size != f.size))
            changed.push_back(f.item);
          else
            still.push_back(std::move(f));
        }
        lock.lock();
        // A Clear while unlocked dropped what was failed then; what is held here is from
        // before it, so it is dropped too unless still alive (checked again when read).
        failed_.insert(failed_.end(), std::make_move_iterator(still.begin()),
                       std::make_move_iterator(still.end()));
        queue_.insert(queue_.end(), changed.begin(), changed.end());
        // Looking at many files costs more: the pause grows with their number (a millisecond
        // per file), so a long list of unreadable files does not keep the disk busy.
        nextRecheck = std::chrono::steady_clock::now() + kRecheck +
                      std::chrono::milliseconds(static_cast<int64_t>(failed_.size()));
      }
      continue;
    }
    std::weak_ptr<TPlayListItem> weak = std::move(queue_.front());
    queue_.pop_front();
    std::shared_ptr<TPlayListItem> item = weak.lock();
    if (!item) continue;
    lock.unlock();

    // The entry is held while it is read, so a list cleared meanwhile cannot free it under us.
    int64_t mtime = 0;
    int64_t size = 0;
    Stamp(item->FilePath, &mtime, &size);
    attempts_.fetch_add(1, std::memory_order_relaxed);
    std::optional<int64_t> duration;
    if (info.Open(item->FilePath)) {
      duration = info.DurationUnits();
      info.Close();
    }
    item.reset();  // the receiver must see the entry gone if the list dropped it
    if (duration) result_(weak, *duration);

    lock.lock();
    // Not read: tried again only once the file changes. No duration is stored for it, so it
    // never shows a wrong one.
    if (!duration) failed_.push_back({std::move(weak), mtime, size});
  }
}

}  // namespace tessaro

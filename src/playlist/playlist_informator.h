// The metadata thread: reads the duration of every playlist entry in the background, one file
// at a time at low priority, with one library handle for the life of the thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "playlist/playlist_item.h"

namespace tessaro {

class TPlaylistInformator {
 public:
  // Called on the metadata thread with the entry that was read and its duration in 100-ns
  // units; the receiver stores it only if the entry is still in its list.
  using TResult = std::function<void(std::weak_ptr<TPlayListItem> item, int64_t duration)>;

  enum class TState { Starting, Running, NoLibrary };

  // Starts the thread, which loads the library at `libraryPath`.
  TPlaylistInformator(std::string libraryPath, TResult result);
  // Asks the thread to stop and waits for it.
  ~TPlaylistInformator();
  TPlaylistInformator(const TPlaylistInformator&) = delete;
  TPlaylistInformator& operator=(const TPlaylistInformator&) = delete;

  // Entries to read, in order after those already waiting. UI thread.
  void Enqueue(const std::vector<std::weak_ptr<TPlayListItem>>& items);
  // Forgets every entry waiting or failed (the list was cleared).
  void Clear();
  TState State() const { return state_.load(std::memory_order_acquire); }
  // Files opened by the library so far (each attempt counts), for tests and benchmarks.
  int64_t Attempts() const { return attempts_.load(std::memory_order_relaxed); }

  // How often files the library could not read are looked at again for a change (plus a
  // millisecond per such file).
  static constexpr std::chrono::milliseconds kRecheck{2000};

 private:
  struct TFailed {
    std::weak_ptr<TPlayListItem> item;
    int64_t mtime;
    int64_t size;
  };

  void Execute();
  static bool Stamp(const std::string& path, int64_t* mtime, int64_t* size);

  std::string libraryPath_;
  TResult result_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::weak_ptr<TPlayListItem>> queue_;
  std::vector<TFailed> failed_;
  bool stop_ = false;
  std::atomic<TState> state_{TState::Starting};
  std::atomic<int64_t> attempts_{0};
  std::thread thread_;
};

}  // namespace tessaro

// The folder scan: a worker thread that walks the paths it was given (files, folders, playlist
// files) and hands the media files it finds to the UI thread in batches.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessaro {

// Deepest folder level listed below a scanned folder.
inline constexpr int kMaxScanDepth = 512;

// Shared by a scan and the batches it has sent: the receiver drops batches of a cancelled scan
// even when they were already on their way, and tells the scan when it has taken one.
class TScanChannel {
 public:
  void Cancel();
  bool Cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  // The receiver has handled one batch.
  void Taken();

 private:
  friend class TPlaylistParser;
  // Waits while `limit` batches are unhandled; false when the scan was cancelled meanwhile.
  bool WaitRoom(int limit);
  void Sent();

  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  int inFlight_ = 0;
};

class TPlaylistParser {
 public:
  // Called on the scan thread with each batch of paths, in the order found; the receiver calls
  // channel->Taken() once it has handled the batch (normally on the UI thread).
  using TDeliver =
      std::function<void(const std::shared_ptr<TScanChannel>& channel, std::vector<std::string>)>;

  struct TLimits {
    size_t batch = 256;          // paths per batch at most
    int flushMs = 20;            // a batch waits no longer than this for more paths
    int batchesInFlight = 8;     // the scan waits while this many batches are unhandled
  };

  // Starts the thread at once when there is at least one path.
  TPlaylistParser(std::vector<std::string> playlist, TDeliver deliver);
  TPlaylistParser(std::vector<std::string> playlist, TDeliver deliver, TLimits limits);
  // Cancels a scan still walking, and joins it.
  ~TPlaylistParser();
  TPlaylistParser(const TPlaylistParser&) = delete;
  TPlaylistParser& operator=(const TPlaylistParser&) = delete;

  void Cancel() { channel_->Cancel(); }
  bool Finished() const { return finished_.load(std::memory_order_acquire); }
  const std::shared_ptr<TScanChannel>& Channel() const { return channel_; }

 private:
  struct TFolderId {
    uint64_t dev;
    uint64_t ino;
    bool operator==(const TFolderId&) const = default;
  };

  void Execute();
  void Recurs(const std::string& path, int depth);
  void Found(std::string path);
  void PlaylistFile(const std::string& path);
  bool Flush(bool force);
  bool Stopped() const { return channel_->Cancelled(); }

  std::vector<std::string> playlist_;
  TDeliver fCallBack_;
  TLimits limits_;
  std::shared_ptr<TScanChannel> channel_ = std::make_shared<TScanChannel>();
  std::vector<std::string> batch_;
  std::chrono::steady_clock::time_point lastFlush_{};
  std::vector<TFolderId> inside_;  // the folders being walked, outermost first
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace tessaro

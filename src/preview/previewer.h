// The seek preview's grabber: a worker thread with a private graph of the same file that cues
// the key frame at a requested position and turns it into a small picture, 180 pixels wide.
// The owner asks with `make`, hears WM_PREVIEW_READY when a picture is ready, and takes it
// with TakeBitmap.
//
// Only one grab runs at a time. A request that arrives during a grab is kept as the one pending
// request, newer ones replacing it, so the last picture always shows where the pointer stopped.
// The grabber keeps only its newest picture; each picture is handed over once.
#pragma once

#include <QImage>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/dshow/interfaces.h"

class QObject;

namespace tessaro::preview {

inline constexpr int32_t kPreviewWidth = 180;
// A picture narrower than 1:4 would make a hint taller than any screen; its height stops here.
inline constexpr int32_t kMaxPreviewHeight = 4 * kPreviewWidth;

struct TPreviewSize {
  int32_t width = 0;
  int32_t height = 0;
};

// The preview's size in logical pixels: 180 x trunc(180 / AR). A missing or meaningless aspect
// ratio stands in for the picture's own x / y; nothing to show gives 0 x 0.
TPreviewSize PreviewSize(int32_t x, int32_t y, double AR);

// The preview of a bottom-up RGB24 frame of x * y pixels (rows padded to 4 bytes) held in
// `size` bytes: scaled by our bilinear scaler to PreviewSize at `scale` device pixels per
// logical pixel, top-down. Only the bytes the frame needs are read; a null image when they are
// not all there or there is no picture.
QImage MakePreviewBitmap(const uint8_t* data, int32_t size, int32_t x, int32_t y, double AR,
                         double scale);

// The position a request seeks to: below 0 becomes 0, above `lengths` becomes lengths - 1.
int32_t ClampPreviewPosition(int32_t p, int32_t lengths);

class TBMPOut {
 public:
  // Starts the worker at once for `fName`; WM_PREVIEW_READY goes to `Evnt`, which must outlive
  // the grabber. `filtersPath` is the folder of the filter modules, ending in a separator.
  // With a `scale` above 1 the picture is made at that many device pixels per logical pixel
  // (its device pixel ratio says so), so it stays sharp on a HiDPI screen.
  TBMPOut(std::string fName, QObject* Evnt, std::string filtersPath, double scale = 1.0);
  // Kills the worker and waits for it.
  ~TBMPOut();
  TBMPOut(const TBMPOut&) = delete;
  TBMPOut& operator=(const TBMPOut&) = delete;

  // Asks for the picture at `fPos` (milliseconds, or frames when FramedTime). Ignored once the
  // worker has ended.
  void make(int32_t fPos);
  // Ends the worker and waits for it: a cue in progress is abandoned, so this returns promptly.
  // No message is posted after it returns. Safe to call more than once.
  void kill();

  // The newest finished picture not yet taken, or a null image.
  QImage TakeBitmap();

  // What the worker found; 0 and false until its graph is built.
  int32_t Lengths() const { return lengths_.load(); }
  bool FramedTime() const { return framedTime_.load(); }
  // The worker has ended: killed, or the file could not be previewed.
  bool Ended() const { return ended_.load(); }
  // Cues run for requests (the one at start not counted) and pictures made.
  int64_t Grabs() const { return grabs_.load(); }
  int64_t Pictures() const { return pictures_.load(); }
  // No request pending or being served (the worker waits for one, or has ended).
  bool Idle();

 private:
  void Execute();
  // Builds the graph; false ends the worker.
  bool BuildGraph();
  void ReleaseGraph();
  void Seek(int32_t p);
  // Pauses the graph until its renderer holds a frame, then stops it.
  void StopWhenReady();
  void ShowRendered(dshow::IMediaSample* smpl, int32_t x, int32_t y, double AR);

  const std::string fFilename;
  QObject* const fHWND;
  const std::string FFiltersPath;
  const double scale_;

  std::mutex lock_;
  std::condition_variable wake_;
  std::optional<int32_t> fPosition;  // the pending request
  bool busy_ = true;  // serving a request, or building the graph and cueing the start
  std::atomic<bool> killed{false};
  std::atomic<bool> ended_{false};

  // The worker's graph; touched by the worker only.
  com::ComPtr<dshow::IBaseFilter> splt, dVid, rndr;
  com::ComPtr<dshow::IFilterGraph2> fGraph;
  com::ComPtr<dshow::IMediaSeeking> MediaSeeking;
  com::ComPtr<dshow::IMediaControl> MediaControl;
  std::atomic<bool> framedTime_{false};
  std::atomic<int32_t> lengths_{0};

  std::mutex bitmapLock_;
  QImage fBitmap;  // the newest picture, until taken

  std::atomic<int64_t> grabs_{0};
  std::atomic<int64_t> pictures_{0};
  std::thread worker_;
};

}  // namespace tessaro::preview

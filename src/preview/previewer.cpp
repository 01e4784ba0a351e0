/*
 * Runs the preview grabber over a private splitter, decoder and TRender2BMP graph. The owner's
 * thread only sets the single pending position, sets killed and takes the picture. The worker
 * waits on wake_, seeks, and pauses the graph until it cues. Meanwhile the renderer's callback, on
 * the streaming thread, scales the frame, stores it under bitmapLock_ and posts WM_PREVIEW_READY.
 */
#include "preview/previewer.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine/filter_names.h"
#include "engine/fpu.h"
#include "engine/lav_config.h"
#include "engine/player_messages.h"
#include "filters/lav_settings.h"
#include "platform/common/units.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/load_filter.h"
#include "preview/bmp_render.h"
#include "video/frame_copy.h"
#include "video/software_path.h"

namespace tessaro::preview {

using namespace dshow;
using com::ComPtr;

namespace {

// The grab threads yield to playback: the preview's splitter and decoder threads are started
// by the worker and inherit its niceness.
constexpr int kWorkerNiceness = 5;
// Beyond this a frame's row size would overflow; no decoder makes such pictures.
constexpr int32_t kMaxFrameSide = 1 << 16;
// How often a cue in progress looks whether the grabber is being killed.
constexpr int32_t kKillPollMs = 20;

ComPtr<IPin> FindPin(IBaseFilter* filter, const char* id) {
  ComPtr<IPin> pin;
  if (filter) filter->FindPin(id, pin.ReleaseAndGetAddressOf());
  return pin;
}

}  // namespace

// Example: 1920 x 1080 with AR 0 falls back to 1.777..., giving 180 x trunc(101.25) = 180 x 101.
// AR 0.1 would give 1800, clamped to 720. A bad AR with no size gives 0 x 0.
TPreviewSize PreviewSize(int32_t x, int32_t y, double AR) {
  if (!std::isfinite(AR) || AR <= 0) AR = x > 0 && y > 0 ? double(x) / double(y) : 0;
  if (AR <= 0) return {};
  const double h = std::clamp(std::trunc(kPreviewWidth / AR), 1.0, double(kMaxPreviewHeight));
  return {kPreviewWidth, static_cast<int32_t>(h)};
}

QImage MakePreviewBitmap(const uint8_t* data, int32_t size, int32_t x, int32_t y, double AR,
                         double scale) {
  const TPreviewSize s = PreviewSize(x, y, AR);
  if (!data || s.height <= 0 || x <= 0 || y <= 0 || x > kMaxFrameSide || y > kMaxFrameSide)
    return {};
  // Example: scale 2 turns a 180 x 101 preview into a 360 x 202 image whose device pixel ratio of
  // 2 lays it out at 180 x 101. NaN or a scale below 1 means 1.
  if (!std::isfinite(scale) || scale < 1) scale = 1;
  const auto dw = static_cast<int32_t>(std::lround(s.width * scale));
  const auto dh = std::max(1, static_cast<int32_t>(std::lround(s.height * scale)));
  QImage bmp = video::ScaleToWindow(data, size, video::AlignedStride(x * 3), x, y, dw, dh);
  if (!bmp.isNull()) bmp.setDevicePixelRatio(scale);
  return bmp;
}

int32_t ClampPreviewPosition(int32_t p, int32_t lengths) {
  if (p < 0) return 0;
  if (p > lengths) return lengths - 1;
  return p;
}

// ---------------------------------------------------------------- the owner's side

TBMPOut::TBMPOut(std::string fName, QObject* Evnt, std::string filtersPath, double scale)
    : fFilename(std::move(fName)),
      fHWND(Evnt),
      FFiltersPath(std::move(filtersPath)),
      scale_(std::isfinite(scale) && scale > 1 ? scale : 1.0) {
  // Started in the body, once every member, worker_ included, is constructed, because Execute
  // reads them at once.
  worker_ = std::thread([this] { Execute(); });
}

TBMPOut::~TBMPOut() {
  kill();
}

void TBMPOut::make(int32_t fPos) {
  std::lock_guard lock(lock_);
  // Nothing would serve a request after a kill or the worker's end, so it is dropped instead of
  // left pending.
  if (ended_ || killed) return;
  fPosition = fPos;
  wake_.notify_one();
}

void TBMPOut::kill() {
  {
    std::lock_guard lock(lock_);
    killed = true;
    wake_.notify_one();
  }
  // Joining from the worker itself would deadlock, so there it only sets the flag. A second kill
  // finds the thread no longer joinable.
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

QImage TBMPOut::TakeBitmap() {
  std::lock_guard lock(bitmapLock_);
  return std::exchange(fBitmap, QImage());
}

bool TBMPOut::Idle() {
  std::lock_guard lock(lock_);
  // busy_ covers the seek and cue after a position is taken, so Idle stays false from make until
  // the cue for it ends.
  return ended_ || (!busy_ && !fPosition);
}

// ---------------------------------------------------------------- the worker

void TBMPOut::Execute() {
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kWorkerNiceness);
  if (BuildGraph()) {
    StopWhenReady();  // the picture at the start
    for (;;) {
      int32_t p;
      {
        std::unique_lock lock(lock_);
        busy_ = false;
        wake_.wait(lock, [this] { return killed || fPosition; });
        if (killed) break;
        // The position is taken and busy_ set in the same locked section, so Idle never sees a
        // moment with neither a pending request nor a busy worker.
        p = *fPosition;
        fPosition.reset();
        busy_ = true;
      }
      Seek(p);
      ++grabs_;
      StopWhenReady();
    }
  }
  // Reached after a kill or a failed build alike. The graph is released and a pending position
  // dropped before ended_ is set.
  ReleaseGraph();
  std::lock_guard lock(lock_);
  busy_ = false;
  fPosition.reset();
  ended_ = true;
}

bool TBMPOut::BuildGraph() {
  // The callback captures this; Execute releases the graph holding rndr before the worker ends.
  rndr = new TRender2BMP([this](IMediaSample* smpl, int32_t x, int32_t y, double AR) {
    ShowRendered(smpl, x, y, AR);
  });
  if (FAILED(CreateFilterGraph(fGraph.ReleaseAndGetAddressOf())) || !fGraph) return false;
  if (LoadFilterFromFile(FFiltersPath + kSplitterModule, filters::CLSID_LAVSplitter, nullptr,
                         splt.ReleaseAndGetAddressOf()) != S_OK)
    return false;
  if (LoadFilterFromFile(FFiltersPath + kVideoDecoderModule, filters::CLSID_LAVVideo, nullptr,
                         dVid.ReleaseAndGetAddressOf()) != S_OK)
    return false;

  auto LAVSCONF = splt.As<filters::ILAVFSettings>();
  auto LAVVCONF = dVid.As<filters::ILAVVideoSettings>();
  if (LAVSCONF && LAVVCONF) {
    ConfigurePreviewSplitter(LAVSCONF.Get());
    ConfigurePreviewVideoDecoder(LAVVCONF.Get());
  }
  fGraph->AddFilter(splt.Get(), kSplitterFilterName);
  fGraph->AddFilter(dVid.Get(), kVideoDecoderFilterName);
  fGraph->AddFilter(rndr.Get(), "R2BMP render");

  MaskFPUExceptions();
  auto source = splt.As<IFileSourceFilter>();
  if (!source || source->Load(fFilename, nullptr) != S_OK) return false;
  fGraph->Connect(FindPin(splt.Get(), "Video").Get(), FindPin(dVid.Get(), "In").Get());
  fGraph->Connect(FindPin(dVid.Get(), "Out").Get(), FindPin(rndr.Get(), "In").Get());
  MaskFPUExceptions();
  // Without a picture reaching the renderer there is nothing to grab.
  ComPtr<IPin> peer;
  if (FAILED(FindPin(rndr.Get(), "In")->ConnectedTo(peer.ReleaseAndGetAddressOf()))) return false;

  MediaSeeking = fGraph.As<IMediaSeeking>();
  MediaControl = fGraph.As<IMediaControl>();
  if (!MediaSeeking || !MediaControl) return false;
  int64_t duration = 0;
  // Frames are used when the graph can seek by them. Otherwise the duration is turned into
  // milliseconds by kUnitsPerMs, and requests are read in that same unit.
  if (MediaSeeking->IsFormatSupported(TIME_FORMAT_FRAME) == S_OK &&
      SUCCEEDED(MediaSeeking->SetTimeFormat(TIME_FORMAT_FRAME))) {
    framedTime_ = true;
    MediaSeeking->GetDuration(&duration);
    lengths_ = static_cast<int32_t>(duration);
  } else {
    framedTime_ = false;
    MediaSeeking->GetDuration(&duration);
    lengths_ = static_cast<int32_t>(duration / kUnitsPerMs);
  }
  return true;
}

void TBMPOut::ReleaseGraph() {
  if (MediaControl) MediaControl->Stop();
  MediaSeeking.Reset();
  MediaControl.Reset();
  fGraph.Reset();  // disconnects the filters: no streaming thread is left to call back
  splt.Reset();
  dVid.Reset();
  rndr.Reset();
}

void TBMPOut::Seek(int32_t p) {
  p = ClampPreviewPosition(p, lengths_);
  // Widened to 64 bits before multiplying by kUnitsPerMs. In frame time the frame number is passed
  // unchanged.
  int64_t pos = framedTime_ ? p : static_cast<int64_t>(p) * kUnitsPerMs;
  int64_t stop = 0;
  MediaSeeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame,
                             &stop, AM_SEEKING_NoPositioning);
}

void TBMPOut::StopWhenReady() {
  // The graph's own StopWhenReady, in steps, so that a kill need not wait for a slow decoder.
  if (SUCCEEDED(MediaControl->Pause())) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWhenReadyTimeoutMs);
    OAFilterState state = State_Stopped;
    // GetState waits at most 20 ms per call, so a kill or the deadline is noticed within about
    // that. The loop also ends once the state is no longer intermediate.
    while (MediaControl->GetState(kKillPollMs, &state) == VFW_S_STATE_INTERMEDIATE && !killed &&
           std::chrono::steady_clock::now() < deadline) {
    }
  }
  MediaControl->Stop();
}

// On the preview graph's streaming thread, while the worker waits for the cue.
void TBMPOut::ShowRendered(IMediaSample* smpl, int32_t x, int32_t y, double AR) {
  if (!smpl) return;
  uint8_t* data = nullptr;
  if (FAILED(smpl->GetPointer(&data)) || !data) return;
  QImage bmp =
      MakePreviewBitmap(data, std::max(smpl->GetActualDataLength(), 0), x, y, AR, scale_);
  if (bmp.isNull()) return;
  {
    std::lock_guard lock(bitmapLock_);
    fBitmap = std::move(bmp);
  }
  ++pictures_;
  // Posted only after the picture is stored, so a TakeBitmap on receipt finds it or a newer one.
  PostMessage(fHWND, WM_PREVIEW_READY, 0, 0);
}

}  // namespace tessaro::preview

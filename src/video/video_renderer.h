// The player's video renderer filter, "D2U2 Video Renderer": takes decoded frames on its "In"
// pin and hands each to the presenter; shows the splash or black when no video plays and, while
// paused or stopped, checks every 40 ms whether the last picture needs redrawing (a resize, an
// exposure, new parameters) and redraws it only then. A second input pin, "SubIn", takes the
// splitter's subtitle stream and drops it.
//
// Threads: the streaming thread renders frames; a timer thread repaints; the player's UI thread
// makes every other call and must create and destroy the filter (the presenter's window lives
// there).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/common/shared_types.h"
#include "platform/dshow/renderer.h"
#include "video/pictures.h"
#include "video/presenter.h"

class QWindow;

namespace tessaro::video {

using com::HRESULT;
using com::literals::operator""_guid;

inline constexpr com::CLSID CLSID_D2U2 = "{ED80BE10-6EE9-4D1B-8C59-E0BC94A20455}"_guid;

struct TSize {
  int32_t cx = 0;
  int32_t cy = 0;
};

// The renderer's control interface. The player addresses the methods by slot (comment before
// each); tests check the order.
struct ID2R2 : com::IUnknown {
  static constexpr com::IID kIID = "{56A868BA-0AD4-11CE-B03A-0020AF0B0000}"_guid;
  // Makes `owner` the target window; returns the presenter's path code (TRenderPath), not an
  // error code, once no draw uses the old window any more (the caller may then destroy it).
  /* 3 */ virtual HRESULT SetVideoWindow(QWindow* owner) = 0;
  /* 4 */ virtual HRESULT SetSubtitleWindow(QWindow* subWin) = 0;
  // Adjustment constant c3..c8 (other indexes are ignored).
  /* 5 */ virtual HRESULT SetPSConstant(int32_t idx, float vl) = 0;
  // The connected type's format block; E_FAIL while the video pin is not connected.
  /* 6 */ virtual HRESULT GetVideoParams(dshow::VIDEOINFOHEADER2* VParams) = 0;
  // Display size: the height, and the width it has at the picture aspect ratio.
  /* 7 */ virtual HRESULT GetVideoSize(TSize* vsz) = 0;
  /* 8 */ virtual HRESULT GetAspectRatio(double* AR) = 0;
  /* 9 */ virtual HRESULT SetDisplayMode(TDisplayMode dm) = 0;
  // Black at once, drawn once.
  /* 10 */ virtual HRESULT Clear() = 0;
  // The splash, repainted until the next frame.
  /* 11 */ virtual HRESULT SetLogo() = 0;
  // Final: nothing is drawn any more; returns once a draw in progress has ended.
  /* 12 */ virtual HRESULT Kill() = 0;

 protected:
  ~ID2R2() = default;
};

class TVideoRenderer;

// Accepts any type and drops every sample; its end of stream completes a rendered stream.
class TSubPin final : public dshow::CRenderedInputPin {
 public:
  explicit TSubPin(TVideoRenderer* owner);
  HRESULT CheckMediaType(const dshow::AM_MEDIA_TYPE&) override { return com::S_OK; }
  HRESULT Receive(dshow::IMediaSample*) override { return com::S_OK; }

  TVideoRenderer* host;
};

class TVideoRenderer final
    : public com::ComExtend<dshow::CBaseVideoRenderer, dshow::IAMFilterMiscFlags, ID2R2> {
 public:
  static constexpr int32_t kRepaintPeriodMs = 40;

  // `device` is the video window; it must outlive the filter or be switched away first.
  explicit TVideoRenderer(QWindow* device);
  ~TVideoRenderer() override;

  // ---- ID2R2 ----
  HRESULT SetVideoWindow(QWindow* owner) override;
  HRESULT SetSubtitleWindow(QWindow* subWin) override;
  HRESULT SetPSConstant(int32_t idx, float vl) override;
  HRESULT GetVideoParams(dshow::VIDEOINFOHEADER2* VParams) override;
  HRESULT GetVideoSize(TSize* vsz) override;
  HRESULT GetAspectRatio(double* AR) override;
  HRESULT SetDisplayMode(TDisplayMode dm) override;
  HRESULT Clear() override;
  HRESULT SetLogo() override;
  HRESULT Kill() override;

  uint32_t GetMiscFlags() override { return dshow::AM_FILTER_MISC_FLAGS_IS_RENDERER; }

  // ---- the base renderer ----
  HRESULT CheckMediaType(const dshow::AM_MEDIA_TYPE& type) override;
  HRESULT SetMediaType(const dshow::AM_MEDIA_TYPE& type) override;
  HRESULT DoRenderSample(dshow::IMediaSample* sample) override;
  void OnReceiveFirstSample(dshow::IMediaSample* sample) override;
  HRESULT Pause() override;
  HRESULT Stop() override;
  HRESULT BreakConnect() override;
  HRESULT FindPin(const std::string& id, dshow::IPin** pin) override;
  int GetPinCount() override { return 2; }
  dshow::CBasePin* GetPin(int index) override;

  // The repaint timer may redraw the last picture.
  bool RepaintEnabled() const { return repaintEnabled_.load(); }
  // What a repaint draws when the presenter has lost its own copy: the last frame rendered, the
  // splash or black. The last frame's sample is held while the filter streams (no per-frame
  // copy); a stop or disconnection that keeps the picture keeps a copy and gives the sample back.
  std::vector<uint8_t> LastSample() const;
  // For measurements: called on the streaming thread with every video frame handed to the
  // presenter (data, size, the sample's stream start time).
  using FrameObserver = std::function<void(const uint8_t*, int32_t, dshow::REFERENCE_TIME)>;
  void SetFrameObserver(FrameObserver observer);
  TfrmRenderer& Presenter() { return *presenter_; }
  // A stream switch on the splitter is under way (see TStreamSwitch).
  bool InStreamSwitch() const { return streamSwitch_.load(); }

 private:
  friend class TStreamSwitch;

  // The picture a repaint falls back to, with its row stride (0: tight rows).
  void SetLast(const StillPicture* picture, int32_t stride);
  // Under lastMutex_: a held sample as the last picture is replaced by a copy of its bytes.
  void KeepOwnCopy();
  void ShowStill(const StillPicture* picture);
  void ApplyVideoParameters();
  void TimerLoop();
  // Returns once no draw is in progress, however long that takes.
  void WaitForDrawEnd();
  dshow::VIDEOINFOHEADER2 Format() const;  // a copy of fFormat

  // The connected type, written on the streaming thread by a type change while the UI thread
  // reads it.
  mutable std::mutex formatMutex_;
  dshow::VIDEOINFOHEADER2 fFormat{};  // under formatMutex_
  bool videoNV12_ = false;            // under formatMutex_
  std::atomic<bool> stillShown_{true};  // the presenter holds a still's parameters, not the video's
  std::unique_ptr<TSubPin> fSubPin;
  const StillPicture fSplash;
  const StillPicture fBlack;
  std::unique_ptr<TfrmRenderer> presenter_;

  std::atomic<bool> repaintEnabled_{false};
  std::atomic<bool> streamSwitch_{false};
  std::atomic<int32_t> stride_{0};  // row stride of the connected type's frames, 0 for tight

  mutable std::mutex lastMutex_;  // the last picture, against the timer's repaint
  FrameObserver observer_;        // under lastMutex_
  struct Picture {
    const uint8_t* data = nullptr;
    size_t size = 0;
  };
  Picture last_;                          // the picture a repaint falls back to
  std::shared_ptr<const void> lastHeld_;  // the sample last_ points into, if it is one
  std::vector<uint8_t> lastFrame_;        // a copy of the last frame, once its sample went back
  int32_t lastStride_ = 0;

  std::mutex timerMutex_;
  std::condition_variable timerCv_;
  bool timerStop_ = false;
  std::thread timer_;
};

// Marks a stream switch on the splitter for the guard's lifetime. The splitter stops and
// restarts its output then, and the renderer's Stop keeps the picture instead of turning it
// black. A null renderer is allowed: there is nothing to mark.
class TStreamSwitch {
 public:
  explicit TStreamSwitch(TVideoRenderer* renderer) : renderer_(renderer) {
    if (renderer_) renderer_->streamSwitch_ = true;
  }
  ~TStreamSwitch() {
    if (renderer_) renderer_->streamSwitch_ = false;
  }
  TStreamSwitch(const TStreamSwitch&) = delete;
  TStreamSwitch& operator=(const TStreamSwitch&) = delete;

 private:
  TVideoRenderer* renderer_;
};

}  // namespace tessaro::video

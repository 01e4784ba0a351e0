// Push sources: a source filter whose output pins each deliver on their own streaming thread,
// and a seeking implementation for such a filter.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dshow/base_filter.h"

namespace tessaro::dshow {

// An output pin with its own streaming thread: started when the filter leaves Stopped, it
// fills and delivers samples until end of stream, an error, or downstream refusing (S_FALSE
// while flushing, an error while stopping); it ends on Stop. The first sample of each run (after
// the pin is activated or restarted by a seek) is marked as a discontinuity.
class CSourceStream : public CBaseOutputPin {
 public:
  CSourceStream(CBaseFilter* filter, std::string name, std::string id = {});
  ~CSourceStream() override;

  // Fills the sample. S_OK delivers it; S_FALSE ends the stream (end of stream is delivered);
  // a failure also ends it, after EC_ERRORABORT.
  virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
  // On the streaming thread before the first sample: deliver NewSegment here.
  virtual HRESULT OnThreadStartPlay() { return S_OK; }

  HRESULT Active() override;
  HRESULT Inactive() override;

  // Seeking support, on the control thread: flushes downstream, ends the streaming thread,
  // calls `reposition` with no thread running, and restarts streaming if the pin is active.
  // When the pin is inactive only `reposition` runs.
  void Restart(const std::function<void()>& reposition);

  // True once the streaming thread was asked to end; FillBuffer may poll it during long work.
  bool StopRequested() const { return stop_.load(); }
  // On the control thread once StopRequested() is true, before the streaming thread is joined:
  // wakes a FillBuffer that waits for data.
  virtual void OnStopRequested() {}

 protected:
  // Answers IMediaSeeking with the filter's, as sources seek as a whole.
  HRESULT QueryExtraInterface(REFIID iid, void** ppv) override;

 private:
  void StartThread();
  void StopThread();
  void ThreadProc();

  std::mutex threadMutex_;  // serialises Restart/Active/Inactive on the thread object
  std::thread thread_;
  std::atomic<bool> stop_{false};
  bool active_ = false;
};

// A source filter holding its CSourceStream pins. A pin's thread calls into the derived pin,
// so the filter must be stopped (as the graph does) before it is destroyed.
class CSource : public CBaseFilter {
 public:
  using CBaseFilter::CBaseFilter;
  int GetPinCount() override { return static_cast<int>(pins_.size()); }
  CBasePin* GetPin(int index) override;

 protected:
  void AddPin(std::unique_ptr<CSourceStream> pin) { pins_.push_back(std::move(pin)); }
  std::vector<std::unique_ptr<CSourceStream>> pins_;
};

// IMediaSeeking for a source filter, in media time: keeps duration, start, stop and rate and
// calls ChangeStart/ChangeStop/ChangeRate when they change. Derive the filter from
// com::ComExtend<YourSourceBase, CSourceSeeking>. Frame-based seeking is offered by
// overriding the time-format methods.
class CSourceSeeking : public IMediaSeeking {
 public:
  HRESULT GetCapabilities(uint32_t* caps) override;
  HRESULT CheckCapabilities(uint32_t* caps) override;
  HRESULT IsFormatSupported(const GUID& format) override;
  HRESULT QueryPreferredFormat(GUID* format) override;
  HRESULT GetTimeFormat(GUID* format) override;
  HRESULT IsUsingTimeFormat(const GUID& format) override;
  HRESULT SetTimeFormat(const GUID& format) override;
  HRESULT GetDuration(int64_t* duration) override;
  HRESULT GetStopPosition(int64_t* stop) override;
  HRESULT GetCurrentPosition(int64_t* current) override;  // the segment start
  HRESULT ConvertTimeFormat(int64_t* target, const GUID* targetFormat, int64_t source,
                            const GUID* sourceFormat) override;
  HRESULT SetPositions(int64_t* current, uint32_t currentFlags, int64_t* stop,
                       uint32_t stopFlags) override;
  HRESULT GetPositions(int64_t* current, int64_t* stop) override;
  HRESULT GetAvailable(int64_t* earliest, int64_t* latest) override;
  HRESULT SetRate(double rate) override;
  HRESULT GetRate(double* rate) override;
  HRESULT GetPreroll(int64_t* preroll) override;

 protected:
  CSourceSeeking() = default;
  ~CSourceSeeking() = default;

  // Called with no lock held on the seeking thread, after the new values are stored.
  virtual HRESULT ChangeStart() = 0;
  virtual HRESULT ChangeStop() { return S_OK; }
  virtual HRESULT ChangeRate() { return S_OK; }
  // Where a seek to `requested` actually starts (key frames); media time.
  virtual REFERENCE_TIME SeekTarget(REFERENCE_TIME requested, bool toKeyFrame) {
    (void)toKeyFrame;
    return requested;
  }

  void SetDuration(REFERENCE_TIME duration);
  REFERENCE_TIME SeekStart();
  REFERENCE_TIME SeekStop();
  double SeekRate();

  uint32_t caps_ = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                   AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetStopPos |
                   AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetCurrentPos;

 private:
  std::mutex seekMutex_;
  REFERENCE_TIME duration_ = 0;
  REFERENCE_TIME start_ = 0;
  REFERENCE_TIME stop_ = 0;
  bool stopSet_ = false;  // the stop position follows the duration until set
  double rate_ = 1.0;
};

}  // namespace tessaro::dshow

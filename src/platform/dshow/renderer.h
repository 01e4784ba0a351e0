// Base renderer and base video renderer: hold one sample at a time, complete the Pause
// transition when a sample (or end of stream) arrives, present samples at their stream time
// against the reference clock, report EC_COMPLETE for their stream.
//
// The streaming thread blocks in Receive while the filter is paused holding a sample and while
// a running filter waits for the sample's time; Stop and BeginFlush release it at once.
// The renderer lock (taken after the filter lock, never before) guards the held sample and is
// held while DoRenderSample and OnReceiveFirstSample run, so Stop returns only after a
// presentation in progress has finished.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/dshow/base_filter.h"
#include "platform/dshow/pos_passthru.h"

namespace tessaro::dshow {

class CBaseRenderer;

// The renderer's input pin, "In". Its stream ends here (a rendered pin).
class CRendererInputPin : public CBaseInputPin {
 public:
  CRendererInputPin(CBaseRenderer* renderer, std::string name);

  HRESULT QueryInternalConnections(std::vector<IPin*>* pins) override;
  HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override;
  HRESULT SetMediaType(const AM_MEDIA_TYPE& type) override;
  HRESULT CompleteConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

 private:
  CBaseRenderer* renderer_;
};

class CBaseRenderer : public CBaseFilter {
 public:
  CBaseRenderer(std::string name, const CLSID& clsid, std::string pinName = "In");
  ~CBaseRenderer() override;

  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  // VFW_S_STATE_INTERMEDIATE while paused, connected and holding neither a sample nor end of
  // stream after `msTimeout`.
  HRESULT GetState(uint32_t msTimeout, FILTER_STATE* state) override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int index) override;
  CRendererInputPin* InputPin() { return input_.get(); }

  // --- What a renderer author overrides (streaming-thread calls hold the renderer lock) ---
  virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) = 0;
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE&) { return S_OK; }
  virtual HRESULT CompleteConnect(IPin*) { return S_OK; }
  virtual HRESULT BreakConnect() { return S_OK; }
  // Presents the sample when it is due (or at once without a clock or time stamps).
  virtual HRESULT DoRenderSample(IMediaSample* sample) = 0;
  // A sample arrived while paused (preroll, or the new frame after a seek while paused).
  virtual void OnReceiveFirstSample(IMediaSample*) {}
  // Scheduling decision for a time-stamped sample with a clock: S_OK presents it now, S_FALSE
  // waits until its start time, a failure code drops it (counted in FramesDropped).
  virtual HRESULT ShouldDrawSampleNow(IMediaSample* sample, REFERENCE_TIME* start,
                                      REFERENCE_TIME* stop);

  // Counters since the filter was created.
  int64_t FramesDrawn() const { return drawn_.load(); }
  int64_t FramesDropped() const { return dropped_.load(); }

 protected:
  HRESULT QueryExtraInterface(REFIID iid, void** ppv) override;

  // The pin's streaming calls. A renderer that hands its samples to a device queue instead of
  // holding one for its time replaces them, and reports its readiness through Prerolled.
  virtual HRESULT Receive(IMediaSample* sample);
  virtual HRESULT EndOfStream();
  virtual void BeginFlush();
  virtual void EndFlush();
  // Whether a paused renderer has what it needs to complete the transition (lock_ held).
  virtual bool Prerolled();
  // Wakes GetState after what Prerolled reports has changed.
  void NotifyStateChange();
  StreamCompletion& Completion() { return completion_; }
  bool Aborted();
  // The stream's timing starts afresh: on Run (a new start time) and on a flush (a new
  // segment). Called with the renderer lock held.
  virtual void OnTimelineRestart() {}

 private:
  friend class CRendererInputPin;
  bool Ready();  // with lock_ held

  std::mutex lock_;
  std::condition_variable cv_;
  std::unique_ptr<CRendererInputPin> input_;
  std::unique_ptr<CPosPassThru> seeking_;
  ComPtr<IMediaSample> sample_;  // the held sample
  StreamCompletion completion_;
  std::atomic<int64_t> drawn_{0};
  std::atomic<int64_t> dropped_{0};
};

// Video renderer: drops frames that are already late instead of falling further behind, but
// still presents at least one frame in every kMaxDrawGap so a slow presenter shows something.
class CBaseVideoRenderer : public CBaseRenderer {
 public:
  using CBaseRenderer::CBaseRenderer;

  static constexpr REFERENCE_TIME kLateThreshold = 30 * kUnitsPerMs;  // without a stop time
  static constexpr REFERENCE_TIME kMaxDrawGap = 250 * kUnitsPerMs;

  HRESULT ShouldDrawSampleNow(IMediaSample* sample, REFERENCE_TIME* start,
                              REFERENCE_TIME* stop) override;

 protected:
  // The last presentation belongs to the old timing, so the first frame after a resume or a
  // flush is shown even when late: it is the frame held across a pause or the first of a seek.
  void OnTimelineRestart() override { lastDrawn_ = INT64_MIN; }

 private:
  REFERENCE_TIME lastDrawn_ = INT64_MIN;  // clock time of the last presented frame
};

}  // namespace tessaro::dshow

/*
 * Implements the renderer filter. The input pin forwards connection and streaming calls to the
 * renderer. Receive holds one sample under the renderer lock until the filter runs and the sample
 * is due. Stop, Pause, Run and the flush calls change state and notify the condition variable that
 * Receive and GetState wait on. StreamCompletion tracks end of stream, and seeking goes upstream
 * through CPosPassThru.
 */
#include "platform/dshow/renderer.h"

#include <chrono>

#include "platform/dshow/clock.h"

namespace tessaro::dshow {

// ---------------------------------------------------------------- CRendererInputPin

CRendererInputPin::CRendererInputPin(CBaseRenderer* renderer, std::string name)
    : CBaseInputPin(renderer, std::move(name)), renderer_(renderer) {}

// An empty list of internal connections marks this pin as the end of its stream.
HRESULT CRendererInputPin::QueryInternalConnections(std::vector<IPin*>* pins) {
  if (pins) pins->clear();
  return S_OK;
}

HRESULT CRendererInputPin::CheckMediaType(const AM_MEDIA_TYPE& type) {
  return renderer_->CheckMediaType(type);
}

HRESULT CRendererInputPin::SetMediaType(const AM_MEDIA_TYPE& type) {
  HRESULT hr = renderer_->SetMediaType(type);
  if (FAILED(hr)) return hr;
  // The renderer may refuse the type; the pin records the type only after the renderer accepts it.
  return CBaseInputPin::SetMediaType(type);
}

HRESULT CRendererInputPin::CompleteConnect(IPin* pin) {
  return renderer_->CompleteConnect(pin);
}

HRESULT CRendererInputPin::BreakConnect() {
  renderer_->BreakConnect();
  return CBaseInputPin::BreakConnect();
}

HRESULT CRendererInputPin::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  // Any result other than S_OK from the base pin is returned without the renderer seeing the
  // sample.
  if (hr != S_OK) return hr;
  return renderer_->Receive(sample);
}

HRESULT CRendererInputPin::EndOfStream() {
  HRESULT hr = CBaseInputPin::EndOfStream();
  if (hr != S_OK) return hr;
  return renderer_->EndOfStream();
}

HRESULT CRendererInputPin::BeginFlush() {
  renderer_->BeginFlush();
  return S_OK;
}

HRESULT CRendererInputPin::EndFlush() {
  renderer_->EndFlush();
  return S_OK;
}

// ---------------------------------------------------------------- CBaseRenderer

CBaseRenderer::CBaseRenderer(std::string name, const CLSID& clsid, std::string pinName)
    : CBaseFilter(std::move(name), clsid),
      input_(std::make_unique<CRendererInputPin>(this, std::move(pinName))),
      seeking_(std::make_unique<CPosPassThru>(static_cast<IBaseFilter*>(this), input_.get())),
      completion_(this, input_.get()) {}

CBaseRenderer::~CBaseRenderer() = default;

CBasePin* CBaseRenderer::GetPin(int index) {
  return index == 0 ? input_.get() : nullptr;
}

HRESULT CBaseRenderer::QueryExtraInterface(REFIID iid, void** ppv) {
  if (iid == IMediaSeeking::kIID) {
    *ppv = static_cast<IMediaSeeking*>(seeking_.get());
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

bool CBaseRenderer::Aborted() {
  return state_ == State_Stopped || input_->IsFlushing();
}

bool CBaseRenderer::Ready() {
  // A paused renderer that is not connected counts as ready at once, because no sample could ever
  // arrive to complete its transition.
  return state_ != State_Paused || !input_->IsConnected() || Prerolled();
}

bool CBaseRenderer::Prerolled() {
  return sample_ || completion_.Received();
}

void CBaseRenderer::NotifyStateChange() {
  // Notifying under lock_ keeps the wake from slipping between a waiter's predicate check and its
  // wait.
  std::lock_guard lock(lock_);
  cv_.notify_all();
}

HRESULT CBaseRenderer::Stop() {
  std::lock_guard filter(filterLock_);
  // The state changes under the filter lock but before lock_ is taken, which keeps the
  // filter-then-renderer lock order. Once the state is Stopped, a Receive blocked on cv_ sees
  // Aborted and lets its sample go.
  HRESULT hr = CBaseFilter::Stop();
  std::lock_guard lock(lock_);
  sample_ = nullptr;
  completion_.Reset();
  cv_.notify_all();
  return hr;
}

HRESULT CBaseRenderer::Pause() {
  std::lock_guard filter(filterLock_);
  bool fromStopped = state_ == State_Stopped;
  HRESULT hr = CBaseFilter::Pause();
  std::lock_guard lock(lock_);
  // Resume is called only on a pause from Stopped; a pause from Running leaves the completion
  // state as it is.
  if (fromStopped) completion_.Resume();
  cv_.notify_all();
  return hr;
}

HRESULT CBaseRenderer::Run(REFERENCE_TIME start) {
  std::lock_guard filter(filterLock_);
  {
    // Before the state changes: the streaming thread may decide as soon as it sees Running.
    std::lock_guard lock(lock_);
    OnTimelineRestart();
  }
  HRESULT hr = CBaseFilter::Run(start);
  std::lock_guard lock(lock_);
  completion_.Run();
  cv_.notify_all();
  return hr;
}

HRESULT CBaseRenderer::GetState(uint32_t msTimeout, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = state_;
  std::unique_lock lock(lock_);
  auto ready = [this] { return Ready(); };
  if (msTimeout == INFINITE)
    cv_.wait(lock, ready);
  else
    cv_.wait_for(lock, std::chrono::milliseconds(msTimeout), ready);
  // Checked again after the wait, so a timeout (including a zero one) returns
  // VFW_S_STATE_INTERMEDIATE while the renderer is still not ready.
  return Ready() ? S_OK : VFW_S_STATE_INTERMEDIATE;
}

HRESULT CBaseRenderer::ShouldDrawSampleNow(IMediaSample*, REFERENCE_TIME*, REFERENCE_TIME*) {
  // By default, every time-stamped sample waits for its start time and is never dropped.
  return S_FALSE;
}

HRESULT CBaseRenderer::Receive(IMediaSample* sample) {
  std::unique_lock lock(lock_);
  // During a flush, samples are refused quietly with S_FALSE; a stopped filter answers
  // VFW_E_WRONG_STATE.
  if (Aborted()) return input_->IsFlushing() ? S_FALSE : VFW_E_WRONG_STATE;
  if (completion_.Received()) return VFW_E_SAMPLE_REJECTED_EOS;
  sample_ = sample;
  cv_.notify_all();  // a pending Pause transition is now complete
  // Called with lock_ held, so Stop cannot complete while this runs.
  if (state_ == State_Paused) OnReceiveFirstSample(sample);

  for (;;) {
    // Paused: hold the sample until Run, Stop or a flush.
    cv_.wait(lock, [this] { return Aborted() || state_ == State_Running; });
    if (Aborted()) break;

    ComPtr<IReferenceClock> clock = Clock();
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT hr = S_OK;
    // Without a clock or time stamps, hr stays S_OK and the sample is drawn at once.
    if (clock && SUCCEEDED(sample->GetTime(&start, &stop)))
      hr = ShouldDrawSampleNow(sample, &start, &stop);
    if (FAILED(hr)) {
      ++dropped_;
      break;
    }
    if (hr == S_FALSE) {
      // Stream time plus the Run start time gives clock time; for example, start 1000 with
      // StartTime 5000 waits for clock time 6000.
      REFERENCE_TIME due = StartTime() + start;
      bool due_now = WaitForClock(clock.Get(), due, lock, cv_,
                                  [this] { return Aborted() || state_ != State_Running; });
      // The sample is kept, and the loop waits for Running again before the schedule is redone.
      if (!due_now) continue;  // paused again or aborted: re-evaluate
    }
    DoRenderSample(sample);
    ++drawn_;
    break;
  }
  // Releasing the sample and notifying lets GetState and a waiting Stop see that nothing is held
  // any more.
  sample_ = nullptr;
  cv_.notify_all();
  if (input_->IsFlushing()) return S_FALSE;
  return state_ == State_Stopped ? VFW_E_WRONG_STATE : S_OK;
}

HRESULT CBaseRenderer::EndOfStream() {
  std::lock_guard lock(lock_);
  if (Aborted()) return S_FALSE;
  completion_.EndOfStream(state_ == State_Running);
  cv_.notify_all();
  return S_OK;
}

void CBaseRenderer::BeginFlush() {
  std::lock_guard lock(lock_);
  // The qualified call reaches the base pin directly; the pin's own BeginFlush override would call
  // back into this method without end.
  input_->CBaseInputPin::BeginFlush();
  sample_ = nullptr;
  completion_.Reset();
  OnTimelineRestart();
  cv_.notify_all();
}

void CBaseRenderer::EndFlush() {
  std::lock_guard lock(lock_);
  input_->CBaseInputPin::EndFlush();
  // Unlike BeginFlush, this does not notify; Receive resumes on its next call.
  completion_.Resume();
}

// ---------------------------------------------------------------- CBaseVideoRenderer

HRESULT CBaseVideoRenderer::ShouldDrawSampleNow(IMediaSample* sample, REFERENCE_TIME* start,
                                                REFERENCE_TIME* stop) {
  ComPtr<IReferenceClock> clock = Clock();
  REFERENCE_TIME now = 0;
  // Without a clock, or when the clock cannot give the time, the frame is drawn at once.
  if (!clock || FAILED(clock->GetTime(&now))) return S_OK;
  REFERENCE_TIME due = StartTime() + *start;
  if (now < due) {
    lastDrawn_ = due;  // presented then, unless a state change intervenes
    return S_FALSE;
  }
  // Late. Its display interval over, the frame only costs time we no longer have.
  REFERENCE_TIME end = StartTime() + (*stop > *start + 1 ? *stop : *start + kLateThreshold);
  bool gapTooLong = lastDrawn_ == INT64_MIN || now - lastDrawn_ >= kMaxDrawGap;
  // A late frame is still drawn after a timeline restart, when kMaxDrawGap has passed since the
  // last draw, or when it marks a discontinuity.
  if (now >= end && !gapTooLong && sample->IsDiscontinuity() != S_OK) return E_FAIL;
  lastDrawn_ = now;
  return S_OK;
}

}  // namespace tessaro::dshow

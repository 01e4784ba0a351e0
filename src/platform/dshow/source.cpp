/*
 * Runs push sources. Each CSourceStream pin owns one streaming thread that has the derived pin
 * fill delivery buffers and pushes them downstream until end of stream, an error, a refusal or a
 * stop request. Active starts that thread, and Inactive and Restart end it, all under
 * threadMutex_, while the thread itself only polls the atomic stop_ flag. CSourceSeeking keeps
 * duration, start, stop and rate under seekMutex_ and calls ChangeStop, ChangeStart and ChangeRate
 * only after releasing it, so those hooks can call the getters, which lock the same non-recursive
 * mutex.
 */
#include "platform/dshow/source.h"

namespace tessaro::dshow {

// ---------------------------------------------------------------- CSourceStream

CSourceStream::CSourceStream(CBaseFilter* filter, std::string name, std::string id)
    : CBaseOutputPin(filter, std::move(name), std::move(id)) {}

CSourceStream::~CSourceStream() {
  // The join makes destruction wait for the streaming thread. After Inactive the thread is no
  // longer joinable, so this only sets the flag and runs the hook again.
  StopThread();
}

HRESULT CSourceStream::QueryExtraInterface(REFIID iid, void** ppv) {
  // Only IMediaSeeking goes to the filter, so a seek made through any pin reaches the one
  // filter-wide position.
  if (iid == IMediaSeeking::kIID) return filter_->QueryInterface(iid, ppv);
  return E_NOINTERFACE;
}

HRESULT CSourceStream::Active() {
  HRESULT hr = CBaseOutputPin::Active();
  // On failure active_ stays false and no thread is started.
  if (FAILED(hr)) return hr;
  std::lock_guard lock(threadMutex_);
  active_ = true;
  StartThread();
  return S_OK;
}

HRESULT CSourceStream::Inactive() {
  std::lock_guard lock(threadMutex_);
  active_ = false;
  // stop_ is set before the base Inactive releases a thread blocked on a buffer, so that thread
  // returns at the check that follows GetDeliveryBuffer.
  stop_ = true;
  HRESULT hr = CBaseOutputPin::Inactive();  // releases a thread waiting for a buffer
  StopThread();
  return hr;
}

void CSourceStream::Restart(const std::function<void()>& reposition) {
  std::lock_guard lock(threadMutex_);
  // With no thread running there is nothing to flush; the new position takes effect when the next
  // Active starts a thread.
  if (!active_) {
    reposition();
    return;
  }
  // Setting stop_ before the flush makes the thread treat the refusals the flush causes as a stop,
  // so it returns without EC_ERRORABORT or end of stream.
  stop_ = true;
  DeliverBeginFlush();  // downstream drops what it holds and releases our thread
  StopThread();
  // EndFlush waits for the join, so no sample from the old position can follow it downstream.
  DeliverEndFlush();
  reposition();
  // The new thread starts with `first` true, so its first sample is marked as a discontinuity.
  StartThread();
}

void CSourceStream::StartThread() {
  // Cleared here because Inactive, Restart and StopThread all leave it true.
  stop_ = false;
  thread_ = std::thread([this] { ThreadProc(); });
}

void CSourceStream::StopThread() {
  stop_ = true;
  // The hook runs after stop_ is set, so a FillBuffer it wakes already sees StopRequested().
  OnStopRequested();
  if (thread_.joinable()) thread_.join();
}

void CSourceStream::ThreadProc() {
  // A failing start hook ends the thread with no end of stream and no event.
  if (FAILED(OnThreadStartPlay())) return;
  bool first = true;  // the first sample of a new segment does not continue the previous one
  while (!stop_) {
    ComPtr<IMediaSample> sample;
    HRESULT hr = GetDeliveryBuffer(sample.ReleaseAndGetAddressOf(), nullptr, nullptr, 0);
    if (FAILED(hr) || stop_) return;
    hr = FillBuffer(sample.Get());
    // A sample filled after a stop request is dropped, even if FillBuffer reported end of stream.
    if (stop_) return;
    if (hr == S_FALSE) {
      DeliverEndOfStream();
      return;
    }
    if (FAILED(hr)) {
      filter_->NotifyEvent(EC_ERRORABORT, hr, 0);
      DeliverEndOfStream();
      return;
    }
    if (first) sample->SetDiscontinuity(kComTrue);
    first = false;
    hr = Deliver(sample.Get());
    if (hr == S_OK) continue;
    // Refused while flushing, or while the graph stops downstream first: the stream goes on
    // after the flush or ends with the stop. Any other failure ends the stream for good, and
    // must say so rather than leave the graph waiting for an end that never comes.
    if (stop_ || hr == S_FALSE || hr == VFW_E_WRONG_STATE || hr == VFW_E_NOT_COMMITTED) return;
    filter_->NotifyEvent(EC_ERRORABORT, hr, 0);
    DeliverEndOfStream();
    return;
  }
}

CBasePin* CSource::GetPin(int index) {
  // Any index outside 0 to size-1, negatives included, yields nullptr.
  if (index < 0 || index >= static_cast<int>(pins_.size())) return nullptr;
  return pins_[static_cast<size_t>(index)].get();
}

// ---------------------------------------------------------------- CSourceSeeking

HRESULT CSourceSeeking::GetCapabilities(uint32_t* caps) {
  if (!caps) return E_POINTER;
  *caps = caps_;
  return S_OK;
}

HRESULT CSourceSeeking::CheckCapabilities(uint32_t* caps) {
  if (!caps) return E_POINTER;
  uint32_t asked = *caps;
  *caps &= caps_;
  if (*caps == asked) return S_OK;
  // The default caps_ is 0x3F. Asking for 0x41 leaves 0x01, so the result is S_FALSE; asking for
  // 0x40 leaves 0, so E_FAIL; asking for 0 gives S_OK.
  return *caps ? S_FALSE : E_FAIL;
}

HRESULT CSourceSeeking::IsFormatSupported(const GUID& format) {
  return format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT CSourceSeeking::QueryPreferredFormat(GUID* format) {
  if (!format) return E_POINTER;
  *format = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

HRESULT CSourceSeeking::GetTimeFormat(GUID* format) {
  return QueryPreferredFormat(format);
}

HRESULT CSourceSeeking::IsUsingTimeFormat(const GUID& format) {
  return format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT CSourceSeeking::SetTimeFormat(const GUID& format) {
  return format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

HRESULT CSourceSeeking::GetDuration(int64_t* duration) {
  if (!duration) return E_POINTER;
  std::lock_guard lock(seekMutex_);
  *duration = duration_;
  return S_OK;
}

HRESULT CSourceSeeking::GetStopPosition(int64_t* stop) {
  if (!stop) return E_POINTER;
  *stop = SeekStop();
  return S_OK;
}

HRESULT CSourceSeeking::GetCurrentPosition(int64_t* current) {
  if (!current) return E_POINTER;
  *current = SeekStart();
  return S_OK;
}

HRESULT CSourceSeeking::ConvertTimeFormat(int64_t* target, const GUID* targetFormat, int64_t source,
                                          const GUID* sourceFormat) {
  if (!target) return E_POINTER;
  // A null format pointer counts as media time. With only one format, conversion is a plain copy.
  auto isMediaTime = [](const GUID* f) { return !f || *f == TIME_FORMAT_MEDIA_TIME; };
  if (!isMediaTime(targetFormat) || !isMediaTime(sourceFormat)) return E_INVALIDARG;
  *target = source;
  return S_OK;
}

HRESULT CSourceSeeking::SetPositions(int64_t* current, uint32_t currentFlags, int64_t* stop,
                                     uint32_t stopFlags) {
  uint32_t curMode = currentFlags & AM_SEEKING_PositioningBitsMask;
  uint32_t stopMode = stopFlags & AM_SEEKING_PositioningBitsMask;
  // A pointer is required only when its mode is not NoPositioning.
  if ((curMode && !current) || (stopMode && !stop)) return E_POINTER;
  bool startChanged = false, stopChanged = false;
  {
    std::lock_guard lock(seekMutex_);
    // Both values start from the stored ones, with an unset stop taken as the duration.
    REFERENCE_TIME newStart = start_, newStop = stopSet_ ? stop_ : duration_;
    if (curMode == AM_SEEKING_AbsolutePositioning)
      newStart = *current;
    else if (curMode == AM_SEEKING_RelativePositioning)
      newStart += *current;
    else if (curMode == AM_SEEKING_IncrementalPositioning)
      return E_INVALIDARG;  // only meaningful for the stop position
    // With start_ 10 and duration 100: relative current +5 gives 15, and an incremental stop of 20
    // then gives 35, measured from the new start.
    if (stopMode == AM_SEEKING_AbsolutePositioning)
      newStop = *stop;
    else if (stopMode == AM_SEEKING_RelativePositioning)
      newStop += *stop;
    else if (stopMode == AM_SEEKING_IncrementalPositioning)
      newStop = newStart + *stop;
    // Only the start is clamped. The stop is neither clamped nor checked against the start.
    if (newStart < 0) newStart = 0;
    if (curMode) {
      newStart = SeekTarget(newStart, (currentFlags & AM_SEEKING_SeekToKeyFrame) != 0);
      start_ = newStart;
      startChanged = true;
    }
    if (stopMode) {
      stop_ = newStop;
      stopSet_ = true;
      stopChanged = true;
    }
    // ReturnTime writes back the stored position even when that position was not changed.
    if ((currentFlags & AM_SEEKING_ReturnTime) && current) *current = start_;
    if ((stopFlags & AM_SEEKING_ReturnTime) && stop) *stop = stopSet_ ? stop_ : duration_;
  }
  HRESULT hr = S_OK;
  // ChangeStop runs first, and if it fails ChangeStart is skipped and the failure is returned. The
  // new values stay stored either way.
  if (stopChanged) hr = ChangeStop();
  if (startChanged && SUCCEEDED(hr)) hr = ChangeStart();
  return hr;
}

HRESULT CSourceSeeking::GetPositions(int64_t* current, int64_t* stop) {
  if (current) *current = SeekStart();
  if (stop) *stop = SeekStop();
  return S_OK;
}

HRESULT CSourceSeeking::GetAvailable(int64_t* earliest, int64_t* latest) {
  if (earliest) *earliest = 0;
  if (latest) {
    std::lock_guard lock(seekMutex_);
    *latest = duration_;
  }
  return S_OK;
}

HRESULT CSourceSeeking::SetRate(double rate) {
  // Zero and negative rates are refused before anything is stored.
  if (rate <= 0) return E_INVALIDARG;
  {
    std::lock_guard lock(seekMutex_);
    rate_ = rate;
  }
  // The rate stays stored even if ChangeRate fails.
  return ChangeRate();
}

HRESULT CSourceSeeking::GetRate(double* rate) {
  if (!rate) return E_POINTER;
  *rate = SeekRate();
  return S_OK;
}

HRESULT CSourceSeeking::GetPreroll(int64_t* preroll) {
  if (!preroll) return E_POINTER;
  *preroll = 0;
  return S_OK;
}

void CSourceSeeking::SetDuration(REFERENCE_TIME duration) {
  std::lock_guard lock(seekMutex_);
  duration_ = duration;
}

REFERENCE_TIME CSourceSeeking::SeekStart() {
  std::lock_guard lock(seekMutex_);
  return start_;
}

REFERENCE_TIME CSourceSeeking::SeekStop() {
  std::lock_guard lock(seekMutex_);
  return stopSet_ ? stop_ : duration_;
}

double CSourceSeeking::SeekRate() {
  std::lock_guard lock(seekMutex_);
  return rate_;
}

}  // namespace tessaro::dshow

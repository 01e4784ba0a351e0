/*
 * Provides the graph's IMediaSeeking by passing requests to the host's source seekers and
 * combining their answers, while keeping the graph's own position from segmentStart_, the stream
 * time and the rate. The control lock is recursive, so a method here may call another one that
 * locks it again. Values in timeFormat_ are converted to and from media time through the first
 * seeker. The graph calls Stopping, RestartSources, Freeze, ResumeStart and Started on its state
 * changes, in that role, to keep the position right.
 */
#include "platform/dshow/graph_seeking.h"

#include <algorithm>

namespace tessaro::dshow {

HRESULT GraphSeeking::GetCapabilities(uint32_t* caps) {
  if (!caps) return E_POINTER;
  std::lock_guard lock(lock_);
  auto seekers = host_.Seekers();
  if (seekers.empty()) return E_NOTIMPL;
  uint32_t all = ~0u;
  for (auto& s : seekers) {
    uint32_t c = 0;
    // A seeker whose call fails leaves c at 0, which clears every bit of the result.
    s->GetCapabilities(&c);
    all &= c;
  }
  *caps = all | AM_SEEKING_CanGetCurrentPos;
  return S_OK;
}

HRESULT GraphSeeking::CheckCapabilities(uint32_t* caps) {
  if (!caps) return E_POINTER;
  uint32_t have = 0;
  HRESULT hr = GetCapabilities(&have);
  if (FAILED(hr)) return hr;
  uint32_t asked = *caps;
  *caps &= have;
  if (*caps == asked) return S_OK;
  // For example, asking for bits 101 when 001 are available leaves 001 and gives S_FALSE; no
  // overlap at all gives E_FAIL.
  return *caps ? S_FALSE : E_FAIL;
}

HRESULT GraphSeeking::IsFormatSupported(const GUID& format) {
  std::lock_guard lock(lock_);
  if (format == TIME_FORMAT_MEDIA_TIME) return S_OK;
  auto seekers = host_.Seekers();
  if (seekers.empty()) return S_FALSE;
  // Any format other than media time is supported only when every seeker supports it.
  for (auto& s : seekers)
    if (s->IsFormatSupported(format) != S_OK) return S_FALSE;
  return S_OK;
}

HRESULT GraphSeeking::QueryPreferredFormat(GUID* format) {
  if (!format) return E_POINTER;
  *format = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

HRESULT GraphSeeking::GetTimeFormat(GUID* format) {
  if (!format) return E_POINTER;
  std::lock_guard lock(lock_);
  *format = timeFormat_;
  return S_OK;
}

HRESULT GraphSeeking::IsUsingTimeFormat(const GUID& format) {
  std::lock_guard lock(lock_);
  return format == timeFormat_ ? S_OK : S_FALSE;
}

HRESULT GraphSeeking::SetTimeFormat(const GUID& format) {
  std::lock_guard lock(lock_);
  if (IsFormatSupported(format) != S_OK) return E_INVALIDARG;
  // Each seeker takes the format before the graph adopts it; the first failure is returned.
  for (auto& s : host_.Seekers()) {
    HRESULT hr = s->SetTimeFormat(format);
    if (FAILED(hr)) return hr;
  }
  timeFormat_ = format;
  return S_OK;
}

HRESULT GraphSeeking::GetDuration(int64_t* duration) {
  return Largest(duration, [](IMediaSeeking* s, int64_t* v) { return s->GetDuration(v); });
}

HRESULT GraphSeeking::GetStopPosition(int64_t* stop) {
  return Largest(stop, [](IMediaSeeking* s, int64_t* v) { return s->GetStopPosition(v); });
}

HRESULT GraphSeeking::GetCurrentPosition(int64_t* current) {
  if (!current) return E_POINTER;
  std::lock_guard lock(lock_);
  return FromMediaTime(CurrentMediaTime(), current);
}

HRESULT GraphSeeking::ConvertTimeFormat(int64_t* target, const GUID* targetFormat, int64_t source,
                                        const GUID* sourceFormat) {
  if (!target) return E_POINTER;
  std::lock_guard lock(lock_);
  const GUID& to = targetFormat ? *targetFormat : timeFormat_;
  const GUID& from = sourceFormat ? *sourceFormat : timeFormat_;
  if (to == from) {
    *target = source;
    return S_OK;
  }
  auto seekers = host_.Seekers();
  if (seekers.empty()) return E_NOTIMPL;
  // Conversion between two different formats is done by the first seeker alone.
  return seekers.front()->ConvertTimeFormat(target, &to, source, &from);
}

HRESULT GraphSeeking::SetPositions(int64_t* current, uint32_t currentFlags, int64_t* stop,
                                   uint32_t stopFlags) {
  std::lock_guard lock(lock_);
  uint32_t curMode = currentFlags & AM_SEEKING_PositioningBitsMask;
  if ((curMode && !current) || ((stopFlags & AM_SEEKING_PositioningBitsMask) && !stop))
    return E_POINTER;
  auto seekers = host_.Seekers();
  if (seekers.empty()) return E_NOTIMPL;

  int64_t target = curMode ? *current : 0;
  // A relative seek adds the current position in the caller's format: at 5 s, a request of +2 s
  // becomes an absolute 7 s.
  if (curMode == AM_SEEKING_RelativePositioning) {
    int64_t now = 0;
    FromMediaTime(CurrentMediaTime(), &now);
    target += now;
    currentFlags =
        (currentFlags & ~AM_SEEKING_PositioningBitsMask) | AM_SEEKING_AbsolutePositioning;
  }
  // Only a change of the current position pauses the running graph. Freeze records the stream time
  // before HoldForSeek pauses the filters.
  bool wasRunning = host_.Running() && curMode;
  if (wasRunning) {
    Freeze();
    host_.HoldForSeek();
  }
  HRESULT result = S_OK;
  int64_t actualStart = target, actualStop = stop ? *stop : 0;
  for (auto& s : seekers) {
    // Each seeker gets its own copy, with ReturnTime set so that it writes back where it actually
    // landed.
    int64_t cur = target, stp = stop ? *stop : 0;
    HRESULT hr = s->SetPositions(curMode ? &cur : nullptr, currentFlags | AM_SEEKING_ReturnTime,
                                 stop ? &stp : nullptr, stopFlags);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    // The reported start and stop come only from the first seeker, and only if its call succeeds.
    // The first failure from any seeker becomes the result, but the remaining seekers are still
    // positioned.
    if (SUCCEEDED(hr) && &s == &seekers.front()) {
      actualStart = cur;
      actualStop = stp;
    }
  }
  if (curMode) {
    ToMediaTime(actualStart, &segmentStart_);
    // The stream time restarts from 0 at the new segment start.
    pausedStreamTime_ = 0;
    host_.Repositioned();
  }
  if ((currentFlags & AM_SEEKING_ReturnTime) && current) *current = actualStart;
  if ((stopFlags & AM_SEEKING_ReturnTime) && stop) *stop = actualStop;
  // Running again with stream time 0 at the current clock time makes playback continue from the
  // new position.
  if (wasRunning) host_.RunAt(host_.Now());
  return result;
}

HRESULT GraphSeeking::GetPositions(int64_t* current, int64_t* stop) {
  if (current) {
    HRESULT hr = GetCurrentPosition(current);
    if (FAILED(hr)) return hr;
  }
  return stop ? GetStopPosition(stop) : S_OK;
}

HRESULT GraphSeeking::GetAvailable(int64_t* earliest, int64_t* latest) {
  if (earliest) *earliest = 0;
  return latest ? GetDuration(latest) : S_OK;
}

HRESULT GraphSeeking::SetRate(double rate) {
  if (rate <= 0) return E_INVALIDARG;
  std::lock_guard lock(lock_);
  for (auto& s : host_.Seekers()) {
    HRESULT hr = s->SetRate(rate);
    if (FAILED(hr)) return hr;
  }
  // Keep the position continuous across the change.
  segmentStart_ = CurrentMediaTime();
  if (host_.Running()) runStart_ = host_.Now();
  pausedStreamTime_ = 0;
  rate_ = rate;
  return S_OK;
}

HRESULT GraphSeeking::GetRate(double* rate) {
  if (!rate) return E_POINTER;
  std::lock_guard lock(lock_);
  *rate = rate_;
  return S_OK;
}

HRESULT GraphSeeking::GetPreroll(int64_t* preroll) {
  if (!preroll) return E_POINTER;
  *preroll = 0;
  return S_OK;
}

void GraphSeeking::Stopping(bool wasStopped) {
  // When the graph is already stopped, segmentStart_ already holds the kept position.
  if (!wasStopped) segmentStart_ = CurrentMediaTime();
  pausedStreamTime_ = 0;
}

void GraphSeeking::RestartSources() {
  for (auto& s : host_.Seekers()) {
    int64_t pos = 0;
    // A seeker is skipped if the kept position cannot be converted into the current format.
    if (SUCCEEDED(FromMediaTime(segmentStart_, &pos)))
      s->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  }
  pausedStreamTime_ = 0;
}

void GraphSeeking::Freeze() {
  pausedStreamTime_ = host_.Now() - runStart_;
}

REFERENCE_TIME GraphSeeking::ResumeStart() {
  // This makes Now() minus the run start equal the frozen stream time. Paused at 3 s and resumed
  // at clock 100 s, the run start becomes 97 s.
  return host_.Now() - pausedStreamTime_;
}

REFERENCE_TIME GraphSeeking::StreamTime() {
  return host_.Running() ? host_.Now() - runStart_ : pausedStreamTime_;
}

REFERENCE_TIME GraphSeeking::CurrentMediaTime() {
  // With a start of 10 s, 4 s of stream time and rate 0.5, the position is 12 s. If the first
  // seeker's stop is 11 s, it becomes 11 s. A stop of 0 or less is not applied, and the result is
  // never negative.
  REFERENCE_TIME pos = segmentStart_ + static_cast<REFERENCE_TIME>(StreamTime() * rate_);
  int64_t stop = 0;
  auto seekers = host_.Seekers();
  if (!seekers.empty() && SUCCEEDED(seekers.front()->GetStopPosition(&stop))) {
    REFERENCE_TIME stopMedia = 0;
    if (SUCCEEDED(ToMediaTime(stop, &stopMedia)) && stopMedia > 0) pos = std::min(pos, stopMedia);
  }
  return std::max<REFERENCE_TIME>(pos, 0);
}

HRESULT GraphSeeking::ToMediaTime(int64_t value, REFERENCE_TIME* media) {
  // Media time is kept unchanged; any other format needs the first seeker to convert it.
  if (timeFormat_ == TIME_FORMAT_MEDIA_TIME) {
    *media = value;
    return S_OK;
  }
  auto seekers = host_.Seekers();
  if (seekers.empty()) return E_NOTIMPL;
  return seekers.front()->ConvertTimeFormat(media, &TIME_FORMAT_MEDIA_TIME, value, &timeFormat_);
}

HRESULT GraphSeeking::FromMediaTime(REFERENCE_TIME media, int64_t* value) {
  if (timeFormat_ == TIME_FORMAT_MEDIA_TIME) {
    *value = media;
    return S_OK;
  }
  auto seekers = host_.Seekers();
  if (seekers.empty()) return E_NOTIMPL;
  return seekers.front()->ConvertTimeFormat(value, &timeFormat_, media, &TIME_FORMAT_MEDIA_TIME);
}

template <class Get>
HRESULT GraphSeeking::Largest(int64_t* out, Get get) {
  if (!out) return E_POINTER;
  std::lock_guard lock(lock_);
  auto seekers = host_.Seekers();
  if (seekers.empty()) return E_NOTIMPL;
  HRESULT result = E_NOTIMPL;
  *out = 0;
  for (auto& s : seekers) {
    int64_t v = 0;
    if (SUCCEEDED(get(s.Get(), &v))) {
      *out = std::max(*out, v);
      result = S_OK;
    }
  }
  return result;
}

}  // namespace tessaro::dshow

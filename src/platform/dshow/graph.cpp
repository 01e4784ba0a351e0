#include "platform/dshow/graph.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <set>

#include "platform/dshow/clock.h"

namespace tessaro::dshow {
namespace {

ComPtr<IBaseFilter> OwnerOf(IPin* pin) {
  PIN_INFO info;
  if (FAILED(pin->QueryPinInfo(&info)) || !info.pFilter) return nullptr;
  return ComPtr<IBaseFilter>::Attach(info.pFilter);
}

PIN_DIRECTION DirectionOf(IPin* pin) {
  PIN_DIRECTION dir = PINDIR_INPUT;
  pin->QueryDirection(&dir);
  return dir;
}

std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter) {
  std::vector<ComPtr<IPin>> pins;
  filter->EnumPins(&pins);
  return pins;
}

class FilterGraph final : public com::ComObject<IFilterGraph2, IMediaControl, IMediaSeeking,
                                                IMediaEventEx, IMediaEventSink, IMediaFilter> {
 public:
  FilterGraph() : systemClock_(com::MakeCom<CSystemClock>()) {}
  ~FilterGraph() override {
    Stop();
    std::lock_guard lock(lock_);
    for (auto& e : filters_) {
      for (auto& pin : PinsOf(e.filter.Get())) pin->Disconnect();
      e.filter->JoinFilterGraph(nullptr, {});
      e.filter->SetSyncSource(nullptr);
    }
  }

  // ------------------------------------------------------------ IFilterGraph

  HRESULT AddFilter(IBaseFilter* filter, const std::string& name) override {
    if (!filter) return E_POINTER;
    std::lock_guard lock(lock_);
    if (Find(filter) != filters_.end()) return E_INVALIDARG;
    std::string base = name;
    if (base.empty()) {
      FILTER_INFO info;
      filter->QueryFilterInfo(&info);
      if (info.pGraph) info.pGraph->Release();
      base = info.achName.empty() ? "Filter" : info.achName;
    }
    std::string unique = base;
    for (int n = 1; FindByName(unique); ++n) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, " %04d", n);
      unique = base + suffix;
    }
    HRESULT hr = filter->JoinFilterGraph(this, unique);
    if (FAILED(hr)) return hr;
    filters_.push_back({filter, unique});
    if (clock_) filter->SetSyncSource(clock_.Get());
    return unique == name || name.empty() ? S_OK : VFW_S_DUPLICATE_NAME;
  }

  HRESULT RemoveFilter(IBaseFilter* filter) override {
    std::lock_guard lock(lock_);
    auto it = Find(filter);
    if (it == filters_.end()) return VFW_E_NOT_FOUND;
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    ComPtr<IBaseFilter> keep = it->filter;
    for (auto& pin : PinsOf(filter)) {
      ComPtr<IPin> peer;
      if (SUCCEEDED(pin->ConnectedTo(peer.ReleaseAndGetAddressOf()))) {
        peer->Disconnect();
        pin->Disconnect();
      }
    }
    filters_.erase(it);
    filter->JoinFilterGraph(nullptr, {});
    filter->SetSyncSource(nullptr);
    return S_OK;
  }

  HRESULT EnumFilters(std::vector<ComPtr<IBaseFilter>>* filters) override {
    if (!filters) return E_POINTER;
    std::lock_guard lock(lock_);
    filters->clear();
    for (auto& e : filters_) filters->push_back(e.filter);
    return S_OK;
  }

  HRESULT FindFilterByName(const std::string& name, IBaseFilter** filter) override {
    if (!filter) return E_POINTER;
    std::lock_guard lock(lock_);
    IBaseFilter* f = FindByName(name);
    *filter = ComPtr<IBaseFilter>(f).Detach();
    return f ? S_OK : VFW_E_NOT_FOUND;
  }

  HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) override {
    if (!out || !in) return E_POINTER;
    std::lock_guard lock(lock_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    auto outFilter = OwnerOf(out), inFilter = OwnerOf(in);
    if (!outFilter || !inFilter || Find(outFilter.Get()) == filters_.end() ||
        Find(inFilter.Get()) == filters_.end())
      return VFW_E_NOT_IN_GRAPH;
    if (DirectionOf(out) != PINDIR_OUTPUT || DirectionOf(in) != PINDIR_INPUT)
      return VFW_E_INVALID_DIRECTION;
    return out->Connect(in, type);
  }

  HRESULT Reconnect(IPin* pin) override { return ReconnectEx(pin, nullptr); }

  HRESULT Disconnect(IPin* pin) override {
    if (!pin) return E_POINTER;
    std::lock_guard lock(lock_);
    return pin->Disconnect();
  }

  HRESULT SetDefaultSyncSource() override {
    std::lock_guard lock(lock_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    ComPtr<IReferenceClock> chosen;
    for (auto& e : filters_)
      if (SUCCEEDED(e.filter.As(chosen))) break;
    if (!chosen) chosen = ComPtr<IReferenceClock>(systemClock_.Get());
    ApplyClock(chosen);
    return S_OK;
  }

  HRESULT Connect(IPin* out, IPin* in) override { return ConnectDirect(out, in, nullptr); }

  HRESULT ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* type) override {
    if (!pin) return E_POINTER;
    std::lock_guard lock(lock_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    ComPtr<IPin> peer;
    if (FAILED(pin->ConnectedTo(peer.ReleaseAndGetAddressOf()))) return VFW_E_NOT_CONNECTED;
    ComPtr<IPin> out(pin), in = peer;
    if (DirectionOf(pin) == PINDIR_INPUT) std::swap(out, in);
    in->Disconnect();
    out->Disconnect();
    return ConnectDirect(out.Get(), in.Get(), type);
  }

  // ------------------------------------------------------------ IMediaControl / IMediaFilter

  HRESULT Run() override {
    std::lock_guard lock(lock_);
    return RunLocked();
  }

  HRESULT Pause() override {
    std::lock_guard lock(lock_);
    HRESULT hr = PauseLocked();
    if (FAILED(hr)) return hr;
    std::vector<ComPtr<IBaseFilter>> filters;
    for (auto& e : filters_) filters.push_back(e.filter);
    return StatesSettled(filters, 0) ? S_OK : S_FALSE;  // S_FALSE: renderers still cueing
  }

  HRESULT Stop() override {
    std::lock_guard lock(lock_);
    if (state_ != State_Stopped) segmentStart_ = CurrentMediaTime();
    HRESULT result = S_OK;
    for (auto& f : DownstreamFirst()) {
      HRESULT hr = f->Stop();
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    state_ = State_Stopped;
    pausedStreamTime_ = 0;
    std::lock_guard events(eventLock_);
    completed_.clear();
    completePosted_ = false;
    return result;
  }

  HRESULT GetState(int32_t msTimeout, OAFilterState* state) override {
    FILTER_STATE s;
    HRESULT hr = GetState(static_cast<uint32_t>(msTimeout), &s);
    if (state) *state = s;
    return hr;
  }

  HRESULT StopWhenReady() override {
    std::lock_guard lock(lock_);
    HRESULT hr = PauseLocked();
    if (FAILED(hr)) return hr;
    WaitReady(kStopWhenReadyTimeoutMs);
    return Stop();
  }

  HRESULT GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_FilterGraph;
    return S_OK;
  }

  HRESULT Run(REFERENCE_TIME start) override {
    std::lock_guard lock(lock_);
    if (state_ == State_Stopped) {
      HRESULT hr = PauseLocked();
      if (FAILED(hr)) return hr;
    }
    return RunAt(start);
  }

  HRESULT GetState(uint32_t msTimeout, FILTER_STATE* state) override {
    if (!state) return E_POINTER;
    std::vector<ComPtr<IBaseFilter>> filters;
    {
      std::lock_guard lock(lock_);
      *state = state_;
      for (auto& e : filters_) filters.push_back(e.filter);
    }
    return StatesSettled(filters, msTimeout) ? S_OK : VFW_S_STATE_INTERMEDIATE;
  }

  HRESULT SetSyncSource(IReferenceClock* clock) override {
    std::lock_guard lock(lock_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    ApplyClock(clock);
    return S_OK;
  }

  HRESULT GetSyncSource(IReferenceClock** clock) override {
    if (!clock) return E_POINTER;
    std::lock_guard lock(lock_);
    *clock = ComPtr<IReferenceClock>(clock_).Detach();
    return S_OK;
  }

  // ------------------------------------------------------------ IMediaSeeking

  HRESULT GetCapabilities(uint32_t* caps) override {
    if (!caps) return E_POINTER;
    std::lock_guard lock(lock_);
    auto seekers = Seekers();
    if (seekers.empty()) return E_NOTIMPL;
    uint32_t all = ~0u;
    for (auto& s : seekers) {
      uint32_t c = 0;
      s->GetCapabilities(&c);
      all &= c;
    }
    *caps = all | AM_SEEKING_CanGetCurrentPos;
    return S_OK;
  }

  HRESULT CheckCapabilities(uint32_t* caps) override {
    if (!caps) return E_POINTER;
    uint32_t have = 0;
    HRESULT hr = GetCapabilities(&have);
    if (FAILED(hr)) return hr;
    uint32_t asked = *caps;
    *caps &= have;
    if (*caps == asked) return S_OK;
    return *caps ? S_FALSE : E_FAIL;
  }

  HRESULT IsFormatSupported(const GUID& format) override {
    std::lock_guard lock(lock_);
    if (format == TIME_FORMAT_MEDIA_TIME) return S_OK;
    auto seekers = Seekers();
    if (seekers.empty()) return S_FALSE;
    for (auto& s : seekers)
      if (s->IsFormatSupported(format) != S_OK) return S_FALSE;
    return S_OK;
  }

  HRESULT QueryPreferredFormat(GUID* format) override {
    if (!format) return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }

  HRESULT GetTimeFormat(GUID* format) override {
    if (!format) return E_POINTER;
    std::lock_guard lock(lock_);
    *format = timeFormat_;
    return S_OK;
  }

  HRESULT IsUsingTimeFormat(const GUID& format) override {
    std::lock_guard lock(lock_);
    return format == timeFormat_ ? S_OK : S_FALSE;
  }

  HRESULT SetTimeFormat(const GUID& format) override {
    std::lock_guard lock(lock_);
    if (IsFormatSupported(format) != S_OK) return E_INVALIDARG;
    for (auto& s : Seekers()) {
      HRESULT hr = s->SetTimeFormat(format);
      if (FAILED(hr)) return hr;
    }
    timeFormat_ = format;
    return S_OK;
  }

  HRESULT GetDuration(int64_t* duration) override {
    return Largest(duration, [](IMediaSeeking* s, int64_t* v) { return s->GetDuration(v); });
  }

  HRESULT GetStopPosition(int64_t* stop) override {
    return Largest(stop, [](IMediaSeeking* s, int64_t* v) { return s->GetStopPosition(v); });
  }

  HRESULT GetCurrentPosition(int64_t* current) override {
    if (!current) return E_POINTER;
    std::lock_guard lock(lock_);
    return FromMediaTime(CurrentMediaTime(), current);
  }

  HRESULT ConvertTimeFormat(int64_t* target, const GUID* targetFormat, int64_t source,
                            const GUID* sourceFormat) override {
    if (!target) return E_POINTER;
    std::lock_guard lock(lock_);
    const GUID& to = targetFormat ? *targetFormat : timeFormat_;
    const GUID& from = sourceFormat ? *sourceFormat : timeFormat_;
    if (to == from) {
      *target = source;
      return S_OK;
    }
    auto seekers = Seekers();
    if (seekers.empty()) return E_NOTIMPL;
    return seekers.front()->ConvertTimeFormat(target, &to, source, &from);
  }

  HRESULT SetPositions(int64_t* current, uint32_t currentFlags, int64_t* stop,
                       uint32_t stopFlags) override {
    std::lock_guard lock(lock_);
    uint32_t curMode = currentFlags & AM_SEEKING_PositioningBitsMask;
    if ((curMode && !current) || ((stopFlags & AM_SEEKING_PositioningBitsMask) && !stop))
      return E_POINTER;
    auto seekers = Seekers();
    if (seekers.empty()) return E_NOTIMPL;

    int64_t target = curMode ? *current : 0;
    if (curMode == AM_SEEKING_RelativePositioning) {
      int64_t now = 0;
      FromMediaTime(CurrentMediaTime(), &now);
      target += now;
      currentFlags =
          (currentFlags & ~AM_SEEKING_PositioningBitsMask) | AM_SEEKING_AbsolutePositioning;
    }
    bool wasRunning = state_ == State_Running && curMode;
    if (wasRunning) {
      // Renderers hold on to what they have while the sources flush and restart.
      pausedStreamTime_ = Now() - runStart_;
      for (auto& f : DownstreamFirst()) f->Pause();
    }
    HRESULT result = S_OK;
    int64_t actualStart = target, actualStop = stop ? *stop : 0;
    for (auto& s : seekers) {
      int64_t cur = target, stp = stop ? *stop : 0;
      HRESULT hr = s->SetPositions(curMode ? &cur : nullptr, currentFlags | AM_SEEKING_ReturnTime,
                                   stop ? &stp : nullptr, stopFlags);
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
      if (SUCCEEDED(hr) && &s == &seekers.front()) {
        actualStart = cur;
        actualStop = stp;
      }
    }
    if (curMode) {
      ToMediaTime(actualStart, &segmentStart_);
      pausedStreamTime_ = 0;
      std::lock_guard events(eventLock_);
      finished_.reset();
    }
    if ((currentFlags & AM_SEEKING_ReturnTime) && current) *current = actualStart;
    if ((stopFlags & AM_SEEKING_ReturnTime) && stop) *stop = actualStop;
    if (wasRunning) RunAt(Now());
    return result;
  }

  HRESULT GetPositions(int64_t* current, int64_t* stop) override {
    if (current) {
      HRESULT hr = GetCurrentPosition(current);
      if (FAILED(hr)) return hr;
    }
    return stop ? GetStopPosition(stop) : S_OK;
  }

  HRESULT GetAvailable(int64_t* earliest, int64_t* latest) override {
    if (earliest) *earliest = 0;
    return latest ? GetDuration(latest) : S_OK;
  }

  HRESULT SetRate(double rate) override {
    if (rate <= 0) return E_INVALIDARG;
    std::lock_guard lock(lock_);
    for (auto& s : Seekers()) {
      HRESULT hr = s->SetRate(rate);
      if (FAILED(hr)) return hr;
    }
    // Keep the position continuous across the change.
    segmentStart_ = CurrentMediaTime();
    if (state_ == State_Running) runStart_ = Now();
    pausedStreamTime_ = 0;
    rate_ = rate;
    return S_OK;
  }

  HRESULT GetRate(double* rate) override {
    if (!rate) return E_POINTER;
    std::lock_guard lock(lock_);
    *rate = rate_;
    return S_OK;
  }

  HRESULT GetPreroll(int64_t* preroll) override {
    if (!preroll) return E_POINTER;
    *preroll = 0;
    return S_OK;
  }

  // ------------------------------------------------------------ events

  HRESULT GetEvent(int32_t* code, intptr_t* param1, intptr_t* param2, int32_t msTimeout) override {
    if (!code || !param1 || !param2) return E_POINTER;
    std::unique_lock lock(eventLock_);
    auto has = [this] { return !events_.empty(); };
    if (msTimeout < 0)
      eventCv_.wait(lock, has);
    else
      eventCv_.wait_for(lock, std::chrono::milliseconds(msTimeout), has);
    if (events_.empty()) return E_ABORT;
    Event e = events_.front();
    events_.pop_front();
    *code = e.code;
    *param1 = e.param1;
    *param2 = e.param2;
    return S_OK;
  }

  HRESULT WaitForCompletion(int32_t msTimeout, int32_t* code) override {
    if (!code) return E_POINTER;
    *code = 0;
    std::unique_lock lock(eventLock_);
    auto done = [this] { return finished_.has_value(); };
    if (msTimeout < 0)
      eventCv_.wait(lock, done);
    else
      eventCv_.wait_for(lock, std::chrono::milliseconds(msTimeout), done);
    if (!finished_) return E_ABORT;
    *code = *finished_;
    return S_OK;
  }

  HRESULT FreeEventParams(int32_t, intptr_t, intptr_t) override { return S_OK; }

  HRESULT SetNotifyWindow(INotifyTarget* target, uint32_t message, intptr_t instanceData) override {
    std::lock_guard lock(eventLock_);
    target_ = target;
    message_ = message;
    instance_ = instanceData;
    if (target_ && !events_.empty()) target_->PostGraphEvent(message_, 0, instance_);
    return S_OK;
  }

  HRESULT Notify(int32_t code, intptr_t param1, intptr_t param2) override {
    std::lock_guard lock(eventLock_);
    if (code == EC_COMPLETE) {
      completed_.insert(param2);
      if (!completePosted_ && renderedStreams_ > 0 && completed_.size() >= renderedStreams_) {
        completePosted_ = true;
        Queue(EC_COMPLETE, S_OK, 0);
      }
      return S_OK;
    }
    if (code == EC_TESSARO_STREAM_RESTARTED) {
      if (completed_.erase(param2)) completePosted_ = false;
      return S_OK;
    }
    Queue(code, param1, param2);
    return S_OK;
  }

 private:
  struct Entry {
    ComPtr<IBaseFilter> filter;
    std::string name;
  };
  struct Event {
    int32_t code;
    intptr_t param1, param2;
  };

  std::vector<Entry>::iterator Find(IBaseFilter* filter) {
    return std::find_if(filters_.begin(), filters_.end(),
                        [&](const Entry& e) { return e.filter.Get() == filter; });
  }

  IBaseFilter* FindByName(const std::string& name) {
    for (auto& e : filters_)
      if (e.name == name) return e.filter.Get();
    return nullptr;
  }

  // With eventLock_ held.
  void Queue(int32_t code, intptr_t param1, intptr_t param2) {
    events_.push_back({code, param1, param2});
    if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT) finished_ = code;
    eventCv_.notify_all();
    if (target_) target_->PostGraphEvent(message_, 0, instance_);
  }

  void ApplyClock(const ComPtr<IReferenceClock>& clock) {
    clock_ = clock;
    for (auto& e : filters_) e.filter->SetSyncSource(clock_.Get());
    clockChosen_ = true;
  }

  REFERENCE_TIME Now() {
    REFERENCE_TIME t = 0;
    if (!clock_ || FAILED(clock_->GetTime(&t))) t = CSystemClock::Now();
    return t;
  }

  REFERENCE_TIME StreamTime() {
    return state_ == State_Running ? Now() - runStart_ : pausedStreamTime_;
  }

  REFERENCE_TIME CurrentMediaTime() {
    REFERENCE_TIME pos = segmentStart_ + static_cast<REFERENCE_TIME>(StreamTime() * rate_);
    int64_t stop = 0;
    auto seekers = Seekers();
    if (!seekers.empty() && SUCCEEDED(seekers.front()->GetStopPosition(&stop))) {
      REFERENCE_TIME stopMedia = 0;
      if (SUCCEEDED(ToMediaTime(stop, &stopMedia)) && stopMedia > 0) pos = std::min(pos, stopMedia);
    }
    return std::max<REFERENCE_TIME>(pos, 0);
  }

  HRESULT ToMediaTime(int64_t value, REFERENCE_TIME* media) {
    if (timeFormat_ == TIME_FORMAT_MEDIA_TIME) {
      *media = value;
      return S_OK;
    }
    auto seekers = Seekers();
    if (seekers.empty()) return E_NOTIMPL;
    return seekers.front()->ConvertTimeFormat(media, &TIME_FORMAT_MEDIA_TIME, value, &timeFormat_);
  }

  HRESULT FromMediaTime(REFERENCE_TIME media, int64_t* value) {
    if (timeFormat_ == TIME_FORMAT_MEDIA_TIME) {
      *value = media;
      return S_OK;
    }
    auto seekers = Seekers();
    if (seekers.empty()) return E_NOTIMPL;
    return seekers.front()->ConvertTimeFormat(value, &timeFormat_, media, &TIME_FORMAT_MEDIA_TIME);
  }

  template <class Get>
  HRESULT Largest(int64_t* out, Get get) {
    if (!out) return E_POINTER;
    std::lock_guard lock(lock_);
    auto seekers = Seekers();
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

  // The filters that seek: they answer IMediaSeeking themselves, feed at least one
  // connection and take no input.
  std::vector<ComPtr<IMediaSeeking>> Seekers() {
    std::vector<ComPtr<IMediaSeeking>> result;
    for (auto& e : filters_) {
      bool feeds = false, fed = false;
      for (auto& pin : PinsOf(e.filter.Get())) {
        ComPtr<IPin> peer;
        if (FAILED(pin->ConnectedTo(peer.ReleaseAndGetAddressOf()))) continue;
        (DirectionOf(pin.Get()) == PINDIR_OUTPUT ? feeds : fed) = true;
      }
      ComPtr<IMediaSeeking> seeking;
      if (feeds && !fed && SUCCEEDED(e.filter.As(seeking))) result.push_back(seeking);
    }
    return result;
  }

  // Renderers before the filters that feed them, so that a stopping renderer releases the
  // threads of the filters upstream before those are stopped.
  std::vector<ComPtr<IBaseFilter>> DownstreamFirst() {
    std::vector<ComPtr<IBaseFilter>> order;
    std::set<IBaseFilter*> placed;
    auto downstreamPlaced = [&](IBaseFilter* f) {
      for (auto& pin : PinsOf(f)) {
        if (DirectionOf(pin.Get()) != PINDIR_OUTPUT) continue;
        ComPtr<IPin> peer;
        if (FAILED(pin->ConnectedTo(peer.ReleaseAndGetAddressOf()))) continue;
        auto owner = OwnerOf(peer.Get());
        if (owner && Find(owner.Get()) != filters_.end() && !placed.count(owner.Get()))
          return false;
      }
      return true;
    };
    while (order.size() < filters_.size()) {
      size_t before = order.size();
      for (auto& e : filters_) {
        if (placed.count(e.filter.Get()) || !downstreamPlaced(e.filter.Get())) continue;
        placed.insert(e.filter.Get());
        order.push_back(e.filter);
      }
      if (order.size() == before) {  // a cycle cannot be built by Connect; stay safe anyway
        for (auto& e : filters_)
          if (!placed.count(e.filter.Get())) order.push_back(e.filter);
        break;
      }
    }
    return order;
  }

  size_t CountRenderedStreams() {
    size_t n = 0;
    for (auto& e : filters_) {
      for (auto& pin : PinsOf(e.filter.Get())) {
        ComPtr<IPin> peer;
        if (DirectionOf(pin.Get()) != PINDIR_INPUT ||
            FAILED(pin->ConnectedTo(peer.ReleaseAndGetAddressOf())))
          continue;
        std::vector<IPin*> internal;
        if (pin->QueryInternalConnections(&internal) == S_OK && internal.empty()) ++n;
      }
    }
    return n;
  }

  HRESULT PauseLocked() {
    if (state_ == State_Stopped) {
      if (!clockChosen_) SetDefaultSyncSource();
      size_t rendered = CountRenderedStreams();  // calls filters: not under the event lock
      {
        std::lock_guard events(eventLock_);
        completed_.clear();
        completePosted_ = false;
        renderedStreams_ = rendered;
        finished_.reset();
      }
      // Resume from where the graph stopped.
      for (auto& s : Seekers()) {
        int64_t pos = 0;
        if (SUCCEEDED(FromMediaTime(segmentStart_, &pos)))
          s->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
      }
      pausedStreamTime_ = 0;
    } else if (state_ == State_Running) {
      pausedStreamTime_ = Now() - runStart_;
    }
    for (auto& f : DownstreamFirst()) {
      HRESULT hr = f->Pause();
      if (FAILED(hr)) {
        for (auto& g : DownstreamFirst()) g->Stop();
        state_ = State_Stopped;
        return hr;
      }
    }
    state_ = State_Paused;
    return S_OK;
  }

  HRESULT RunLocked() {
    if (state_ == State_Running) return S_OK;
    if (state_ == State_Stopped) {
      HRESULT hr = PauseLocked();
      if (FAILED(hr)) return hr;
    }
    return RunAt(Now() - pausedStreamTime_);
  }

  HRESULT RunAt(REFERENCE_TIME start) {
    runStart_ = start;
    for (auto& f : DownstreamFirst()) {
      HRESULT hr = f->Run(start);
      if (FAILED(hr)) return hr;
    }
    state_ = State_Running;
    return S_OK;
  }

  static bool StatesSettled(const std::vector<ComPtr<IBaseFilter>>& filters, uint32_t msTimeout) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msTimeout);
    bool settled = true;
    for (auto& f : filters) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      uint32_t wait = msTimeout == INFINITE
                          ? INFINITE
                          : static_cast<uint32_t>(std::max<int64_t>(0, left.count()));
      FILTER_STATE s;
      if (f->GetState(wait, &s) == VFW_S_STATE_INTERMEDIATE) settled = false;
    }
    return settled;
  }

  void WaitReady(uint32_t msTimeout) {
    std::vector<ComPtr<IBaseFilter>> filters;
    for (auto& e : filters_) filters.push_back(e.filter);
    StatesSettled(filters, msTimeout);
  }

  // Control state, under lock_.
  std::recursive_mutex lock_;
  std::vector<Entry> filters_;
  FILTER_STATE state_ = State_Stopped;
  ComPtr<CSystemClock> systemClock_;
  ComPtr<IReferenceClock> clock_;
  bool clockChosen_ = false;
  REFERENCE_TIME runStart_ = 0;
  REFERENCE_TIME pausedStreamTime_ = 0;
  REFERENCE_TIME segmentStart_ = 0;  // media time at stream time 0
  GUID timeFormat_ = TIME_FORMAT_MEDIA_TIME;
  double rate_ = 1.0;

  // Events, under eventLock_.
  std::mutex eventLock_;
  std::condition_variable eventCv_;
  std::deque<Event> events_;
  INotifyTarget* target_ = nullptr;
  uint32_t message_ = 0;
  intptr_t instance_ = 0;
  std::set<intptr_t> completed_;
  size_t renderedStreams_ = 0;
  bool completePosted_ = false;
  std::optional<int32_t> finished_;
};

}  // namespace

HRESULT CreateFilterGraph(IFilterGraph2** graph) {
  if (!graph) return E_POINTER;
  *graph = CreateFilterGraph().Detach();
  return S_OK;
}

ComPtr<IFilterGraph2> CreateFilterGraph() {
  return ComPtr<IFilterGraph2>(new FilterGraph());
}

}  // namespace tessaro::dshow

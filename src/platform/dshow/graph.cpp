/*
 * A filter graph that keeps uniquely named filters, connects their pins while stopped, and moves
 * every filter through Stop, Pause and Run with renderers first. It picks a reference clock the
 * first time it leaves Stopped and hands that clock to each filter. Seeking is handed to
 * GraphSeeking, which calls back through the Host methods for time, source filters and pausing.
 * Events go to GraphEventQueue, which is told how many rendered streams to expect at each start.
 * The recursive lock_ guards the control state; the event queue takes only its own lock, so
 * filters can report from streaming threads.
 */
#include "platform/dshow/graph.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>

#include "platform/dshow/clock.h"
#include "platform/dshow/graph_events.h"
#include "platform/dshow/graph_seeking.h"

namespace tessaro::dshow {
namespace {

// Attach takes over the reference QueryPinInfo put in pFilter, so no extra AddRef is made.
ComPtr<IBaseFilter> OwnerOf(IPin* pin) {
  PIN_INFO info;
  if (FAILED(pin->QueryPinInfo(&info)) || !info.pFilter) return nullptr;
  return ComPtr<IBaseFilter>::Attach(info.pFilter);
}

PIN_DIRECTION DirectionOf(IPin* pin) {
  // If QueryDirection fails, the pin counts as an input.
  PIN_DIRECTION dir = PINDIR_INPUT;
  pin->QueryDirection(&dir);
  return dir;
}

std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter) {
  std::vector<ComPtr<IPin>> pins;
  filter->EnumPins(&pins);
  return pins;
}

// The composition: filters, connections and state changes live here; the event queue and the
// seeking aggregate are units of their own.
class FilterGraph final : public com::ComObject<IFilterGraph2, IMediaControl, IMediaSeeking,
                                                IMediaEventEx, IMediaEventSink, IMediaFilter>,
                          private GraphSeeking::Host {
 public:
  FilterGraph() : systemClock_(com::MakeCom<CSystemClock>()) {}
  // Stops first, then breaks every connection and detaches each filter from the graph and clock,
  // because filters keep an uncounted pointer back to the graph.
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
    // Adding the same filter twice returns E_INVALIDARG.
    if (!filter) return E_POINTER;
    std::lock_guard lock(lock_);
    if (Find(filter) != filters_.end()) return E_INVALIDARG;
    std::string base = name;
    if (base.empty()) {
      FILTER_INFO info;
      filter->QueryFilterInfo(&info);
      // QueryFilterInfo hands back a counted graph pointer, which is not needed here.
      if (info.pGraph) info.pGraph->Release();
      base = info.achName.empty() ? "Filter" : info.achName;
    }
    std::string unique = base;
    // Suffixes count up until the name is free: with "Video" and "Video 0001" taken, the new
    // filter gets "Video 0002".
    for (int n = 1; FindByName(unique); ++n) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, " %04d", n);
      unique = base + suffix;
    }
    // Joining happens before the push, so a failed join leaves the filter list unchanged.
    HRESULT hr = filter->JoinFilterGraph(this, unique);
    if (FAILED(hr)) return hr;
    filters_.push_back({filter, unique});
    if (clock_) filter->SetSyncSource(clock_.Get());
    // VFW_S_DUPLICATE_NAME only when a name the caller gave had to be changed; a generated name
    // returns S_OK.
    return unique == name || name.empty() ? S_OK : VFW_S_DUPLICATE_NAME;
  }

  HRESULT RemoveFilter(IBaseFilter* filter) override {
    std::lock_guard lock(lock_);
    auto it = Find(filter);
    if (it == filters_.end()) return VFW_E_NOT_FOUND;
    // Connections and membership change only while the graph is stopped.
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    // Holds a reference so the filter stays alive after erase until it has been detached below.
    ComPtr<IBaseFilter> keep = it->filter;
    for (auto& pin : PinsOf(filter)) {
      ComPtr<IPin> peer;
      // Both ends are disconnected, so the peer filter is not left pointing at the removed one.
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
    // On success *filter gets a counted reference; otherwise it is null.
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
    // Both owning filters must be members of this graph.
    if (!outFilter || !inFilter || Find(outFilter.Get()) == filters_.end() ||
        Find(inFilter.Get()) == filters_.end())
      return VFW_E_NOT_IN_GRAPH;
    if (DirectionOf(out) != PINDIR_OUTPUT || DirectionOf(in) != PINDIR_INPUT)
      return VFW_E_INVALID_DIRECTION;
    // The output pin drives the negotiation; a null type lets the pins agree on any type.
    return out->Connect(in, type);
  }

  HRESULT Reconnect(IPin* pin) override { return ReconnectEx(pin, nullptr); }

  // Only the given pin is disconnected; its peer keeps its side of the connection.
  HRESULT Disconnect(IPin* pin) override {
    if (!pin) return E_POINTER;
    std::lock_guard lock(lock_);
    return pin->Disconnect();
  }

  HRESULT SetDefaultSyncSource() override {
    std::lock_guard lock(lock_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    ComPtr<IReferenceClock> chosen;
    // The first filter, in insertion order, that exposes IReferenceClock becomes the clock; the
    // system clock is used only when none does.
    for (auto& e : filters_)
      if (SUCCEEDED(e.filter.As(chosen))) break;
    if (!chosen) chosen = ComPtr<IReferenceClock>(systemClock_.Get());
    ApplyClock(chosen);
    return S_OK;
  }

  // The pins are joined directly; no filters are inserted between them.
  HRESULT Connect(IPin* out, IPin* in) override { return ConnectDirect(out, in, nullptr); }

  HRESULT ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* type) override {
    if (!pin) return E_POINTER;
    std::lock_guard lock(lock_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    ComPtr<IPin> peer;
    if (FAILED(pin->ConnectedTo(peer.ReleaseAndGetAddressOf()))) return VFW_E_NOT_CONNECTED;
    ComPtr<IPin> out(pin), in = peer;
    // The pair is ordered so the output pin always makes the new connection.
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
    // S_FALSE (from the zero-wait check below) means some filter has not finished pausing yet.
    if (FAILED(hr)) return hr;
    std::vector<ComPtr<IBaseFilter>> filters;
    for (auto& e : filters_) filters.push_back(e.filter);
    return StatesSettled(filters, 0) ? S_OK : S_FALSE;  // S_FALSE: renderers still cueing
  }

  HRESULT Stop() override {
    std::lock_guard lock(lock_);
    // Tells seeking whether this Stop changes state, before the filters stop.
    seeking_.Stopping(state_ == State_Stopped);
    HRESULT result = S_OK;
    for (auto& f : DownstreamFirst()) {
      HRESULT hr = f->Stop();
      // Every filter is stopped even after a failure; the first error is returned.
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    state_ = State_Stopped;
    // Ended streams are forgotten so the next start counts completions afresh.
    events_.ForgetEndedStreams();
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
    // The wait result is ignored: after the timeout the graph stops anyway. Stop re-takes the
    // recursive lock.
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
    // From Paused or Running the filters go straight to Run at the given start.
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
    // A null clock is accepted and still counts as chosen, so Pause will not put in a default.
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

  HRESULT GetCapabilities(uint32_t* caps) override { return seeking_.GetCapabilities(caps); }
  // Every IMediaSeeking call is passed to seeking_, which takes lock_ itself.
  HRESULT CheckCapabilities(uint32_t* caps) override { return seeking_.CheckCapabilities(caps); }
  HRESULT IsFormatSupported(const GUID& format) override {
    return seeking_.IsFormatSupported(format);
  }
  HRESULT QueryPreferredFormat(GUID* format) override {
    return seeking_.QueryPreferredFormat(format);
  }
  HRESULT GetTimeFormat(GUID* format) override { return seeking_.GetTimeFormat(format); }
  HRESULT IsUsingTimeFormat(const GUID& format) override {
    return seeking_.IsUsingTimeFormat(format);
  }
  HRESULT SetTimeFormat(const GUID& format) override { return seeking_.SetTimeFormat(format); }
  HRESULT GetDuration(int64_t* duration) override { return seeking_.GetDuration(duration); }
  HRESULT GetStopPosition(int64_t* stop) override { return seeking_.GetStopPosition(stop); }
  HRESULT GetCurrentPosition(int64_t* current) override {
    return seeking_.GetCurrentPosition(current);
  }
  HRESULT ConvertTimeFormat(int64_t* target, const GUID* targetFormat, int64_t source,
                            const GUID* sourceFormat) override {
    return seeking_.ConvertTimeFormat(target, targetFormat, source, sourceFormat);
  }
  HRESULT SetPositions(int64_t* current, uint32_t currentFlags, int64_t* stop,
                       uint32_t stopFlags) override {
    return seeking_.SetPositions(current, currentFlags, stop, stopFlags);
  }
  HRESULT GetPositions(int64_t* current, int64_t* stop) override {
    return seeking_.GetPositions(current, stop);
  }
  HRESULT GetAvailable(int64_t* earliest, int64_t* latest) override {
    return seeking_.GetAvailable(earliest, latest);
  }
  HRESULT SetRate(double rate) override { return seeking_.SetRate(rate); }
  HRESULT GetRate(double* rate) override { return seeking_.GetRate(rate); }
  HRESULT GetPreroll(int64_t* preroll) override { return seeking_.GetPreroll(preroll); }

  // ------------------------------------------------------------ IMediaEventEx / IMediaEventSink

  HRESULT GetEvent(int32_t* code, intptr_t* param1, intptr_t* param2, int32_t msTimeout) override {
    // Event calls go to events_ without lock_, so a caller waiting on events does not hold up
    // control calls.
    return events_.GetEvent(code, param1, param2, msTimeout);
  }
  HRESULT WaitForCompletion(int32_t msTimeout, int32_t* code) override {
    return events_.WaitForCompletion(msTimeout, code);
  }
  // Parameters are plain integers here; nothing is released.
  HRESULT FreeEventParams(int32_t, intptr_t, intptr_t) override { return S_OK; }
  HRESULT SetNotifyWindow(INotifyTarget* target, uint32_t message, intptr_t instanceData) override {
    return events_.SetNotifyWindow(target, message, instanceData);
  }
  // Filters report through here from any thread, including streaming threads.
  HRESULT Notify(int32_t code, intptr_t param1, intptr_t param2) override {
    return events_.Notify(code, param1, param2);
  }

 private:
  // Filter and its unique name in the graph.
  struct Entry {
    ComPtr<IBaseFilter> filter;
    std::string name;
  };

  // Matches by interface pointer identity.
  std::vector<Entry>::iterator Find(IBaseFilter* filter) {
    return std::find_if(filters_.begin(), filters_.end(),
                        [&](const Entry& e) { return e.filter.Get() == filter; });
  }

  IBaseFilter* FindByName(const std::string& name) {
    for (auto& e : filters_)
      if (e.name == name) return e.filter.Get();
    return nullptr;
  }

  void ApplyClock(const ComPtr<IReferenceClock>& clock) {
    clock_ = clock;
    for (auto& e : filters_) e.filter->SetSyncSource(clock_.Get());
    // Marks the clock as chosen even when it is null.
    clockChosen_ = true;
  }

  // ------------------------------------------------------------ GraphSeeking::Host

  REFERENCE_TIME Now() override {
    REFERENCE_TIME t = 0;
    // Without a clock, or when GetTime fails, system time stands in.
    if (!clock_ || FAILED(clock_->GetTime(&t))) t = CSystemClock::Now();
    return t;
  }

  // Sources are the filters with at least one connected output pin and no connected input pin: a
  // splitter fed by a file reader is left out, the reader is kept if it supports IMediaSeeking.
  std::vector<ComPtr<IMediaSeeking>> Seekers() override {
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

  bool Running() override { return state_ == State_Running; }

  void HoldForSeek() override {
    // Pauses the filters without changing state_.
    for (auto& f : DownstreamFirst()) f->Pause();
  }

  // A new position invalidates completions already seen.
  void Repositioned() override { events_.ClearFinished(); }

  // Renderers before the filters that feed them, so that a stopping renderer releases the
  // threads of the filters upstream before those are stopped.
  std::vector<ComPtr<IBaseFilter>> DownstreamFirst() {
    // Repeated passes over filters_ place a filter once every graph member its connected outputs
    // feed is placed; peers outside the graph are ignored. With source, decoder and renderer
    // listed in that order, pass one places the renderer, pass two the decoder, pass three the
    // source.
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
        // Any filters left unplaced are added in list order, so the loop always ends.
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
        // A connected input pin that returns S_OK with no internal connections ends a stream; pins
        // returning any other result are not counted.
        if (pin->QueryInternalConnections(&internal) == S_OK && internal.empty()) ++n;
      }
    }
    return n;
  }

  HRESULT PauseLocked() {
    // Leaving Stopped picks a default clock if none was set, arms the queue with the number of
    // rendered streams, and restarts the sources.
    if (state_ == State_Stopped) {
      if (!clockChosen_) SetDefaultSyncSource();
      events_.Arm(CountRenderedStreams());
      seeking_.RestartSources();
    } else if (state_ == State_Running) {
      // From Running the seeking position is frozen before the filters pause.
      seeking_.Freeze();
    }
    for (auto& f : DownstreamFirst()) {
      HRESULT hr = f->Pause();
      if (FAILED(hr)) {
        // One failed Pause stops every filter and puts the graph back in Stopped.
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
    // Running resumes at the start time that seeking works out.
    return RunAt(seeking_.ResumeStart());
  }

  HRESULT RunAt(REFERENCE_TIME start) override {
    // Seeking learns the start time before any filter runs.
    seeking_.Started(start);
    for (auto& f : DownstreamFirst()) {
      HRESULT hr = f->Run(start);
      if (FAILED(hr)) return hr;
    }
    state_ = State_Running;
    return S_OK;
  }

  static bool StatesSettled(const std::vector<ComPtr<IBaseFilter>>& filters, uint32_t msTimeout) {
    // All filters share one deadline: with 100 ms and a first filter that takes 70 ms, the next
    // gets 30 ms and later ones 0.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msTimeout);
    bool settled = true;
    for (auto& f : filters) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // INFINITE is passed through unchanged instead of being turned into a deadline.
      uint32_t wait = msTimeout == INFINITE
                          ? INFINITE
                          : static_cast<uint32_t>(std::max<int64_t>(0, left.count()));
      FILTER_STATE s;
      // Every filter is still asked after one is found unsettled.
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
  // Insertion order sets the default clock choice and the order of each traversal.
  std::vector<Entry> filters_;
  FILTER_STATE state_ = State_Stopped;
  ComPtr<CSystemClock> systemClock_;
  ComPtr<IReferenceClock> clock_;
  // Set by any ApplyClock, so PauseLocked picks a default only when no clock was ever set.
  bool clockChosen_ = false;
  GraphSeeking seeking_{*this, lock_};  // takes lock_ itself

  // Takes only its own lock: filters report from any thread.
  GraphEventQueue events_;
};

}  // namespace

// *graph receives the reference from the other overload.
HRESULT CreateFilterGraph(IFilterGraph2** graph) {
  if (!graph) return E_POINTER;
  *graph = CreateFilterGraph().Detach();
  return S_OK;
}

ComPtr<IFilterGraph2> CreateFilterGraph() {
  return ComPtr<IFilterGraph2>(new FilterGraph());
}

}  // namespace tessaro::dshow

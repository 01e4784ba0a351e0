/*
 * Implements the shared behaviour of filters and pins: CBaseFilter moves between stopped, paused
 * and running by calling Active, Run and Inactive on each connected pin, and CBasePin negotiates a
 * connection by trying media types until both ends accept one. Input pins check streaming state
 * and in-band type changes on each sample; output pins take the peer's IMemInputPin, settle an
 * allocator with it and deliver samples and stream events. StreamCompletion lets rendered input
 * pins report end of stream once per run, deferred while paused.
 */
#include "platform/dshow/base_filter.h"

namespace tessaro::dshow {

// ---------------------------------------------------------------- CBaseFilter

HRESULT CBaseFilter::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = clsid_;
  return S_OK;
}

HRESULT CBaseFilter::Stop() {
  std::lock_guard lock(filterLock_);
  HRESULT result = S_OK;
  // Only a call that is already stopped skips the pins. Every connected pin is made inactive even
  // after a failure, the first failure is returned, and the filter ends up stopped regardless.
  if (state_ != State_Stopped) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        HRESULT hr = pin->Inactive();
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
      }
    }
  }
  state_ = State_Stopped;
  return result;
}

HRESULT CBaseFilter::Pause() {
  std::lock_guard lock(filterLock_);
  // Pins are activated only when leaving Stopped; output pins commit their allocators here. The
  // first failure is returned and state_ keeps its old value.
  if (state_ == State_Stopped) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        HRESULT hr = pin->Active();
        if (FAILED(hr)) return hr;
      }
    }
  }
  state_ = State_Paused;
  return S_OK;
}

HRESULT CBaseFilter::Run(REFERENCE_TIME start) {
  std::lock_guard lock(filterLock_);
  // Starting from Stopped goes through Pause first, so pins are active before they are told to
  // run.
  if (state_ == State_Stopped) {
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  start_ = start;
  state_ = State_Running;
  for (int i = 0; i < GetPinCount(); ++i) {
    CBasePin* pin = GetPin(i);
    if (pin && pin->IsConnected()) {
      // Rendered input pins use this to post an end of stream that arrived while paused.
      HRESULT hr = pin->Run(start);
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

HRESULT CBaseFilter::GetState(uint32_t, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = state_;
  return S_OK;
}

HRESULT CBaseFilter::SetSyncSource(IReferenceClock* clock) {
  // Clock() takes only clockMutex_, never filterLock_.
  std::lock_guard lock(clockMutex_);
  clock_ = clock;
  return S_OK;
}

HRESULT CBaseFilter::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  std::lock_guard lock(clockMutex_);
  *clock = ComPtr<IReferenceClock>(clock_).Detach();
  return S_OK;
}

ComPtr<IReferenceClock> CBaseFilter::Clock() {
  std::lock_guard lock(clockMutex_);
  return clock_;
}

HRESULT CBaseFilter::EnumPins(std::vector<ComPtr<IPin>>* pins) {
  if (!pins) return E_POINTER;
  std::lock_guard lock(filterLock_);
  pins->clear();
  for (int i = 0; i < GetPinCount(); ++i)
    if (CBasePin* pin = GetPin(i)) pins->emplace_back(pin);
  return S_OK;
}

HRESULT CBaseFilter::FindPin(const std::string& id, IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = nullptr;
  std::lock_guard lock(filterLock_);
  for (int i = 0; i < GetPinCount(); ++i) {
    CBasePin* p = GetPin(i);
    // A pin built with an empty id uses its name as id_.
    if (p && p->Id() == id) {
      p->AddRef();
      *pin = p;
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  std::lock_guard lock(graphMutex_);
  info->achName = name_;
  info->pGraph = graph_;
  if (graph_) graph_->AddRef();
  return S_OK;
}

HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* graph, const std::string& name) {
  std::lock_guard lock(graphMutex_);
  graph_ = graph;
  sink_ = nullptr;
  if (graph) {
    name_ = name;
    // Not counted, like graph_: the sink is the graph itself.
    if (SUCCEEDED(graph->QueryInterface(IMediaEventSink::kIID, reinterpret_cast<void**>(&sink_))))
      sink_->Release();
  }
  return S_OK;
}

HRESULT CBaseFilter::NotifyEvent(int32_t code, intptr_t param1, intptr_t param2) {
  std::lock_guard lock(graphMutex_);
  // S_FALSE outside a graph, or when the graph has no IMediaEventSink; the lock keeps
  // JoinFilterGraph from clearing sink_ during the call.
  if (!sink_) return S_FALSE;
  return sink_->Notify(code, param1, param2);
}

// ---------------------------------------------------------------- CBasePin

CBasePin::CBasePin(CBaseFilter* filter, std::string name, PIN_DIRECTION dir, std::string id)
    : filter_(filter),
      lock_(filter->FilterLock()),
      name_(std::move(name)),
      id_(id.empty() ? name_ : std::move(id)),
      dir_(dir) {}

HRESULT CBasePin::QueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (iid == IUnknown::kIID || iid == IPin::kIID) {
    *ppv = static_cast<IPin*>(this);
    AddRef();
    return S_OK;
  }
  // Interfaces beyond IPin come from QueryExtraInterface; input pins add IMemInputPin there.
  return QueryExtraInterface(iid, ppv);
}

HRESULT CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
  if (!receivePin) return E_POINTER;
  std::lock_guard lock(lock_);
  if (connected_) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  // A peer we cannot work with at all is refused with its own reason, before any type.
  HRESULT hr = CheckConnect(receivePin);
  BreakConnect();
  if (FAILED(hr)) return hr;
  return AgreeMediaType(receivePin, type);
}

HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const AM_MEDIA_TYPE* type) {
  // A fully specified type is tried alone, with no fallback to enumerated types.
  if (type && type->IsFullySpecified()) return AttemptConnection(receivePin, *type);

  // The receiving pin's preferences first, then ours; a partial type filters both lists.
  std::vector<AM_MEDIA_TYPE> candidates;
  receivePin->EnumMediaTypes(&candidates);
  std::vector<AM_MEDIA_TYPE> own;
  EnumMediaTypes(&own);
  candidates.insert(candidates.end(), own.begin(), own.end());

  HRESULT other = S_OK;  // the first failure that is not about the type itself
  for (const AM_MEDIA_TYPE& mt : candidates) {
    if (type && !type->MatchesPartial(mt)) continue;
    HRESULT hr = AttemptConnection(receivePin, mt);
    if (SUCCEEDED(hr)) return hr;
    // Type refusals are expected while searching; any other failure is remembered. Example: the
    // receiver offers A and B, A is refused as a type and B fails with E_OUTOFMEMORY, so
    // E_OUTOFMEMORY is returned. No candidates at all give VFW_E_NO_ACCEPTABLE_TYPES.
    if (hr != VFW_E_TYPE_NOT_ACCEPTED && hr != VFW_E_NO_ACCEPTABLE_TYPES && SUCCEEDED(other))
      other = hr;
  }
  return FAILED(other) ? other : VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT CBasePin::AttemptConnection(IPin* receivePin, const AM_MEDIA_TYPE& type) {
  HRESULT hr = CheckConnect(receivePin);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  // Only exactly S_OK accepts; S_FALSE from CheckMediaType counts as a refusal.
  if (CheckMediaType(type) != S_OK) {
    BreakConnect();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Set before SetMediaType and CompleteConnect run, so overrides of both already see the peer.
  connected_ = receivePin;
  hr = SetMediaType(type);
  if (SUCCEEDED(hr)) {
    hr = receivePin->ReceiveConnection(this, type);
    if (SUCCEEDED(hr)) {
      hr = CompleteConnect(receivePin);
      if (SUCCEEDED(hr)) return S_OK;
      // The peer accepted but our side failed, so the peer's half is undone too before ours is
      // cleared below.
      receivePin->Disconnect();
    }
  }
  connected_ = nullptr;
  mt_ = {};
  BreakConnect();
  return hr;
}

HRESULT CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE& type) {
  if (!connector) return E_POINTER;
  std::lock_guard lock(lock_);
  if (connected_) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  // The receiving side does no type search: it takes the connector's chosen type or refuses it,
  // unwinding like AttemptConnection.
  HRESULT hr = CheckConnect(connector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  if (CheckMediaType(type) != S_OK) {
    BreakConnect();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  connected_ = connector;
  hr = SetMediaType(type);
  if (SUCCEEDED(hr)) hr = CompleteConnect(connector);
  if (FAILED(hr)) {
    connected_ = nullptr;
    mt_ = {};
    BreakConnect();
  }
  return hr;
}

HRESULT CBasePin::Disconnect() {
  std::lock_guard lock(lock_);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  if (!connected_) return S_FALSE;
  // BreakConnect runs while connected_ is still set, so overrides can still reach the peer.
  BreakConnect();
  connected_ = nullptr;
  mt_ = {};
  return S_OK;
}

HRESULT CBasePin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  std::lock_guard lock(lock_);
  *pin = ComPtr<IPin>(connected_).Detach();
  return *pin ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  std::lock_guard lock(lock_);
  // When not connected the caller gets an empty type along with the error.
  if (!connected_) {
    *type = {};
    return VFW_E_NOT_CONNECTED;
  }
  *type = mt_;
  return S_OK;
}

HRESULT CBasePin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  info->pFilter = filter_;
  filter_->AddRef();
  info->dir = dir_;
  info->achName = name_;
  return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* dir) {
  if (!dir) return E_POINTER;
  *dir = dir_;
  return S_OK;
}

HRESULT CBasePin::QueryId(std::string* id) {
  if (!id) return E_POINTER;
  *id = id_;
  return S_OK;
}

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE& type) {
  std::lock_guard lock(lock_);
  return CheckMediaType(type) == S_OK ? S_OK : S_FALSE;
}

HRESULT CBasePin::EnumMediaTypes(std::vector<AM_MEDIA_TYPE>* types) {
  if (!types) return E_POINTER;
  std::lock_guard lock(lock_);
  types->clear();
  // Asks GetMediaType for 0, 1, 2 and on until it returns anything but S_OK; the base version
  // returns VFW_S_NO_MORE_ITEMS at once, so a plain pin offers no types.
  for (int i = 0;; ++i) {
    AM_MEDIA_TYPE mt;
    if (GetMediaType(i, &mt) != S_OK) break;
    types->push_back(std::move(mt));
  }
  return S_OK;
}

HRESULT CBasePin::QueryInternalConnections(std::vector<IPin*>*) {
  return E_NOTIMPL;
}

HRESULT CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  segStart_ = start;
  segStop_ = stop;
  segRate_ = rate;
  return S_OK;
}

HRESULT CBasePin::GetMediaType(int, AM_MEDIA_TYPE*) {
  return VFW_S_NO_MORE_ITEMS;
}

HRESULT CBasePin::SetMediaType(const AM_MEDIA_TYPE& type) {
  mt_ = type;
  return S_OK;
}

HRESULT CBasePin::CheckConnect(IPin* pin) {
  PIN_DIRECTION other;
  HRESULT hr = pin->QueryDirection(&other);
  if (FAILED(hr)) return hr;
  // Refuses pins of the same direction, such as input to input.
  return other == dir_ ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin*) {
  return S_OK;
}
HRESULT CBasePin::BreakConnect() {
  return S_OK;
}

// ---------------------------------------------------------------- CBaseInputPin

CBaseInputPin::CBaseInputPin(CBaseFilter* filter, std::string name, std::string id)
    : CBasePin(filter, std::move(name), PINDIR_INPUT, std::move(id)) {}

HRESULT CBaseInputPin::QueryExtraInterface(REFIID iid, void** ppv) {
  if (iid == IMemInputPin::kIID) {
    *ppv = static_cast<IMemInputPin*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

HRESULT CBaseInputPin::CheckStreaming() {
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  if (IsStopped()) return VFW_E_WRONG_STATE;
  // Order matters: while flushing, samples are turned away with S_FALSE, not an error; after a
  // runtime error every sample fails until EndFlush or Inactive clears it.
  if (flushing_) return S_FALSE;
  if (runTimeError_) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

HRESULT CBaseInputPin::EndOfStream() {
  return CheckStreaming();
}

HRESULT CBaseInputPin::BeginFlush() {
  flushing_ = true;
  return S_OK;
}

HRESULT CBaseInputPin::EndFlush() {
  flushing_ = false;
  // Ending a flush also clears a runtime error, so streaming can resume.
  runTimeError_ = false;
  return S_OK;
}

HRESULT CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  std::lock_guard lock(lock_);
  if (!allocator_) allocator_ = com::MakeCom<CMemAllocator>();
  *allocator = ComPtr<IMemAllocator>(allocator_).Detach();
  return S_OK;
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL32 readOnly) {
  if (!allocator) return E_POINTER;
  std::lock_guard lock(lock_);
  // Records the allocator the upstream pin settled on, which may differ from the one this pin
  // offered.
  allocator_ = allocator;
  readOnly_ = FromComBool(readOnly);
  return S_OK;
}

ComPtr<IMemAllocator> CBaseInputPin::Allocator() {
  std::lock_guard lock(lock_);
  return allocator_;
}

HRESULT CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) {
  return E_NOTIMPL;
}

HRESULT CBaseInputPin::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  HRESULT hr = CheckStreaming();
  // S_FALSE from a flush is passed back too, so the sample is dropped.
  if (hr != S_OK) return hr;
  AM_MEDIA_TYPE changed;
  if (sample->GetMediaType(&changed) == S_OK) {
    if (CheckMediaType(changed) != S_OK) {
      // A refused format change marks the pin failed, so later samples get VFW_E_RUNTIME_ERROR
      // until a flush or stop, and the graph is told to abort.
      runTimeError_ = true;
      filter_->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
      return VFW_E_INVALIDMEDIATYPE;
    }
    hr = SetMediaType(changed);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
  runTimeError_ = false;
  flushing_ = false;
  return S_OK;
}

HRESULT CBaseInputPin::BreakConnect() {
  allocator_ = nullptr;
  return S_OK;
}

// ---------------------------------------------------------------- CBaseOutputPin

CBaseOutputPin::CBaseOutputPin(CBaseFilter* filter, std::string name, std::string id)
    : CBasePin(filter, std::move(name), PINDIR_OUTPUT, std::move(id)) {}

HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
  HRESULT hr = CBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  // The peer must expose IMemInputPin; it is kept in input_ for Deliver and for settling the
  // allocator.
  return ComPtr<IPin>(pin).As(input_);
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
  // Runs only after the peer accepted the connection, so the peer's allocator requirements apply
  // to this type.
  return DecideAllocator(input_.Get(), &allocator_);
}

HRESULT CBaseOutputPin::BreakConnect() {
  // Decommitting returns the pool's buffers, or does so once lent samples come back.
  if (allocator_) allocator_->Decommit();
  allocator_ = nullptr;
  input_ = nullptr;
  return S_OK;
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, ComPtr<IMemAllocator>* allocator) {
  ALLOCATOR_PROPERTIES request;
  pin->GetAllocatorRequirements(&request);
  if (request.cbAlign <= 0) request.cbAlign = 1;

  // The peer's allocator is tried first; if getting, sizing or handing it back fails, a new
  // CMemAllocator is sized and offered instead.
  HRESULT hr = pin->GetAllocator(allocator->ReleaseAndGetAddressOf());
  if (SUCCEEDED(hr)) {
    ALLOCATOR_PROPERTIES props = request;
    hr = DecideBufferSize(allocator->Get(), &props);
    if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(allocator->Get(), kComFalse);
    if (SUCCEEDED(hr)) return S_OK;
  }
  *allocator = com::MakeCom<CMemAllocator>();
  ALLOCATOR_PROPERTIES props = request;
  hr = DecideBufferSize(allocator->Get(), &props);
  if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(allocator->Get(), kComFalse);
  // On failure no allocator is kept, so Active later returns VFW_E_NO_ALLOCATOR.
  if (FAILED(hr)) *allocator = nullptr;
  return hr;
}

HRESULT CBaseOutputPin::Active() {
  if (!allocator_) return VFW_E_NO_ALLOCATOR;
  return allocator_->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
  if (!allocator_) return VFW_E_NO_ALLOCATOR;
  return allocator_->Decommit();
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, const REFERENCE_TIME* start,
                                          const REFERENCE_TIME* stop, uint32_t flags) {
  if (!allocator_) return VFW_E_NO_ALLOCATOR;
  return allocator_->GetBuffer(sample, start, stop, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
  if (!input_) return VFW_E_NOT_CONNECTED;
  return input_->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  if (!connected_) return VFW_E_NOT_CONNECTED;
  return connected_->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  if (!connected_) return VFW_E_NOT_CONNECTED;
  return connected_->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  if (!connected_) return VFW_E_NOT_CONNECTED;
  return connected_->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  if (!connected_) return VFW_E_NOT_CONNECTED;
  NewSegment(start, stop, rate);
  return connected_->NewSegment(start, stop, rate);
}

// ---------------------------------------------------------------- completion

void StreamCompletion::EndOfStream(bool running) {
  std::lock_guard lock(mutex_);
  // After Reset and until Resume, during a flush or after Inactive until Active, end of stream is
  // dropped.
  if (blocked_) return;
  eos_ = true;
  // While paused the report waits for Run; reported_ keeps it to one EC_COMPLETE. Example: end of
  // stream when paused sets eos_, and the following Run posts EC_COMPLETE.
  if (running && !reported_) {
    reported_ = true;
    filter_->NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<intptr_t>(key_));
  }
}

void StreamCompletion::Run() {
  std::lock_guard lock(mutex_);
  if (eos_ && !reported_) {
    reported_ = true;
    filter_->NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<intptr_t>(key_));
  }
}

void StreamCompletion::Reset() {
  std::lock_guard lock(mutex_);
  // An EC_COMPLETE already posted is followed by EC_TESSARO_STREAM_RESTARTED, and the flags clear
  // for the next end of stream.
  if (reported_)
    filter_->NotifyEvent(EC_TESSARO_STREAM_RESTARTED, 0, reinterpret_cast<intptr_t>(key_));
  eos_ = reported_ = false;
  blocked_ = true;
}

void StreamCompletion::Resume() {
  std::lock_guard lock(mutex_);
  blocked_ = false;
}

bool StreamCompletion::Received() {
  std::lock_guard lock(mutex_);
  return eos_;
}

// ---------------------------------------------------------------- CRenderedInputPin

CRenderedInputPin::CRenderedInputPin(CBaseFilter* filter, std::string name, std::string id)
    : CBaseInputPin(filter, std::move(name), std::move(id)), completion_(filter, this) {}

HRESULT CRenderedInputPin::QueryInternalConnections(std::vector<IPin*>* pins) {
  // An empty list says this pin feeds no output pin: the stream ends here.
  if (pins) pins->clear();
  return S_OK;
}

HRESULT CRenderedInputPin::EndOfStream() {
  HRESULT hr = CBaseInputPin::EndOfStream();
  // Nothing is recorded when flushing, stopped or in error, as CheckStreaming then does not return
  // S_OK.
  if (hr != S_OK) return hr;
  completion_.EndOfStream(filter_->State() == State_Running);
  return S_OK;
}

HRESULT CRenderedInputPin::BeginFlush() {
  // Resets completion first, so an end of stream from before the flush cannot be reported
  // afterward.
  completion_.Reset();
  return CBaseInputPin::BeginFlush();
}

HRESULT CRenderedInputPin::EndFlush() {
  completion_.Resume();
  return CBaseInputPin::EndFlush();
}

HRESULT CRenderedInputPin::Active() {
  completion_.Resume();
  return CBaseInputPin::Active();
}

HRESULT CRenderedInputPin::Run(REFERENCE_TIME) {
  completion_.Run();
  return S_OK;
}

HRESULT CRenderedInputPin::Inactive() {
  completion_.Reset();
  return CBaseInputPin::Inactive();
}

}  // namespace tessaro::dshow

// The DSP filter's switching between input streams: one input pin per connected stream, the
// language of each, and IAMStreamSelect, which restarts the graph around a switch. These are
// control calls, apart from CarryMediaType, which the streaming thread makes under the format lock.
#include "dsp/dsp_filter.h"

#include "dsp/dsp_filter_pins.h"

namespace tessaro::dsp {

using namespace tessaro::dshow;

HRESULT TDCDSPFilter::QueryInterface(com::REFIID iid, void** ppv) {
  if (iid != IAMStreamSelect::kIID) return ComExtend::QueryInterface(iid, ppv);
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  std::lock_guard lock(filterLock_);
  if (!fEnableStreamSwitching || (fEnableStreamSwitchingInterface && ConnectedInputs() <= 1))
    return E_NOINTERFACE;
  *ppv = static_cast<IAMStreamSelect*>(this);
  AddRef();
  return S_OK;
}

int TDCDSPFilter::GetPinCount() {
  std::lock_guard lock(filterLock_);
  return static_cast<int>(fPinList.size()) + 1;
}

dshow::CBasePin* TDCDSPFilter::GetPin(int index) {
  std::lock_guard lock(filterLock_);
  if (index == 0) return fPinList.front();
  if (index == 1) return output_.get();
  if (index >= 2 && static_cast<size_t>(index - 1) < fPinList.size())
    return fPinList[static_cast<size_t>(index - 1)];
  return nullptr;
}

TDCDSPFilterInputPin* TDCDSPFilter::FirstUnblockedPin() {
  for (auto* pin : fPinList)
    if (!pin->Blocked) return pin;
  return nullptr;
}

TDCDSPFilterInputPin* TDCDSPFilter::ActiveInputPin() {
  if (TDCDSPFilterInputPin* pin = fActivePin.load()) return pin;
  return FirstUnblockedPin();
}

int TDCDSPFilter::ConnectedInputs() {
  int n = 0;
  for (auto* pin : fPinList) n += pin->IsConnected() ? 1 : 0;
  return n;
}

ComPtr<IFilterGraph> TDCDSPFilter::Graph() {
  FILTER_INFO info;
  if (FAILED(QueryFilterInfo(&info)) || !info.pGraph) return nullptr;
  return ComPtr<IFilterGraph>::Attach(info.pGraph);
}

void TDCDSPFilter::SetLocaleNames(std::shared_ptr<const LocaleNameProvider> names) {
  std::lock_guard lock(filterLock_);
  localeNames_ = std::move(names);
}

std::vector<TStreamLanguage> TDCDSPFilter::StreamLanguages() {
  DiscoverLanguages();
  std::lock_guard lock(filterLock_);
  return fStreamList;
}

void TDCDSPFilter::InputConnected(TDCDSPFilterInputPin* pin) {
  std::lock_guard lock(filterLock_);
  // One free input always: a splitter connects its streams one after the other.
  if (fEnableStreamSwitching && ConnectedInputs() == static_cast<int>(fPinList.size())) {
    auto more =
        std::make_unique<TDCDSPFilterInputPin>(this, static_cast<int>(fPinList.size()), true);
    fPinList.push_back(more.get());
    furtherPins_.push_back(std::move(more));
  }
  if (!pin->Blocked && fEnableForceDisconnect && output_->IsConnected())
    if (auto graph = Graph()) graph->Reconnect(output_.get());
  if (fPreferedStream >= 0 && fPreferedStream < static_cast<int32_t>(fPinList.size())) {
    const int32_t chosen = fPreferedStream;
    fPreferedStream = -1;
    // Not through Enable: a connection holds the graph's and the filter's locks, which a host's
    // Enable takes after the switch lock. The graph is stopped, so nothing streams meanwhile.
    SwitchStream(chosen, AMSTREAMSELECTENABLE_ENABLE);
  }
}

// The languages are looked up once, after the output's first connection. Not here: a connection
// holds this filter's lock, and the lookup calls into the other filters of the graph, whose own
// connections hold their locks while they call into this filter. The lookup runs at the next
// call that holds no lock: a host's question about the streams or the pins, or Pause.
HRESULT TDCDSPFilter::CompleteConnect(PIN_DIRECTION dir, IPin*) {
  if (dir != PINDIR_OUTPUT) return S_OK;
  std::lock_guard lock(filterLock_);
  if (fInitialized) return S_OK;
  fInitialized = true;
  fNeedMediatypeChange = true;
  if (fEnableStreamSwitching) {
    fStreamList.clear();
    languagesPending_ = true;
  }
  return S_OK;
}

void TDCDSPFilter::DiscoverLanguages() {
  if (!languagesPending_.exchange(false)) return;
  std::shared_ptr<const LocaleNameProvider> names;
  {
    std::lock_guard lock(filterLock_);
    names = localeNames_;
  }
  LanguageDiscovery found =
      DiscoverStreamLanguages(Graph().Get(), {names.get(), CurrentThreadLocale()});
  std::lock_guard lock(filterLock_);
  fStreamList = std::move(found.entries);
  if (found.preferred) fPreferedStream = *found.preferred;
}

HRESULT TDCDSPFilter::Pause() {
  DiscoverLanguages();
  return CTransformFilter::Pause();
}

HRESULT TDCDSPFilter::Count(uint32_t* streams) {
  if (!streams) return E_POINTER;
  DiscoverLanguages();
  std::lock_guard lock(filterLock_);
  *streams = static_cast<uint32_t>(ConnectedInputs());
  return S_OK;
}

HRESULT TDCDSPFilter::Info(int32_t index, AM_MEDIA_TYPE* type, uint32_t* flags, uint32_t* lcid,
                           uint32_t* group, std::string* name, com::IUnknown** object,
                           com::IUnknown** unk) {
  DiscoverLanguages();
  std::lock_guard lock(filterLock_);
  if (!fEnableStreamSwitching || index < 0 || static_cast<size_t>(index) >= fPinList.size())
    return S_FALSE;
  TDCDSPFilterInputPin* pin = fPinList[static_cast<size_t>(index)];
  const TStreamLanguage* entry = static_cast<size_t>(index) < fStreamList.size()
                                     ? &fStreamList[static_cast<size_t>(index)]
                                     : nullptr;
  if (type) *type = pin->IsConnected() ? pin->CurrentMediaType() : AM_MEDIA_TYPE{};
  if (flags) *flags = pin->Blocked ? 0 : AMSTREAMSELECTINFO_ENABLED | AMSTREAMSELECTINFO_EXCLUSIVE;
  if (lcid) *lcid = entry ? entry->lcid : 0;
  if (group) *group = 1;
  if (name)
    *name =
        entry && !entry->name.empty() ? entry->name : "Audio Track " + std::to_string(index + 1);
  if (object) *object = nullptr;
  if (unk) *unk = nullptr;
  return S_OK;
}

// Stops the graph, makes the chosen stream the active one, puts the graph back at the position
// it had and in the state it had. Holds only the switch lock: the graph's calls take the
// filter's locks themselves.
HRESULT TDCDSPFilter::Enable(int32_t index, uint32_t flags) {
  DiscoverLanguages();
  std::lock_guard switching(FSwitchLock);
  return SwitchStream(index, flags);
}

HRESULT TDCDSPFilter::SwitchStream(int32_t index, uint32_t flags) {
  if (flags == 0 || (flags & AMSTREAMSELECTENABLE_ENABLEALL)) return E_NOTIMPL;
  TDCDSPFilterInputPin* chosen = nullptr;
  {
    std::lock_guard lock(filterLock_);
    if (!fEnableStreamSwitching || index < 0 || static_cast<size_t>(index) >= fPinList.size())
      return S_FALSE;
    chosen = fPinList[static_cast<size_t>(index)];
    if (!chosen->IsConnected() || !chosen->Blocked) return S_FALSE;
  }
  const FILTER_STATE state = State();
  ComPtr<IFilterGraph> graph = Graph();
  ComPtr<IMediaSeeking> seeking = graph ? graph.As<IMediaSeeking>() : nullptr;
  ComPtr<IMediaControl> control = graph ? graph.As<IMediaControl>() : nullptr;
  int64_t position = 0;
  if (seeking && FAILED(seeking->GetCurrentPosition(&position))) seeking = nullptr;
  if (state != State_Stopped && control) control->Stop();
  {
    std::lock_guard lock(filterLock_);
    for (auto* pin : fPinList) pin->Blocked = true;
    chosen->Blocked = false;
    fActivePin = chosen;
    fNeedMediatypeChange = true;
  }
  if (fEnableForceDisconnect && graph && output_->IsConnected())
    SwitchDownstream(graph.Get(), chosen);
  if (seeking)
    seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                          AM_SEEKING_NoPositioning);
  if (control) {
    if (state == State_Paused) control->Pause();
    if (state == State_Running) control->Run();
  }
  return S_OK;
}

// Connects the output again from the new stream, so that a new format reaches the renderer
// through connection rather than in the stream.
void TDCDSPFilter::SwitchDownstream(IFilterGraph* graph, TDCDSPFilterInputPin* chosen) {
  ComPtr<IPin> downstream(output_->GetConnected());
  if (!downstream) return;
  ComPtr<IPin> pairOut, pairIn;
  PIN_INFO info;
  if (SUCCEEDED(downstream->QueryPinInfo(&info)) && info.pFilter) {
    ComPtr<IBaseFilter> next = ComPtr<IBaseFilter>::Attach(info.pFilter);
    CLSID clsid{};
    next->GetClassID(&clsid);
    if (clsid == CLSID_SwitchReconnectDownstream) {
      std::vector<ComPtr<IPin>> pins;
      next->EnumPins(&pins);
      for (auto& p : pins) {
        PIN_DIRECTION dir;
        if (FAILED(p->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) continue;
        if (SUCCEEDED(p->ConnectedTo(pairIn.ReleaseAndGetAddressOf()))) {
          pairOut = p;
          graph->Disconnect(pairOut.Get());
          graph->Disconnect(pairIn.Get());
        }
        break;
      }
    }
  }
  graph->Disconnect(output_.get());
  graph->Disconnect(downstream.Get());
  graph->Reconnect(chosen);
  graph->ConnectDirect(output_.get(), downstream.Get(), nullptr);
  if (pairOut && pairIn) graph->ConnectDirect(pairOut.Get(), pairIn.Get(), nullptr);
}

// Under the format lock on the streaming thread. After a switch the first sample carries the
// active stream's type, unless it is the type the chain already has.
HRESULT TDCDSPFilter::CarryMediaType(IMediaSample* out, FormatNotice& notice, bool& reinit) {
  const bool force = fForceMediatypeChange;
  if (!fNeedMediatypeChange && !force) return S_OK;
  fNeedMediatypeChange = false;
  TDCDSPFilterInputPin* pin = FirstUnblockedPin();
  if (!pin || !pin->IsConnected()) return S_OK;
  AM_MEDIA_TYPE type = pin->CurrentMediaType();
  if (type == fCurrentMediaType && !force) return S_OK;
  fForceMediatypeChange = false;
  if (HRESULT hr = CheckInputTypeLocked(type, notice); FAILED(hr)) return hr;
  out->SetMediaType(&type);
  reinit = true;
  return S_OK;
}

}  // namespace tessaro::dsp

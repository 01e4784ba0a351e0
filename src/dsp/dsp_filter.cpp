#include "dsp/dsp_filter.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/com/running_object_table.h"

namespace tessaro::dsp {

using namespace tessaro::dshow;

namespace {

std::atomic<int32_t> gInstanceCount{0};

constexpr uint16_t kTagSpdif = 0x0092, kTagSpdif2 = 0x2000, kTagDts = 0x0008, kTagDts2 = 0x2001;
constexpr int64_t kBufferFrames = 352800;  // eight seconds at 44100 Hz

// The filter refuses to run inside one host, matched by its executable's lower-cased file name.
bool RunsInsideRefusedHost() {
  static const bool refused = [] {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return false;
    std::string name = exe.filename().string();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name == "war3.exe";
  }();
  return refused;
}

// Major type, subtype and format type, with the codes the checks answer.
HRESULT CheckTypeShape(const AM_MEDIA_TYPE& type) {
  if (type.majortype != MEDIATYPE_Audio) return VFW_E_INVALIDMEDIATYPE;
  if (type.subtype != MEDIASUBTYPE_PCM && type.subtype != MEDIASUBTYPE_IEEE_FLOAT &&
      type.subtype != MEDIASUBTYPE_DOLBY_AC3_SPDIF && type.subtype != GUID_NULL)
    return VFW_E_INVALIDSUBTYPE;
  if (type.formattype != FORMAT_WaveFormatEx) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

}  // namespace

int32_t DSPFilterInstanceCount() {
  return gInstanceCount.load();
}

// ---------------------------------------------------------------- pins

class TDCDSPFilterInputPin final : public CTransformInputPin {
 public:
  TDCDSPFilterInputPin(TDCDSPFilter* owner, int index, bool blocked)
      : CTransformInputPin(owner, "Input"), Blocked(blocked), fOwner(owner), fIndex(index) {}
  ~TDCDSPFilterInputPin() override { JoinStopper(); }

  // A connected input is named after its stream's language, else by its number.
  HRESULT QueryPinInfo(PIN_INFO* info) override {
    HRESULT hr = CTransformInputPin::QueryPinInfo(info);
    if (SUCCEEDED(hr) && IsConnected()) {
      fOwner->DiscoverLanguages();
      std::string name;
      {
        std::lock_guard lock(fOwner->filterLock_);
        if (static_cast<size_t>(fIndex) < fOwner->fStreamList.size())
          name = CutToUnits(fOwner->fStreamList[static_cast<size_t>(fIndex)].name, 127);
      }
      info->achName = name.empty() ? "Audio Track " + std::to_string(fIndex + 1) : name;
    }
    return hr;
  }

  // A blocked pin refuses its samples. S_FALSE is what makes a sender stop pushing quietly
  // until the next flush or state change; an error would end its stream with an abort event.
  HRESULT Receive(IMediaSample* sample) override {
    if (Blocked) {
      if (fOwner->fEnableForceStopFilter) StopUpstream();
      return S_FALSE;
    }
    return CTransformInputPin::Receive(sample);
  }

  // What reaches a blocked pin stays there: the active stream alone ends, flushes and starts
  // segments downstream. A blocked pin keeps only the base pin's own state.
  HRESULT EndOfStream() override {
    if (Blocked) return S_OK;
    return CTransformInputPin::EndOfStream();
  }
  HRESULT BeginFlush() override {
    if (Blocked) return CBaseInputPin::BeginFlush();  // NOLINT(bugprone-parent-virtual-call)
    return CTransformInputPin::BeginFlush();
  }
  HRESULT EndFlush() override {
    if (Blocked) return CBaseInputPin::EndFlush();  // NOLINT(bugprone-parent-virtual-call)
    return CTransformInputPin::EndFlush();
  }
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
    if (Blocked)
      return CBasePin::NewSegment(start, stop, rate);  // NOLINT(bugprone-parent-virtual-call)
    return CTransformInputPin::NewSegment(start, stop, rate);
  }

  HRESULT CompleteConnect(IPin* pin) override {
    HRESULT hr = CTransformInputPin::CompleteConnect(pin);
    if (SUCCEEDED(hr)) fOwner->InputConnected(this);
    return hr;
  }

  HRESULT Inactive() override {
    JoinStopper();
    return CTransformInputPin::Inactive();
  }

  // Samples on this pin are refused. Written while the graph is stopped, read by the
  // upstream filter's streaming thread.
  std::atomic<bool> Blocked;

 private:
  friend class TDCDSPFilter;

  // The upstream filter is stopped from a thread of its own: its streaming thread is inside
  // this Receive with its own receive lock held, which its Stop waits for. A sample that arrives
  // while a stop is under way (the graph started the filter again meanwhile) asks for one more.
  void StopUpstream() {
    std::lock_guard lock(stopperMutex_);
    if (stopperBusy_) {
      stopAgain_ = true;
      return;
    }
    if (stopper_.joinable()) stopper_.join();  // the previous stop has finished
    ComPtr<IPin> peer(GetConnected());
    PIN_INFO info;
    if (!peer || FAILED(peer->QueryPinInfo(&info)) || !info.pFilter) return;
    ComPtr<IBaseFilter> upstream = ComPtr<IBaseFilter>::Attach(info.pFilter);
    stopperBusy_ = true;
    stopper_ = std::thread([this, upstream] {
      for (;;) {
        upstream->Stop();
        std::lock_guard done(stopperMutex_);
        if (!stopAgain_) {
          stopperBusy_ = false;
          return;
        }
        stopAgain_ = false;
      }
    });
  }
  void JoinStopper() {
    std::thread t;
    {
      std::lock_guard lock(stopperMutex_);
      t = std::move(stopper_);
    }
    if (t.joinable()) t.join();
  }

  TDCDSPFilter* fOwner;
  int fIndex;  // position in the filter's pin list, and of its stream
  std::mutex stopperMutex_;
  std::thread stopper_;
  bool stopperBusy_ = false;  // under stopperMutex_
  bool stopAgain_ = false;
};

class TDCDSPFilterOutputPin final : public CTransformOutputPin {
 public:
  explicit TDCDSPFilterOutputPin(TDCDSPFilter* owner)
      : CTransformOutputPin(owner, "Output"), fOwner(owner) {}

  HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override {
    CTransformInputPin* in = fOwner->ActiveInputPin();
    if (!in || !in->IsConnected()) return E_INVALIDARG;
    return fOwner->CheckTransform(in->CurrentMediaType(), type);
  }

  // The output carries exactly the input's type, and only a type the input would accept.
  HRESULT SetMediaType(const AM_MEDIA_TYPE& type) override {
    CTransformInputPin* in = fOwner->ActiveInputPin();
    if (!in || !in->IsConnected()) return E_INVALIDARG;
    AM_MEDIA_TYPE offered;
    if (fOwner->GetMediaType(0, &offered) != S_OK || !(offered == type))
      return VFW_E_TYPE_NOT_ACCEPTED;
    HRESULT hr = fOwner->CheckInputType(type);
    if (FAILED(hr)) return hr;
    return CTransformOutputPin::SetMediaType(type);
  }

 protected:
  // Position calls go upstream through the input that is active when they are first asked for.
  HRESULT QueryExtraInterface(REFIID iid, void** ppv) override {
    if (iid != IMediaSeeking::kIID) return CTransformOutputPin::QueryExtraInterface(iid, ppv);
    if (!seeking_)
      seeking_ = std::make_unique<CPosPassThru>(static_cast<IPin*>(this), fOwner->ActiveInputPin());
    *ppv = static_cast<IMediaSeeking*>(seeking_.get());
    AddRef();
    return S_OK;
  }

 private:
  TDCDSPFilter* fOwner;
  std::unique_ptr<CPosPassThru> seeking_;
};

// ---------------------------------------------------------------- filter

TDCDSPFilter::TDCDSPFilter(std::string name)
    : ComExtend(std::move(name), kCLSID, "Input", "Output") {
  auto first = std::make_unique<TDCDSPFilterInputPin>(this, 0, false);
  fPinList.push_back(first.get());
  input_ = std::move(first);
  output_ = std::make_unique<TDCDSPFilterOutputPin>(this);
  fThisInstance = ++gInstanceCount;
}

TDCDSPFilter::~TDCDSPFilter() {
  --gInstanceCount;
  WithdrawFromRot();
}

HRESULT TDCDSPFilter::CheckInputType(const AM_MEDIA_TYPE& type) {
  FormatNotice notice;
  HRESULT hr;
  {
    std::lock_guard lock(formatLock_);
    hr = CheckInputTypeLocked(type, notice);
  }
  Notify(notice);
  return hr;
}

// A refused type leaves the stream's format as it was: nothing is stored before every check
// has passed.
HRESULT TDCDSPFilter::CheckInputTypeLocked(const AM_MEDIA_TYPE& type, FormatNotice& notice) {
  if (RunsInsideRefusedHost()) return VFW_E_TYPE_NOT_ACCEPTED;
  if (HRESULT hr = CheckTypeShape(type); hr != S_OK) return hr;
  const auto* wfx = type.FormatAs<WAVEFORMATEX>();
  if (!wfx) return VFW_E_TYPE_NOT_ACCEPTED;  // a format block too short to read
  TDSStream s = fStream;
  s.Frequency = wfx->nSamplesPerSec ? static_cast<int32_t>(wfx->nSamplesPerSec) : 44100;
  s.Channels = wfx->nChannels;
  s.Bits = wfx->wBitsPerSample;
  if (s.Bits != 8 && s.Bits != 16 && s.Bits != 24 && s.Bits != 32) return VFW_E_TYPE_NOT_ACCEPTED;
  // A stream without channels would divide by zero in the timing; beyond the bound the
  // eight-second buffer would no longer be a sane allocation.
  if (s.Channels <= 0 || s.Channels > kMaxDspChannels) return VFW_E_TYPE_NOT_ACCEPTED;
  const uint16_t tag = wfx->wFormatTag;
  s.SPDIF = tag == kTagSpdif || tag == kTagSpdif2 || type.subtype == MEDIASUBTYPE_DOLBY_AC3_SPDIF;
  s.DTS = tag == kTagDts || tag == kTagDts2;
  const auto* ext = type.FormatAs<WAVEFORMATEXTENSIBLE>();
  s.Float =
      type.subtype == MEDIASUBTYPE_IEEE_FLOAT || tag == WAVE_FORMAT_IEEE_FLOAT ||
      (tag == WAVE_FORMAT_EXTENSIBLE && ext && ext->SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
  fStream = s;
  fRealStream = s;
  // Field by field: a byte-wise compare would read the record's padding.
  if (fCallback && !(fRealStream == fLastMediaType)) notice = {fCallback, fRealStream};
  fLastMediaType = fRealStream;
  fCurrentMediaType = type;
  return S_OK;
}

// The host hears of a new format only after the format lock is released, so it may call back
// into the filter from its handler.
void TDCDSPFilter::Notify(FormatNotice& notice) {
  if (notice.callback) notice.callback->MediaTypeChanged(&notice.stream);
  notice.callback = nullptr;
}

HRESULT TDCDSPFilter::CheckTransform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE&) {
  return CheckTypeShape(in);
}

HRESULT TDCDSPFilter::GetMediaType(int position, AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  TDCDSPFilterInputPin* in = FirstUnblockedPin();
  if (!in || !in->IsConnected()) return E_UNEXPECTED;
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  *type = in->CurrentMediaType();
  return S_OK;
}

HRESULT TDCDSPFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  if (TDCDSPFilterInputPin* in = ActiveInputPin(); !in || !in->IsConnected()) return E_UNEXPECTED;
  TDSStream s;
  {
    std::lock_guard lock(formatLock_);
    s = fRealStream;
  }
  const int64_t bytes = int64_t{s.Channels} * kBufferFrames * (s.Bits / 8);
  if (bytes <= 0 || bytes > INT32_MAX) return E_FAIL;
  request->cBuffers = 1;
  request->cbBuffer = static_cast<int32_t>(bytes);
  ALLOCATOR_PROPERTIES actual;
  HRESULT hr = allocator->SetProperties(*request, &actual);
  if (FAILED(hr)) return hr;
  if (actual.cBuffers < request->cBuffers || actual.cbBuffer < request->cbBuffer) return E_FAIL;
  return S_OK;
}

HRESULT TDCDSPFilter::CallPCMData(IMediaSample* out, uint8_t* data, int32_t& length,
                                  TDSStream& stream) {
  ComPtr<IDCDSPFilterPCMCallBack> cb;
  {
    std::lock_guard lock(formatLock_);
    cb = fCallback;
  }
  if (!cb) return S_OK;
  int32_t newLength = length;
  cb->PCMData(data, length, &newLength, &stream);
  if (newLength != length && newLength >= 0 && newLength <= out->GetSize()) {
    length = newLength;
    out->SetActualDataLength(length);
  }
  return S_OK;
}

// Runs under the receive lock; InitializeOutputSample already copied times and flags.
HRESULT TDCDSPFilter::Transform(IMediaSample* in, IMediaSample* out) {
  uint8_t *src = nullptr, *dst = nullptr;
  in->GetPointer(&src);
  out->GetPointer(&dst);
  int32_t length = in->GetActualDataLength();
  if (length > out->GetSize()) return VFW_E_BUFFER_OVERFLOW;
  std::memcpy(dst, src, static_cast<size_t>(length));
  out->SetActualDataLength(length);

  AM_MEDIA_TYPE changed;
  TDSStream stream, real;
  FormatNotice notice;
  {
    std::lock_guard lock(formatLock_);
    if (in->GetMediaType(&changed) == S_OK) {
      // A new format in the stream: check it, restart the chain's history, pass it on.
      if (HRESULT hr = CheckInputTypeLocked(changed, notice); FAILED(hr)) return hr;
      fFilters.Init(fRealStream);
      out->SetMediaType(&changed);
      fNeedMediatypeChange = false;
    }
    bool reinit = false;
    if (HRESULT hr = CarryMediaType(out, notice, reinit); FAILED(hr)) return hr;
    if (reinit) fFilters.Init(fRealStream);
    fStream.Size = length;
    stream = fStream;
    real = fRealStream;
    real.Size = length;
  }
  Notify(notice);

  if (!stream.SPDIF && !stream.DTS) {
    if (fPCMDataBeforeMainDSP) CallPCMData(out, dst, length, real);
    try {
      length = static_cast<int32_t>(fFilters.Process(dst, static_cast<uint32_t>(length)));
    } catch (...) {
      length = 0;  // a failing module empties the buffer rather than stopping playback
    }
    out->SetActualDataLength(length);
    if (!fPCMDataBeforeMainDSP) CallPCMData(out, dst, length, real);
  }

  if (length != in->GetActualDataLength()) {
    const int64_t bytesPerSample = real.Bits / 8;
    const int64_t duration = static_cast<int64_t>(length) * kUnitsPerSecond / stream.Channels /
                             bytesPerSample / stream.Frequency;
    int64_t ms = 0, me = 0;
    if (SUCCEEDED(out->GetMediaTime(&ms, &me))) {
      me = ms + duration;
      out->SetMediaTime(&ms, &me);
    }
    REFERENCE_TIME start = 0, stop = 0;
    if (SUCCEEDED(out->GetTime(&start, &stop))) {
      stop = start + duration;
      out->SetTime(&start, &stop);
    }
  }
  out->SetSyncPoint(kComTrue);
  if (fEnableDelay) {
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT th = out->GetTime(&start, &stop);
    if (SUCCEEDED(th)) {
      const REFERENCE_TIME shift = static_cast<REFERENCE_TIME>(fDelay.load()) * kUnitsPerMs;
      start += shift;
      stop += shift;
      out->SetTime(&start, th == S_OK ? &stop : nullptr);
    }
  }
  return S_OK;
}

HRESULT TDCDSPFilter::StartStreaming() {
  TDSStream s;
  {
    std::lock_guard lock(formatLock_);
    s = fRealStream;
  }
  fFilters.Init(s);
  return CTransformFilter::StartStreaming();
}

HRESULT TDCDSPFilter::BeginFlush() {
  fFilters.Flush();
  ComPtr<IDCDSPFilterPCMCallBack> cb;
  {
    std::lock_guard lock(formatLock_);
    cb = fCallback;
  }
  if (cb) cb->FlushPCM();
  return CTransformFilter::BeginFlush();
}

// True when a DSP filter feeds `from`, directly or further upstream.
bool TDCDSPFilter::DspFilterUpstream(IPin* from, int depth) {
  if (!from || depth > 64) return false;  // graphs are acyclic; the bound only guards bad peers
  PIN_INFO info;
  if (FAILED(from->QueryPinInfo(&info)) || !info.pFilter) return false;
  ComPtr<IBaseFilter> filter = ComPtr<IBaseFilter>::Attach(info.pFilter);
  CLSID clsid{};
  if (SUCCEEDED(filter->GetClassID(&clsid)) && clsid == kCLSID) return true;
  std::vector<ComPtr<IPin>> pins;
  filter->EnumPins(&pins);
  for (auto& pin : pins) {
    PIN_DIRECTION dir;
    if (FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_INPUT) continue;
    ComPtr<IPin> peer;
    if (SUCCEEDED(pin->ConnectedTo(peer.ReleaseAndGetAddressOf())) &&
        DspFilterUpstream(peer.Get(), depth + 1))
      return true;
  }
  return false;
}

HRESULT TDCDSPFilter::CheckConnect(PIN_DIRECTION dir, IPin* pin) {
  if (fEnableLimitInstance) {
    if (dir == PINDIR_INPUT && DspFilterUpstream(pin)) return E_FAIL;
    std::lock_guard lock(filterLock_);
    for (auto* in : fPinList)
      if (in->IsConnected() && DspFilterUpstream(in->GetConnected())) return E_FAIL;
  }
  if (dir == PINDIR_OUTPUT) {
    PIN_INFO info;
    if (SUCCEEDED(pin->QueryPinInfo(&info)) && info.pFilter) {
      ComPtr<IBaseFilter> peer = ComPtr<IBaseFilter>::Attach(info.pFilter);
      CLSID clsid{};
      if (SUCCEEDED(peer->GetClassID(&clsid)) && clsid == CLSID_DCDSPFilterOther) return E_FAIL;
      if (auto other = peer.As<IDCDSPFilterInterface>()) {
        int32_t instance = 0;
        other->get_Instance(&instance);
        return E_FAIL;
      }
    }
    if (FEnableRunningObjectTable && !FRunningObjectTable) RegisterInRot();
  }
  return S_OK;
}

HRESULT TDCDSPFilter::JoinFilterGraph(IFilterGraph* graph, const std::string& name) {
  // Leaving a graph withdraws its registration: the table's reference would otherwise keep the
  // old graph, and this filter in it, alive.
  if (!graph) WithdrawFromRot();
  return CTransformFilter::JoinFilterGraph(graph, name);
}

std::string TDCDSPFilter::RotItemName(const void* graph) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "FilterGraph %p pid %x", graph, static_cast<unsigned>(::getpid()));
  return buf;
}

void TDCDSPFilter::RegisterInRot() {
  FILTER_INFO info;
  if (FAILED(QueryFilterInfo(&info)) || !info.pGraph) return;
  ComPtr<IFilterGraph> graph = ComPtr<IFilterGraph>::Attach(info.pGraph);
  FRunningObjectTable = com::RotRegister(RotItemName(graph.Get()), graph.Get());
}

void TDCDSPFilter::WithdrawFromRot() {
  if (!FRunningObjectTable) return;
  com::RotRevoke(FRunningObjectTable);
  FRunningObjectTable = 0;
}

// ---------------------------------------------------------------- input pins and switching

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

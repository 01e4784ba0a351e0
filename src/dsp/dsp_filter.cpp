/*
 * A DirectShow-style audio transform that runs a chain of DSP modules over PCM or float audio.
 * Input types are checked and stored under formatLock_, which also guards the host's callback; the
 * host is told of a new format only after that lock is released. Transform copies the input sample
 * into the output, takes up a format carried in the sample, runs the module chain in place (not
 * for S/PDIF or DTS), hands the PCM to the host before or after the chain, then corrects the times
 * for a changed length and applies the optional delay. Connections can be limited to one DSP
 * filter per chain, and the graph can be registered in the running object table.
 */
#include "dsp/dsp_filter.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "dsp/dsp_filter_pins.h"
#include "platform/com/running_object_table.h"

namespace tessaro::dsp {

using namespace tessaro::dshow;

namespace {

// Counts live filters; each filter takes its number from it at construction, and
// DSPFilterInstanceCount reads it.
std::atomic<int32_t> gInstanceCount{0};

constexpr uint16_t kTagSpdif = 0x0092, kTagSpdif2 = 0x2000, kTagDts = 0x0008, kTagDts2 = 0x2001;
// The output buffer holds this many frames: 2 channels of 16 bits need 2 * 352800 * 2 = 1411200
// bytes, in one buffer.
constexpr int64_t kBufferFrames = 352800;  // eight seconds at 44100 Hz

// The filter refuses to run inside one host, matched by its executable's lower-cased file name.
bool RunsInsideRefusedHost() {
  // Worked out once per process, on first use, from /proc/self/exe; when that link cannot be read
  // the host is not refused.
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
  // GUID_NULL is accepted too, so a type without a subtype passes the shape check.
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
  // A rate of 0 is read as 44100 Hz.
  s.Frequency = wfx->nSamplesPerSec ? static_cast<int32_t>(wfx->nSamplesPerSec) : 44100;
  s.Channels = wfx->nChannels;
  s.Bits = wfx->wBitsPerSample;
  if (s.Bits != 8 && s.Bits != 16 && s.Bits != 24 && s.Bits != 32) return VFW_E_TYPE_NOT_ACCEPTED;
  // A stream without channels would divide by zero in the timing; beyond the bound the
  // eight-second buffer would no longer be a sane allocation.
  if (s.Channels <= 0 || s.Channels > kMaxDspChannels) return VFW_E_TYPE_NOT_ACCEPTED;
  const uint16_t tag = wfx->wFormatTag;
  // S/PDIF and DTS streams are marked so that Transform passes them through untouched by the
  // modules and the PCM callback.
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
  // Cleared so that a second Notify with the same notice does nothing.
  notice.callback = nullptr;
}

HRESULT TDCDSPFilter::CheckTransform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE&) {
  return CheckTypeShape(in);
}

HRESULT TDCDSPFilter::GetMediaType(int position, AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  // The output offers only the first unblocked input pin's current type, and only once that pin is
  // connected.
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
  // A zero-channel or zero-bit stream gives 0 bytes and E_FAIL, and the allocator must grant at
  // least the one buffer of this size.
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
  // The callback may change the length; the new one is taken only if it lies between 0 and the
  // output buffer's size, otherwise the old length stands.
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
  // The output must hold the whole input: the modules work in place on the copy in dst.
  if (length > out->GetSize()) return VFW_E_BUFFER_OVERFLOW;
  std::memcpy(dst, src, static_cast<size_t>(length));
  out->SetActualDataLength(length);

  AM_MEDIA_TYPE changed;
  TDSStream stream, real;
  FormatNotice notice;
  {
    std::lock_guard lock(formatLock_);
    // GetMediaType answers S_OK only when the sample carries a new type.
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
      // The chain returns the new byte length; the modules may shorten or lengthen the data.
      length = static_cast<int32_t>(fFilters.Process(dst, static_cast<uint32_t>(length)));
    } catch (...) {
      length = 0;  // a failing module empties the buffer rather than stopping playback
    }
    out->SetActualDataLength(length);
    if (!fPCMDataBeforeMainDSP) CallPCMData(out, dst, length, real);
  }

  // When the length changed, the stop times are set from the new duration: 19200 bytes of
  // 2-channel 16-bit audio at 48000 Hz are 4800 frames, a tenth of a second, in kUnitsPerSecond
  // units.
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
  // Every output sample is marked as a sync point.
  out->SetSyncPoint(kComTrue);
  if (fEnableDelay) {
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT th = out->GetTime(&start, &stop);
    if (SUCCEEDED(th)) {
      const REFERENCE_TIME shift = static_cast<REFERENCE_TIME>(fDelay.load()) * kUnitsPerMs;
      start += shift;
      stop += shift;
      // fDelay is in milliseconds; when GetTime answered anything but S_OK, only the start is set.
      out->SetTime(&start, th == S_OK ? &stop : nullptr);
    }
  }
  return S_OK;
}

// The chain is reset to the current format before streaming starts, so no history from an earlier
// run carries over.
HRESULT TDCDSPFilter::StartStreaming() {
  TDSStream s;
  {
    std::lock_guard lock(formatLock_);
    s = fRealStream;
  }
  fFilters.Init(s);
  return CTransformFilter::StartStreaming();
}

// The modules and the host's pending PCM are flushed before the base class flush.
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
  // A filter of this same class counts as a DSP filter.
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

// With the limit on, an input is refused when a DSP filter lies upstream of the offered pin, and
// any connection is refused while one already feeds a connected input. An output is refused to a
// peer of the other DSP class or one exposing IDCDSPFilterInterface; otherwise the graph is
// registered once, when registration is enabled.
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

// The name carries the graph's address and the process id in hex, as in "FilterGraph 0x55d0 pid
// 1a2b".
std::string TDCDSPFilter::RotItemName(const void* graph) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "FilterGraph %p pid %x", graph, static_cast<unsigned>(::getpid()));
  return buf;
}

void TDCDSPFilter::RegisterInRot() {
  FILTER_INFO info;
  // A filter outside any graph registers nothing.
  if (FAILED(QueryFilterInfo(&info)) || !info.pGraph) return;
  ComPtr<IFilterGraph> graph = ComPtr<IFilterGraph>::Attach(info.pGraph);
  FRunningObjectTable = com::RotRegister(RotItemName(graph.Get()), graph.Get());
}

void TDCDSPFilter::WithdrawFromRot() {
  // A cookie of 0 means nothing is registered.
  if (!FRunningObjectTable) return;
  com::RotRevoke(FRunningObjectTable);
  FRunningObjectTable = 0;
}

}  // namespace tessaro::dsp

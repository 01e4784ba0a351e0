// "Audio DSP Manager": a transform filter between the audio decoder and the audio renderer that
// runs every PCM buffer through the module chain, in place and in the stream's own format. It
// does not convert: its output type is its input type. Compressed pass-through formats (S/PDIF,
// DTS) go through untouched.
//
// Locks: control calls take the filter lock; the streaming thread holds the receive lock for a
// whole buffer. The stream format (fStream, fRealStream) and the host callback have a lock of
// their own, taken last by both, so an in-band type check on the streaming thread never waits
// for the filter lock that Stop holds while it waits for the receive lock.
//
// Stream switching (off unless a host sets it): one input pin per connected stream plus one
// free pin; only the active pin's samples are processed, the others are blocked. A host picks
// the active stream with IAMStreamSelect, which restarts the graph around the switch and runs
// under the switch lock only.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "dsp/dsp_filter_interfaces.h"
#include "dsp/dynamic_filter_list.h"
#include "dsp/stream_language.h"
#include "platform/dshow/transform.h"

namespace tessaro::dsp {

using com::CLSID;
using com::ComPtr;
using dshow::ALLOCATOR_PROPERTIES;
using dshow::AM_MEDIA_TYPE;
using dshow::CTransformFilter;
using dshow::IAMStreamSelect;
using dshow::IFilterGraph;
using dshow::IMediaSample;
using dshow::IMemAllocator;
using dshow::IPin;
using dshow::PIN_DIRECTION;

// Filters the DSP filter refuses to feed: another instance of itself under a second class id.
inline constexpr CLSID CLSID_DCDSPFilterOther = "{D3CD7858-971A-4838-ACEC-40CA5D529DC8}"_guid;
// A downstream filter whose own output is disconnected and connected again around a switch.
inline constexpr CLSID CLSID_SwitchReconnectDownstream =
    "{A753A1EC-973E-4718-AF8E-A3F554D45C44}"_guid;

// Most channels a stream may have: the filter keeps eight seconds of the stream in one buffer.
inline constexpr int32_t kMaxDspChannels = 32;

// Counts live filters process-wide; each filter keeps the count it was created with.
int32_t DSPFilterInstanceCount();

class TDCDSPFilterInputPin;

class TDCDSPFilter final
    : public com::ComExtend<CTransformFilter, IDCDSPFilterInterface, IDCDSPFilterVisualInterface>,
      public IAMStreamSelect {
 public:
  static constexpr CLSID kCLSID = CLSID_DCDSPFilter;
  explicit TDCDSPFilter(std::string name = "Audio DSP Manager");
  ~TDCDSPFilter() override;

  // IUnknown, for every interface; IAMStreamSelect only while switching is on (and, with the
  // interface option, while more than one input is connected).
  HRESULT QueryInterface(com::REFIID iid, void** ppv) override;
  com::ULONG AddRef() override { return ComExtend::AddRef(); }
  com::ULONG Release() override { return ComExtend::Release(); }

  // Pins: 0 the first input, 1 the output, 2 and up the further inputs.
  int GetPinCount() override;
  dshow::CBasePin* GetPin(int index) override;

  // IAMStreamSelect over the input pins.
  HRESULT Count(uint32_t* streams) override;
  HRESULT Info(int32_t index, dshow::AM_MEDIA_TYPE* type, uint32_t* flags, uint32_t* lcid,
               uint32_t* group, std::string* name, com::IUnknown** object,
               com::IUnknown** unk) override;
  HRESULT Enable(int32_t index, uint32_t flags) override;

  // Where the display names of languages come from; none leaves streams named by number.
  void SetLocaleNames(std::shared_ptr<const LocaleNameProvider> names);
  // The language entries found for the input streams, in pin order.
  std::vector<TStreamLanguage> StreamLanguages();

  // CTransformFilter
  HRESULT CheckInputType(const AM_MEDIA_TYPE& type) override;
  HRESULT CheckTransform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
  HRESULT StartStreaming() override;
  HRESULT BeginFlush() override;
  HRESULT CheckConnect(PIN_DIRECTION dir, IPin* pin) override;
  HRESULT CompleteConnect(PIN_DIRECTION dir, IPin* pin) override;
  HRESULT Pause() override;
  HRESULT JoinFilterGraph(IFilterGraph* graph, const std::string& name) override;

  // IDCDSPFilterInterface
  HRESULT set_CallBackPCM(IDCDSPFilterPCMCallBack* callback) override;
  HRESULT set_PCMDataBeforeMainDSP(BOOL32 before) override;
  HRESULT get_EnableDelay(BOOL32* enabled) override;
  HRESULT set_EnableDelay(BOOL32 enabled) override;
  HRESULT get_Delay(int32_t* ms) override;
  HRESULT set_Delay(int32_t ms) override;
  HRESULT get_FilterCount(int32_t* count) override;
  HRESULT get_FilterType(int32_t index, TDCFilterType* type) override;
  HRESULT set_AddFilter(int32_t index, TDCFilterType type) override;
  HRESULT get_FilterName(int32_t index, const char16_t** name) override;
  HRESULT get_WindowShown(int32_t index, BOOL32* shown) override;
  HRESULT set_WindowShown(int32_t index, BOOL32 shown) override;
  HRESULT set_DeleteFilter(int32_t index) override;
  HRESULT get_EnableFilter(int32_t index, BOOL32* enabled) override;
  HRESULT set_EnableFilter(int32_t index, BOOL32 enabled) override;
  HRESULT set_RemoveAllFilters() override;
  HRESULT set_MoveFilter(int32_t from, int32_t to) override;
  HRESULT set_ResetShownWindows() override;
  HRESULT get_FilterClass(int32_t index, TDCDSPModule** module) override;
  HRESULT get_FilterInterface(int32_t index, com::IUnknown** control) override;
  HRESULT get_FilterItem(int32_t index, TDCFilterItem** item) override;
  HRESULT get_EnableStreamSwitching(BOOL32* v) override {
    return GetOption(fEnableStreamSwitching, v);
  }
  HRESULT set_EnableStreamSwitching(BOOL32 v) override {
    return SetOption(fEnableStreamSwitching, v);
  }
  HRESULT get_EnableStreamSwitchingInterface(BOOL32* v) override {
    return GetOption(fEnableStreamSwitchingInterface, v);
  }
  HRESULT set_EnableStreamSwitchingInterface(BOOL32 v) override {
    return SetOption(fEnableStreamSwitchingInterface, v);
  }
  HRESULT get_ForceStreamSwitchingDisconnect(BOOL32* v) override {
    return GetOption(fEnableForceDisconnect, v);
  }
  HRESULT set_ForceStreamSwitchingDisconnect(BOOL32 v) override {
    return SetOption(fEnableForceDisconnect, v);
  }
  HRESULT get_ForceStreamSwitchingStopFilter(BOOL32* v) override {
    return GetOption(fEnableForceStopFilter, v);
  }
  HRESULT set_ForceStreamSwitchingStopFilter(BOOL32 v) override {
    return SetOption(fEnableForceStopFilter, v);
  }
  HRESULT get_EnableStreamLimitInstance(BOOL32* v) override {
    return GetOption(fEnableLimitInstance, v);
  }
  HRESULT set_EnableStreamLimitInstance(BOOL32 v) override {
    return SetOption(fEnableLimitInstance, v);
  }
  HRESULT get_StreamInfo(const TDSStream** stream) override;
  HRESULT get_FilterVersion(int32_t* version) override;
  HRESULT get_Instance(int32_t* instance) override;
  HRESULT get_EnableBalloonHint(BOOL32* enabled) override;
  HRESULT set_EnableBalloonHint(BOOL32 enabled) override;
  HRESULT get_EnableROT(BOOL32* enabled) override;
  HRESULT set_EnableROT(BOOL32 enabled) override;
  HRESULT get_EnableVisualBuffering(BOOL32* enabled) override;
  HRESULT set_EnableVisualBuffering(BOOL32 enabled) override;

  // IDCDSPFilterVisualInterface
  HRESULT get_VISafterDSP(BOOL32* after) override;
  HRESULT set_VISafterDSP(BOOL32 after) override;
  HRESULT get_VisualData(void** buffer, int32_t* size, TDSStream** stream) override;

  // The registration cookie in the running object table, 0 when not registered.
  uint32_t RunningObjectTableCookie() const { return FRunningObjectTable; }
  // The item name the graph is registered under.
  static std::string RotItemName(const void* graph);

 private:
  friend class TDCDSPFilterInputPin;
  friend class TDCDSPFilterOutputPin;
  // A format change to report to the host once the format lock is released.
  struct FormatNotice {
    ComPtr<IDCDSPFilterPCMCallBack> callback;
    TDSStream stream;
  };
  HRESULT CheckInputTypeLocked(const AM_MEDIA_TYPE& type, FormatNotice& notice);
  static void Notify(FormatNotice& notice);
  bool ValidIndex(int32_t index) const { return index >= 0 && index < fFilters.Count(); }
  // Runs `fn` on a chain entry under the filter lock; S_FALSE for a bad index.
  template <class Fn>
  HRESULT WithEntry(int32_t index, Fn fn);
  template <class T, class Get>
  HRESULT ReadEntry(int32_t index, T* out, Get get);
  HRESULT GetOption(bool& option, BOOL32* value);
  HRESULT SetOption(bool& option, BOOL32 value);
  void RegisterInRot();
  void WithdrawFromRot();
  bool DspFilterUpstream(IPin* from, int depth = 0);
  HRESULT CallPCMData(IMediaSample* out, uint8_t* data, int32_t& length, TDSStream& stream);
  // The pin whose samples are processed: the chosen one, else the first unblocked one.
  TDCDSPFilterInputPin* ActiveInputPin();
  TDCDSPFilterInputPin* FirstUnblockedPin();
  int ConnectedInputs();
  // An input pin has completed its connection (control thread, filter lock held).
  void InputConnected(TDCDSPFilterInputPin* pin);
  ComPtr<IFilterGraph> Graph();
  // In Transform, after a switch: the active stream's type goes downstream with the sample.
  HRESULT CarryMediaType(IMediaSample* out, FormatNotice& notice, bool& reinit);
  void SwitchDownstream(IFilterGraph* graph, TDCDSPFilterInputPin* chosen);
  // Runs the language lookup when one is due; called holding no lock.
  void DiscoverLanguages();
  // Enable's work, without the switch lock.
  HRESULT SwitchStream(int32_t index, uint32_t flags);

  // Options, changed under the filter lock.
  bool FEnableRunningObjectTable = false;
  uint32_t FRunningObjectTable = 0;
  bool fEnableLimitInstance = false;
  bool fEnableStreamSwitching = false;
  bool fEnableStreamSwitchingInterface = false;
  bool fEnableForceDisconnect = false;
  bool fEnableForceStopFilter = false;
  std::atomic<bool> FEnableVisualBuffering{false};
  bool fVISafterDSP = false;
  std::atomic<bool> fEnableDelay{false};
  std::atomic<int32_t> fDelay{0};
  std::atomic<bool> fPCMDataBeforeMainDSP{false};
  int32_t fThisInstance = 0;

  TDCFilterList fFilters;

  // Input pins, under the filter lock; they change only while the graph is stopped, so the
  // streaming threads read them without it. Entry 0 is the base's input pin; the rest are owned
  // here.
  std::vector<TDCDSPFilterInputPin*> fPinList;
  std::vector<std::unique_ptr<TDCDSPFilterInputPin>> furtherPins_;
  std::atomic<TDCDSPFilterInputPin*> fActivePin{nullptr};
  std::mutex FSwitchLock;  // serialises a host's switches
  bool fInitialized = false;
  int32_t fPreferedStream = -1;
  std::vector<TStreamLanguage> fStreamList;
  std::shared_ptr<const LocaleNameProvider> localeNames_;
  std::atomic<bool> languagesPending_{false};
  std::atomic<bool> fNeedMediatypeChange{false};
  std::atomic<bool> fForceMediatypeChange{false};

  // Stream format and callback, under formatLock_.
  std::mutex formatLock_;
  TDSStream fStream;
  TDSStream fRealStream;
  TDSStream fLastMediaType;
  AM_MEDIA_TYPE fCurrentMediaType;
  ComPtr<IDCDSPFilterPCMCallBack> fCallback;
};

}  // namespace tessaro::dsp

// "Audio DSP Manager": a transform filter between the audio decoder and the audio renderer that
// runs every PCM buffer through the module chain, in place and in the stream's own format. It
// does not convert: its output type is its input type. Compressed pass-through formats (S/PDIF,
// DTS) go through untouched.
//
// Locks: control calls take the filter lock; the streaming thread holds the receive lock for a
// whole buffer. The stream format (fStream, fRealStream) and the host callback have a lock of
// their own, taken last by both, so an in-band type check on the streaming thread never waits
// for the filter lock that Stop holds while it waits for the receive lock.
#pragma once

#include <atomic>
#include <mutex>

#include "dsp/dsp_filter_interfaces.h"
#include "dsp/dynamic_filter_list.h"
#include "platform/dshow/transform.h"

namespace tessaro::dsp {

using com::CLSID;
using com::ComPtr;
using dshow::ALLOCATOR_PROPERTIES;
using dshow::AM_MEDIA_TYPE;
using dshow::CTransformFilter;
using dshow::IFilterGraph;
using dshow::IMediaSample;
using dshow::IMemAllocator;
using dshow::IPin;
using dshow::PIN_DIRECTION;

// Filters the DSP filter refuses to feed: another instance of itself under a second class id.
inline constexpr CLSID CLSID_DCDSPFilterOther = "{D3CD7858-971A-4838-ACEC-40CA5D529DC8}"_guid;

// Most channels a stream may have: the filter keeps eight seconds of the stream in one buffer.
inline constexpr int32_t kMaxDspChannels = 32;

// Counts live filters process-wide; each filter keeps the count it was created with.
int32_t DSPFilterInstanceCount();

class TDCDSPFilter final
    : public com::ComExtend<CTransformFilter, IDCDSPFilterInterface, IDCDSPFilterVisualInterface> {
 public:
  static constexpr CLSID kCLSID = CLSID_DCDSPFilter;
  explicit TDCDSPFilter(std::string name = "Audio DSP Manager");
  ~TDCDSPFilter() override;

  // CTransformFilter
  HRESULT CheckInputType(const AM_MEDIA_TYPE& type) override;
  HRESULT CheckTransform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
  HRESULT StartStreaming() override;
  HRESULT BeginFlush() override;
  HRESULT CheckConnect(PIN_DIRECTION dir, IPin* pin) override;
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

  // Stream format and callback, under formatLock_.
  std::mutex formatLock_;
  TDSStream fStream;
  TDSStream fRealStream;
  TDSStream fLastMediaType;
  AM_MEDIA_TYPE fCurrentMediaType;
  ComPtr<IDCDSPFilterPCMCallBack> fCallback;
};

}  // namespace tessaro::dsp

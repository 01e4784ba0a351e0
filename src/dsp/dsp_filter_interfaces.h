// Control interfaces of the DSP transform filter, in slot order, and the host callback it calls.
// Booleans are 32-bit (-1 for true); methods taking a chain index answer a bad index with
// S_FALSE and change nothing.
#pragma once

#include <cstdint>

#include "dsp/dsp_types.h"
#include "platform/com/unknown.h"

namespace tessaro::dsp {

using com::BOOL32;
using com::HRESULT;
using com::literals::operator""_guid;

class TDCDSPModule;
class TDCFilterItem;

inline constexpr com::CLSID CLSID_DCDSPFilter = "{B38C58A0-1809-11D6-A458-EDAE78F1DF12}"_guid;
inline constexpr int32_t kDSPFilterVersion = 1030;

// Implemented by a host that wants to see (and may shorten) the PCM data.
struct IDCDSPFilterPCMCallBack : com::IUnknown {
  static constexpr com::IID kIID = "{3971C5D4-1FDA-45C1-9131-C817326A4348}"_guid;
  // `newLength` must be written; a value other than `length` becomes the buffer's length.
  virtual HRESULT PCMData(void* buffer, int32_t length, int32_t* newLength, TDSStream* stream) = 0;
  virtual HRESULT MediaTypeChanged(TDSStream* stream) = 0;
  virtual HRESULT FlushPCM() = 0;

 protected:
  ~IDCDSPFilterPCMCallBack() = default;
};

struct IDCDSPFilterInterface : com::IUnknown {
  static constexpr com::IID kIID = "{BD78EF46-1809-11D6-A458-EDAE78F1DF12}"_guid;
  /* 1 */ virtual HRESULT set_CallBackPCM(IDCDSPFilterPCMCallBack* callback) = 0;
  /* 2 */ virtual HRESULT set_PCMDataBeforeMainDSP(BOOL32 before) = 0;
  /* 3 */ virtual HRESULT get_EnableDelay(BOOL32* enabled) = 0;
  /* 4 */ virtual HRESULT set_EnableDelay(BOOL32 enabled) = 0;
  /* 5 */ virtual HRESULT get_Delay(int32_t* ms) = 0;
  /* 6 */ virtual HRESULT set_Delay(int32_t ms) = 0;
  /* 7 */ virtual HRESULT get_FilterCount(int32_t* count) = 0;
  /* 8 */ virtual HRESULT get_FilterType(int32_t index, TDCFilterType* type) = 0;
  // An index above the count appends, -1 appends, otherwise the entry is inserted there.
  /* 9 */ virtual HRESULT set_AddFilter(int32_t index, TDCFilterType type) = 0;
  // Valid while the entry lives.
  /* 10 */ virtual HRESULT get_FilterName(int32_t index, const char16_t** name) = 0;
  /* 11 */ virtual HRESULT get_WindowShown(int32_t index, BOOL32* shown) = 0;
  /* 12 */ virtual HRESULT set_WindowShown(int32_t index, BOOL32 shown) = 0;
  /* 13 */ virtual HRESULT set_DeleteFilter(int32_t index) = 0;
  /* 14 */ virtual HRESULT get_EnableFilter(int32_t index, BOOL32* enabled) = 0;
  /* 15 */ virtual HRESULT set_EnableFilter(int32_t index, BOOL32 enabled) = 0;
  /* 16 */ virtual HRESULT set_RemoveAllFilters() = 0;
  /* 17 */ virtual HRESULT set_MoveFilter(int32_t from, int32_t to) = 0;
  /* 18 */ virtual HRESULT set_ResetShownWindows() = 0;
  // In-process use only: the module object and the entry object.
  /* 19 */ virtual HRESULT get_FilterClass(int32_t index, TDCDSPModule** module) = 0;
  // The module's control interface (IDCEqualizer, ...); E_NOTIMPL for an entry without one.
  /* 20 */ virtual HRESULT get_FilterInterface(int32_t index, com::IUnknown** control) = 0;
  /* 21 */ virtual HRESULT get_FilterItem(int32_t index, TDCFilterItem** item) = 0;
  /* 22 */ virtual HRESULT get_EnableStreamSwitching(BOOL32* enabled) = 0;
  /* 23 */ virtual HRESULT set_EnableStreamSwitching(BOOL32 enabled) = 0;
  /* 24 */ virtual HRESULT get_EnableStreamSwitchingInterface(BOOL32* enabled) = 0;
  /* 25 */ virtual HRESULT set_EnableStreamSwitchingInterface(BOOL32 enabled) = 0;
  /* 26 */ virtual HRESULT get_ForceStreamSwitchingDisconnect(BOOL32* enabled) = 0;
  /* 27 */ virtual HRESULT set_ForceStreamSwitchingDisconnect(BOOL32 enabled) = 0;
  /* 28 */ virtual HRESULT get_ForceStreamSwitchingStopFilter(BOOL32* enabled) = 0;
  /* 29 */ virtual HRESULT set_ForceStreamSwitchingStopFilter(BOOL32 enabled) = 0;
  /* 30 */ virtual HRESULT get_EnableStreamLimitInstance(BOOL32* enabled) = 0;
  /* 31 */ virtual HRESULT set_EnableStreamLimitInstance(BOOL32 enabled) = 0;
  // Valid while the filter lives.
  /* 32 */ virtual HRESULT get_StreamInfo(const TDSStream** stream) = 0;
  /* 33 */ virtual HRESULT get_FilterVersion(int32_t* version) = 0;
  /* 34 */ virtual HRESULT get_Instance(int32_t* instance) = 0;
  /* 35 */ virtual HRESULT get_EnableBalloonHint(BOOL32* enabled) = 0;
  /* 36 */ virtual HRESULT set_EnableBalloonHint(BOOL32 enabled) = 0;
  /* 37 */ virtual HRESULT get_EnableROT(BOOL32* enabled) = 0;
  /* 38 */ virtual HRESULT set_EnableROT(BOOL32 enabled) = 0;
  /* 39 */ virtual HRESULT get_EnableVisualBuffering(BOOL32* enabled) = 0;
  /* 40 */ virtual HRESULT set_EnableVisualBuffering(BOOL32 enabled) = 0;

 protected:
  ~IDCDSPFilterInterface() = default;
};

struct IDCDSPFilterVisualInterface : com::IUnknown {
  static constexpr com::IID kIID = "{3AA3B85E-FBD5-4D30-8D3C-B78AFC24CE57}"_guid;
  virtual HRESULT get_VISafterDSP(BOOL32* after) = 0;
  virtual HRESULT set_VISafterDSP(BOOL32 after) = 0;
  // The filter keeps no visual buffer: always E_NOTIMPL.
  virtual HRESULT get_VisualData(void** buffer, int32_t* size, TDSStream** stream) = 0;

 protected:
  ~IDCDSPFilterVisualInterface() = default;
};

}  // namespace tessaro::dsp

// The DSP filter's control interface: options and chain management, called from the UI
// thread. The streaming side (type checks, Transform) is in dsp_filter.cpp.
#include "dsp/dsp_filter.h"

namespace tessaro::dsp {

using namespace tessaro::dshow;

// ---------------------------------------------------------------- IDCDSPFilterInterface

HRESULT TDCDSPFilter::GetOption(bool& option, BOOL32* value) {
  // GetOption serves the five stream-switching getters declared inline in the header. It reads the
  // flag under the filter lock because SetOption writes it there, and a null out-pointer returns
  // E_POINTER before the lock is taken.
  if (!value) return E_POINTER;
  std::lock_guard lock(filterLock_);
  *value = ToComBool(option);
  return S_OK;
}

// Any nonzero value turns the option on, not only -1, and the value is stored as a plain bool.
HRESULT TDCDSPFilter::SetOption(bool& option, BOOL32 value) {
  std::lock_guard lock(filterLock_);
  option = value != 0;
  return S_OK;
}

// The filter lock comes first and the format lock last, matching the order the streaming side
// uses. fCallback is guarded by the format lock, which the streaming thread takes without the
// filter lock.
HRESULT TDCDSPFilter::set_CallBackPCM(IDCDSPFilterPCMCallBack* callback) {
  std::lock_guard lock(filterLock_);
  std::lock_guard format(formatLock_);
  fCallback = callback;
  return S_OK;
}

HRESULT TDCDSPFilter::set_PCMDataBeforeMainDSP(BOOL32 before) {
  std::lock_guard lock(filterLock_);
  fPCMDataBeforeMainDSP = before != 0;
  return S_OK;
}

HRESULT TDCDSPFilter::get_EnableDelay(BOOL32* enabled) {
  if (!enabled) return E_POINTER;
  std::lock_guard lock(filterLock_);
  *enabled = ToComBool(fEnableDelay);
  return S_OK;
}

HRESULT TDCDSPFilter::set_EnableDelay(BOOL32 enabled) {
  std::lock_guard lock(filterLock_);
  fEnableDelay = enabled != 0;
  return S_OK;
}

HRESULT TDCDSPFilter::get_Delay(int32_t* ms) {
  if (!ms) return E_POINTER;
  std::lock_guard lock(filterLock_);
  *ms = fDelay;
  return S_OK;
}

HRESULT TDCDSPFilter::set_Delay(int32_t ms) {
  std::lock_guard lock(filterLock_);
  fDelay = ms;
  return S_OK;
}

HRESULT TDCDSPFilter::get_FilterCount(int32_t* count) {
  if (!count) return E_POINTER;
  std::lock_guard lock(filterLock_);
  *count = fFilters.Count();
  return S_OK;
}

// The index check and fn run under a single hold of the filter lock, so no other control call can
// delete or move the entry in between. A bad index returns S_FALSE without calling fn.
template <class Fn>
HRESULT TDCDSPFilter::WithEntry(int32_t index, Fn fn) {
  std::lock_guard lock(filterLock_);
  if (!ValidIndex(index)) return S_FALSE;
  return fn(*fFilters.GetItem(index));
}

// The out-pointer is checked inside the lambda, so a bad index returns S_FALSE even when out is
// null. Only a valid index with a null out gives E_POINTER.
template <class T, class Get>
HRESULT TDCDSPFilter::ReadEntry(int32_t index, T* out, Get get) {
  return WithEntry(index, [&](TDCFilterItem& item) {
    if (!out) return E_POINTER;
    *out = get(item);
    return S_OK;
  });
}

HRESULT TDCDSPFilter::get_FilterType(int32_t index, TDCFilterType* type) {
  return ReadEntry(index, type, [](TDCFilterItem& i) { return i.FilterType(); });
}

// Example with three entries: index -1, 3 or 7 appends at position 3, index 1 inserts before the
// current entry 1, and index -2 returns S_FALSE.
HRESULT TDCDSPFilter::set_AddFilter(int32_t index, TDCFilterType type) {
  std::lock_guard lock(filterLock_);
  if (index < -1) return S_FALSE;  // no position below the list
  if (index == -1 || index >= fFilters.Count())
    fFilters.Add(type);
  else
    fFilters.Insert(index, type);
  return S_OK;
}

// The pointer refers to the entry's own name string and is used after the lock is released, so it
// stays valid only while that entry lives.
HRESULT TDCDSPFilter::get_FilterName(int32_t index, const char16_t** name) {
  return ReadEntry(index, name, [](TDCFilterItem& i) { return i.Name().c_str(); });
}

HRESULT TDCDSPFilter::get_WindowShown(int32_t index, BOOL32* shown) {
  return ReadEntry(index, shown, [](TDCFilterItem& i) { return ToComBool(i.WindowShown()); });
}

HRESULT TDCDSPFilter::set_WindowShown(int32_t index, BOOL32 shown) {
  return WithEntry(index, [&](TDCFilterItem& i) {
    i.SetWindowShown(shown != 0);
    return S_OK;
  });
}

// The entry reference is ignored and the entry is deleted by index while WithEntry still holds the
// lock after its check.
HRESULT TDCDSPFilter::set_DeleteFilter(int32_t index) {
  return WithEntry(index, [&](TDCFilterItem&) {
    fFilters.Delete(index);
    return S_OK;
  });
}

HRESULT TDCDSPFilter::get_EnableFilter(int32_t index, BOOL32* enabled) {
  return ReadEntry(index, enabled, [](TDCFilterItem& i) { return ToComBool(i.Enabled()); });
}

HRESULT TDCDSPFilter::set_EnableFilter(int32_t index, BOOL32 enabled) {
  return WithEntry(index, [&](TDCFilterItem& i) {
    i.SetEnabled(enabled != 0);
    return S_OK;
  });
}

HRESULT TDCDSPFilter::set_RemoveAllFilters() {
  std::lock_guard lock(filterLock_);
  fFilters.Clear();
  return S_OK;
}

// Both indices must name existing entries, so a target equal to the count is refused, unlike in
// set_AddFilter.
HRESULT TDCDSPFilter::set_MoveFilter(int32_t from, int32_t to) {
  std::lock_guard lock(filterLock_);
  if (!ValidIndex(from) || !ValidIndex(to)) return S_FALSE;
  fFilters.Move(from, to);
  return S_OK;
}

HRESULT TDCDSPFilter::set_ResetShownWindows() {
  std::lock_guard lock(filterLock_);
  fFilters.ResetShownWindows();
  return S_OK;
}

HRESULT TDCDSPFilter::get_FilterClass(int32_t index, TDCDSPModule** module) {
  return ReadEntry(index, module, [](TDCFilterItem& i) { return i.Filter(); });
}

// Detach hands the caller the reference held by itf. A module without a control interface writes
// nullptr and returns E_NOTIMPL.
HRESULT TDCDSPFilter::get_FilterInterface(int32_t index, com::IUnknown** control) {
  return WithEntry(index, [&](TDCFilterItem&) {
    if (!control) return E_POINTER;
    ComPtr<com::IUnknown> itf = fFilters.GetDSPInterface(index);
    *control = itf ? itf.Detach() : nullptr;
    return *control ? S_OK : E_NOTIMPL;
  });
}

// This returns the entry's address rather than a copy, so it is valid only while the entry stays
// in the chain.
HRESULT TDCDSPFilter::get_FilterItem(int32_t index, TDCFilterItem** item) {
  return ReadEntry(index, item, [](TDCFilterItem& i) { return &i; });
}

// This returns the address of fRealStream, not a copy. Its contents are guarded by the format
// lock, which is not taken here, and the caller reads them with no lock held.
HRESULT TDCDSPFilter::get_StreamInfo(const TDSStream** stream) {
  if (!stream) return E_POINTER;
  std::lock_guard lock(filterLock_);
  *stream = &fRealStream;
  return S_OK;
}

HRESULT TDCDSPFilter::get_FilterVersion(int32_t* version) {
  if (!version) return E_POINTER;
  *version = kDSPFilterVersion;
  return S_OK;
}

HRESULT TDCDSPFilter::get_Instance(int32_t* instance) {
  if (!instance) return E_POINTER;
  *instance = fThisInstance;
  return S_OK;
}

// A null pointer is accepted here, and the result is always false with S_FALSE.
HRESULT TDCDSPFilter::get_EnableBalloonHint(BOOL32* enabled) {
  if (enabled) *enabled = kComFalse;
  return S_FALSE;
}

HRESULT TDCDSPFilter::set_EnableBalloonHint(BOOL32) {
  return S_FALSE;
}

HRESULT TDCDSPFilter::get_EnableROT(BOOL32* enabled) {
  if (!enabled) return E_POINTER;
  std::lock_guard lock(filterLock_);
  *enabled = ToComBool(FEnableRunningObjectTable);
  return S_OK;
}

// Only an actual change does anything. Turning the option off withdraws the registration, and
// turning it on registers only when no cookie is held yet.
HRESULT TDCDSPFilter::set_EnableROT(BOOL32 enabled) {
  std::lock_guard lock(filterLock_);
  bool on = enabled != 0;
  if (on == FEnableRunningObjectTable) return S_OK;
  FEnableRunningObjectTable = on;
  if (!on)
    WithdrawFromRot();
  else if (!FRunningObjectTable)
    RegisterInRot();  // only does something inside a graph
  return S_OK;
}

// The flag is atomic, so neither accessor takes the filter lock.
HRESULT TDCDSPFilter::get_EnableVisualBuffering(BOOL32* enabled) {
  if (!enabled) return E_POINTER;
  *enabled = ToComBool(FEnableVisualBuffering);
  return S_OK;
}

HRESULT TDCDSPFilter::set_EnableVisualBuffering(BOOL32 enabled) {
  FEnableVisualBuffering = enabled != 0;
  return S_OK;
}

HRESULT TDCDSPFilter::get_VISafterDSP(BOOL32* after) {
  if (!after) return E_POINTER;
  std::lock_guard lock(filterLock_);
  *after = ToComBool(fVISafterDSP);
  return S_OK;
}

HRESULT TDCDSPFilter::set_VISafterDSP(BOOL32 after) {
  std::lock_guard lock(filterLock_);
  fVISafterDSP = after != 0;
  return S_OK;
}

HRESULT TDCDSPFilter::get_VisualData(void**, int32_t*, TDSStream**) {
  return E_NOTIMPL;
}

}  // namespace tessaro::dsp

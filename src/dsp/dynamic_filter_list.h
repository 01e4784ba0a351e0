// The DSP chain: an ordered list of entries, each owning the module of its filter-type code,
// that every audio buffer passes through in order.
//
// The chain lock serialises the streaming thread's Process against structural changes from the
// UI thread (add, insert, delete, move, clear, init, flush). Module settings are changed
// without it; switching a module on or off takes it, because the equalizer clears its tails
// when switched on.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dsp/dsp_module.h"
#include "dsp/dsp_types.h"
#include "platform/com/unknown.h"

namespace tessaro::dsp {

class TDCFilterList;

class TDCFilterItem {
 public:
  explicit TDCFilterItem(TDCFilterList* owner) : fOwner(owner) {}
  TDCFilterItem(const TDCFilterItem&) = delete;
  TDCFilterItem& operator=(const TDCFilterItem&) = delete;

  // Replaces the module by a new one of the code's kind, disabled and with its defaults; codes
  // without a module leave the entry empty, named "Error", passing buffers through.
  void SetFilterType(TDCFilterType code);
  TDCFilterType FilterType() const { return fFilterType; }
  // The module object, or null.
  TDCDSPModule* Filter() const { return fFilter; }
  // The module's control interface (IDCEqualizer, ...), or null.
  com::ComPtr<com::IUnknown> ControlInterface() const;
  const std::u16string& Name() const { return fName; }
  TDCFilterList* Owner() const { return fOwner; }

  // Kept for the host; no effect here.
  bool WindowShown() const { return fWindowShown; }
  void SetWindowShown(bool shown) { fWindowShown = shown; }

  // False and ignored for entries without a module.
  bool Enabled() const;
  void SetEnabled(bool enabled);

  // Modules learn the format from every Process call; nothing to do here.
  void Init(const TDSStream&) {}
  uint32_t Process(void* buffer, uint32_t size, const TDSStream& stream);
  void Flush();

 private:
  void ClearFilter();
  template <class T>
  T* Create(const char16_t* name);

  bool fWindowShown = false;
  TDCFilterType fFilterType = ftNone;
  TDCDSPModule* fFilter = nullptr;
  // Keeps the module alive; a host holding its control interface keeps it alive beyond the entry.
  com::ComPtr<com::IUnknown> fReference;
  std::u16string fName = u"Error";
  TDCFilterList* fOwner;
};

class TDCFilterList {
 public:
  // Leaves the creating thread's priority alone: a real-time priority needs privileges on Linux
  // and would let a busy UI thread starve the rest of the system.
  TDCFilterList() = default;
  TDCFilterList(const TDCFilterList&) = delete;
  TDCFilterList& operator=(const TDCFilterList&) = delete;

  // Appends an entry; once a format is known the entry is initialised and flushed at once.
  TDCFilterItem* Add(TDCFilterType code);
  // Adds, then moves the entry to `index` (clamped to the list).
  TDCFilterItem* Insert(int index, TDCFilterType code);
  // Bad indexes are ignored.
  void Delete(int index);
  void Move(int from, int to);
  void Clear();

  int Count() const;
  // Null outside 0 ... Count() - 1.
  TDCFilterItem* GetItem(int index) const;
  std::u16string GetName(int index) const;       // "Error (Index)" outside the list
  TDCFilterType GetFilterType(int index) const;  // ftNone outside the list
  com::ComPtr<com::IUnknown> GetDSPInterface(int index) const;
  void ResetShownWindows();

  // A new format: kept for the modules, and every entry's history cleared.
  void Init(const TDSStream& stream);
  // Runs the buffer through every entry in order; returns the size.
  uint32_t Process(void* buffer, uint32_t size);
  void Flush();

  bool Initialized() const;
  TDSStream Stream() const;
  // Held by Process and by every structural change; recursive, so a caller holding it may call
  // the list's methods.
  std::recursive_mutex& Lock() const { return fLock; }

 private:
  bool Valid(int index) const { return index >= 0 && index < static_cast<int>(fItems.size()); }

  mutable std::recursive_mutex fLock;
  bool fInitialized = false;
  TDSStream fStream;
  std::vector<std::unique_ptr<TDCFilterItem>> fItems;
};

}  // namespace tessaro::dsp

/*
 * Implements the chain's entries and the ordered list that owns them. Each entry creates one DSP
 * module from a type code and keeps both a raw pointer to it and a counted reference to its
 * control interface. The list guards its entries with one recursive mutex, taken by Process and by
 * every structural call, so a buffer is never filtered while entries are added, removed or
 * reordered. Init stores the stream format and marks the list ready; entries added after that are
 * set up at once. Each entry keeps a pointer back to its list so that SetEnabled can take the same
 * lock.
 */
#include "dsp/dynamic_filter_list.h"

#include <algorithm>

#include "dsp/amplify.h"
#include "dsp/compressor.h"
#include "dsp/dynamic_amplify.h"
#include "dsp/equalizer.h"
#include "dsp/parametric_eq.h"

namespace tessaro::dsp {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

}  // namespace

void TDCFilterItem::ClearFilter() {
  fFilter = nullptr;
  fReference.Reset();
  fFilterType = ftNone;
  fName = u"Error";
}

void TDCFilterItem::SetFilterType(TDCFilterType code) {
  // ClearFilter runs first, so a code with no module leaves an empty entry named "Error" that
  // still reports the code it was given.
  ClearFilter();
  fFilterType = code;
  switch (code) {
    case ftAmplify:
      Create<TDCAmplify>(u"Amplify");
      break;
    case ftCompressor:
      Create<TDCCompressor>(u"Compressor");
      break;
    case ftDynamicAmplify:
      Create<TDCDynamicAmplify>(u"Dynamic Amplify");
      break;
    case ftEqualizer:
      Create<TDCEqualizer>(u"Equalizer")->SetFFTSize(fts2048);
      break;
    case ftParametricEQ:
      Create<TDCParametricEQ>(u"Parametric EQ");
      break;
    default:
      break;
  }
}

template <class T>
T* TDCFilterItem::Create(const char16_t* name) {
  // fFilter is only a raw pointer; fReference is what keeps the module alive after `made` goes out
  // of scope.
  auto made = com::MakeCom<T>();
  fFilter = made.Get();
  fReference = com::ComPtr<com::IUnknown>(made->ControlInterface());
  fName = name;
  return made.Get();
}

com::ComPtr<com::IUnknown> TDCFilterItem::ControlInterface() const {
  return fReference;
}

bool TDCFilterItem::Enabled() const {
  return fFilter && fFilter->Enabled();
}

void TDCFilterItem::SetEnabled(bool enabled) {
  if (!fFilter) return;
  // Switching the equalizer on clears its tails, which must not race with a buffer in flight.
  if (fOwner) {
    Guard lock(fOwner->Lock());
    fFilter->SetEnabled(enabled);
  } else {
    fFilter->SetEnabled(enabled);
  }
}

// Modules filter in place, so the size handed on to the next entry is always the incoming size.
uint32_t TDCFilterItem::Process(void* buffer, uint32_t size, const TDSStream& stream) {
  if (fFilter) fFilter->Process(buffer, size, stream);
  return size;
}

void TDCFilterItem::Flush() {
  if (fFilter) fFilter->Flush();
}

TDCFilterItem* TDCFilterList::Add(TDCFilterType code) {
  Guard lock(fLock);
  // The entry gets this list as its owner, which SetEnabled later uses for the lock.
  auto& item = fItems.emplace_back(std::make_unique<TDCFilterItem>(this));
  item->SetFilterType(code);
  if (fInitialized) {
    item->Init(fStream);
    item->Flush();
  }
  return item.get();
}

TDCFilterItem* TDCFilterList::Insert(int index, TDCFilterType code) {
  Guard lock(fLock);
  // Add locks again while this call already holds the lock; the recursive mutex allows it.
  TDCFilterItem* item = Add(code);
  // The target is clamped to the list: with 3 entries before the call, index 9 gives Move(3, 3),
  // which does nothing, and index -2 moves the new entry to the front.
  Move(Count() - 1, std::clamp(index, 0, Count() - 1));
  return item;
}

void TDCFilterList::Delete(int index) {
  std::unique_ptr<TDCFilterItem> doomed;  // freed after the lock is released
  Guard lock(fLock);
  if (!Valid(index)) return;
  doomed = std::move(fItems[index]);
  fItems.erase(fItems.begin() + index);
}

void TDCFilterList::Move(int from, int to) {
  Guard lock(fLock);
  if (!Valid(from) || !Valid(to) || from == to) return;
  // Erasing and then inserting at `to` leaves the entry at index `to` of the final list: moving 0
  // to 2 in [A, B, C] gives [B, C, A].
  auto item = std::move(fItems[from]);
  fItems.erase(fItems.begin() + from);
  fItems.insert(fItems.begin() + to, std::move(item));
}

void TDCFilterList::Clear() {
  // Declared before the guard, so the swapped-out entries are destroyed only after the lock is
  // released.
  std::vector<std::unique_ptr<TDCFilterItem>> doomed;
  Guard lock(fLock);
  doomed.swap(fItems);
}

int TDCFilterList::Count() const {
  Guard lock(fLock);
  return static_cast<int>(fItems.size());
}

TDCFilterItem* TDCFilterList::GetItem(int index) const {
  Guard lock(fLock);
  return Valid(index) ? fItems[index].get() : nullptr;
}

std::u16string TDCFilterList::GetName(int index) const {
  Guard lock(fLock);
  return Valid(index) ? fItems[index]->Name() : u"Error (Index)";
}

TDCFilterType TDCFilterList::GetFilterType(int index) const {
  Guard lock(fLock);
  return Valid(index) ? fItems[index]->FilterType() : ftNone;
}

com::ComPtr<com::IUnknown> TDCFilterList::GetDSPInterface(int index) const {
  Guard lock(fLock);
  return Valid(index) ? fItems[index]->ControlInterface() : nullptr;
}

void TDCFilterList::ResetShownWindows() {
  Guard lock(fLock);
  for (auto& item : fItems) item->SetWindowShown(false);
}

void TDCFilterList::Init(const TDSStream& stream) {
  Guard lock(fLock);
  // The stored format is passed to every later Process call, and entries added later are
  // initialised from it.
  fStream = stream;
  fInitialized = true;
  for (auto& item : fItems) {
    item->Init(fStream);
    item->Flush();
  }
}

uint32_t TDCFilterList::Process(void* buffer, uint32_t size) {
  Guard lock(fLock);
  // Each entry is given the size returned by the one before it.
  for (auto& item : fItems) size = item->Process(buffer, size, fStream);
  return size;
}

void TDCFilterList::Flush() {
  Guard lock(fLock);
  for (auto& item : fItems) item->Flush();
}

bool TDCFilterList::Initialized() const {
  Guard lock(fLock);
  return fInitialized;
}

TDSStream TDCFilterList::Stream() const {
  Guard lock(fLock);
  return fStream;
}

}  // namespace tessaro::dsp

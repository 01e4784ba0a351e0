/*
 * Pools fixed-size media samples: Commit allocates one block per buffer and wraps each in a
 * CMediaSample, GetBuffer lends one out, and a sample's last Release hands it back through
 * ReturnSample instead of deleting it. Each lent sample holds a reference on its allocator until
 * it returns. A generation number separates samples of the current Commit from ones lent before
 * it, which are deleted on return. One mutex guards the pool; a condition variable wakes waiting
 * GetBuffer callers.
 */
#include "platform/dshow/allocator.h"

#include <cstring>

namespace tessaro::dshow {

HRESULT CMediaSample::QueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (iid == IUnknown::kIID || iid == IMediaSample::kIID) {
    *ppv = static_cast<IMediaSample*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CMediaSample::Release() {
  // At zero the sample goes back to the pool, which may delete it, so nothing of this object is
  // touched after the call.
  ULONG n = --refs_;
  if (n == 0) owner_->ReturnSample(this);
  return n;
}

void CMediaSample::ResetProperties() {
  // A lent sample starts out reporting its whole buffer as valid data, with no times, flags or
  // type left from its last use.
  actual_ = size_;
  hasStart_ = hasStop_ = hasMediaTime_ = false;
  sync_ = preroll_ = discontinuity_ = false;
  type_.reset();
}

HRESULT CMediaSample::GetPointer(uint8_t** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = data_;
  return S_OK;
}

HRESULT CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  if (!start || !stop) return E_POINTER;
  if (!hasStart_) return VFW_E_SAMPLE_TIME_NOT_SET;
  *start = start_;
  if (!hasStop_) {
    *stop = start_ + 1;
    return VFW_S_NO_STOP_TIME;
  }
  *stop = stop_;
  return S_OK;
}

HRESULT CMediaSample::SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* stop) {
  hasStart_ = start != nullptr;
  hasStop_ = hasStart_ && stop != nullptr;
  if (hasStart_) start_ = *start;
  if (hasStop_) stop_ = *stop;
  return S_OK;
}

HRESULT CMediaSample::SetSyncPoint(BOOL32 sync) {
  sync_ = FromComBool(sync);
  return S_OK;
}

HRESULT CMediaSample::SetPreroll(BOOL32 preroll) {
  preroll_ = FromComBool(preroll);
  return S_OK;
}

HRESULT CMediaSample::SetActualDataLength(int32_t length) {
  if (length < 0 || length > size_) return VFW_E_BUFFER_OVERFLOW;
  actual_ = length;
  return S_OK;
}

HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  // S_FALSE means no format change rides on this sample; the input pin's Receive acts only on
  // S_OK.
  if (!type_) return S_FALSE;
  *type = *type_;
  return S_OK;
}

HRESULT CMediaSample::SetMediaType(const AM_MEDIA_TYPE* type) {
  if (type)
    type_ = *type;
  else
    type_.reset();
  return S_OK;
}

HRESULT CMediaSample::SetDiscontinuity(BOOL32 discontinuity) {
  discontinuity_ = FromComBool(discontinuity);
  return S_OK;
}

HRESULT CMediaSample::GetMediaTime(int64_t* start, int64_t* stop) {
  if (!start || !stop) return E_POINTER;
  if (!hasMediaTime_) return VFW_E_MEDIA_TIME_NOT_SET;
  *start = mediaStart_;
  *stop = mediaStop_;
  return S_OK;
}

HRESULT CMediaSample::SetMediaTime(const int64_t* start, const int64_t* stop) {
  hasMediaTime_ = start && stop;
  if (hasMediaTime_) {
    mediaStart_ = *start;
    mediaStop_ = *stop;
  }
  return S_OK;
}

CMemAllocator::~CMemAllocator() {
  // Every sample that is out holds a reference on us, so all of them are in the pool now.
  FreeAll();
}

void CMemAllocator::FreeAll() {
  // Deletes only samples in the pool; callers run this only when none of the current generation is
  // out, or after moving its memory aside.
  for (CMediaSample* s : free_) delete s;
  free_.clear();
  memory_.clear();
}

HRESULT CMemAllocator::SetProperties(const ALLOCATOR_PROPERTIES& request,
                                     ALLOCATOR_PROPERTIES* actual) {
  if (!actual) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (committed_) return VFW_E_ALREADY_COMMITTED;
  if (outstanding_ > 0) return VFW_E_BUFFERS_OUTSTANDING;
  int32_t align = request.cbAlign <= 0 ? 1 : request.cbAlign;
  // Alignment must be a power of two: 16 & 15 is 0 and passes, 12 & 11 is 8 and fails.
  if ((align & (align - 1)) != 0) return VFW_E_BADALIGN;
  if (request.cBuffers < 0 || request.cbBuffer < 0 || request.cbPrefix < 0) return E_INVALIDARG;
  props_ = request;
  props_.cbAlign = align;
  props_.cBuffers = request.cBuffers;
  propsSet_ = true;
  *actual = props_;
  return S_OK;
}

HRESULT CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
  if (!props) return E_POINTER;
  std::lock_guard lock(mutex_);
  *props = props_;
  return S_OK;
}

HRESULT CMemAllocator::Commit() {
  std::lock_guard lock(mutex_);
  if (committed_) return S_OK;
  if (!propsSet_ || props_.cBuffers <= 0 || props_.cbBuffer <= 0) return VFW_E_SIZENOTSET;
  // Samples of an earlier commit that are still out are freed when they come back.
  if (outstanding_ > 0) {
    for (auto& m : memory_) oldMemory_.push_back(std::move(m));
    oldOutstanding_ += outstanding_;
    outstanding_ = 0;
  }
  FreeAll();
  // Samples created from here on carry the new generation; ReturnSample tells them apart from
  // those still out.
  ++generation_;
  for (int32_t i = 0; i < props_.cBuffers; ++i) {
    size_t bytes = static_cast<size_t>(props_.cbPrefix + props_.cbBuffer + props_.cbAlign);
    // Not zero-filled: every producer writes the bytes it hands on, and clearing a few frames
    // of 4K video on every commit (each seek of the preview graph commits afresh) costs tens of
    // milliseconds.
    auto memory = std::make_unique_for_overwrite<uint8_t[]>(bytes);
    // Each block has cbAlign spare bytes for rounding the data start up: with align 16 and a base
    // ending in 0x8 it moves 8 bytes and cbBuffer bytes still fit. The prefix lies before the data
    // pointer.
    auto base = reinterpret_cast<uintptr_t>(memory.get()) + static_cast<uintptr_t>(props_.cbPrefix);
    uintptr_t aligned = (base + static_cast<uintptr_t>(props_.cbAlign - 1)) &
                        ~static_cast<uintptr_t>(props_.cbAlign - 1);
    free_.push_back(
        new CMediaSample(this, reinterpret_cast<uint8_t*>(aligned), props_.cbBuffer, generation_));
    memory_.push_back(std::move(memory));
  }
  committed_ = true;
  return S_OK;
}

HRESULT CMemAllocator::Decommit() {
  std::lock_guard lock(mutex_);
  committed_ = false;
  // A stopped graph keeps its allocators: their buffers go back now (those still out once they
  // return), and the next Commit makes them afresh.
  if (outstanding_ == 0) FreeAll();
  // Wakes every GetBuffer waiter so it sees the decommit and returns VFW_E_NOT_COMMITTED.
  available_.notify_all();
  return S_OK;
}

HRESULT CMemAllocator::GetBuffer(IMediaSample** out, const REFERENCE_TIME* start,
                                 const REFERENCE_TIME* stop, uint32_t flags) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!committed_) return VFW_E_NOT_COMMITTED;
    if (!free_.empty()) break;
    // AM_GBF_NOWAIT turns an empty pool into an immediate VFW_E_TIMEOUT instead of a wait.
    if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
    available_.wait(lock);
  }
  CMediaSample* s = free_.back();
  free_.pop_back();
  ++outstanding_;
  lock.unlock();
  AddRef();  // released when the sample returns
  s->ResetProperties();
  s->SetTime(start, stop);
  // The sample's count goes from 0 to 1; its return to 0 triggers ReturnSample.
  s->AddRef();
  *out = s;
  return S_OK;
}

void CMemAllocator::ReturnSample(CMediaSample* sample) {
  {
    std::lock_guard lock(mutex_);
    if (sample->generation_ == generation_) {
      --outstanding_;
      free_.push_back(sample);
      // The last sample back after Decommit frees the whole pool.
      if (!committed_ && outstanding_ == 0) FreeAll();
      available_.notify_one();
    } else {
      delete sample;
      // A sample of an earlier generation is deleted; the older memory stays until every older
      // sample is back.
      if (--oldOutstanding_ == 0) oldMemory_.clear();
    }
  }
  // Balances the AddRef in GetBuffer, outside the lock: if this was the last reference the
  // allocator is destroyed, and its mutex must not be held then.
  Release();
}

int32_t CMemAllocator::FreeCount() {
  std::lock_guard lock(mutex_);
  return static_cast<int32_t>(free_.size());
}

}  // namespace tessaro::dshow

// Media samples and the memory allocator that pools and recycles them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/dshow/interfaces.h"

namespace tessaro::dshow {

class CMemAllocator;

// A sample owned by an allocator. When its last reference goes it returns to the pool instead
// of being deleted; while it is out it keeps its allocator alive.
class CMediaSample final : public IMediaSample {
 public:
  HRESULT QueryInterface(REFIID iid, void** ppv) override;
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override;

  HRESULT GetPointer(uint8_t** buffer) override;
  int32_t GetSize() override { return size_; }
  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  HRESULT SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* stop) override;
  HRESULT IsSyncPoint() override { return sync_ ? S_OK : S_FALSE; }
  HRESULT SetSyncPoint(BOOL32 sync) override;
  HRESULT IsPreroll() override { return preroll_ ? S_OK : S_FALSE; }
  HRESULT SetPreroll(BOOL32 preroll) override;
  int32_t GetActualDataLength() override { return actual_; }
  HRESULT SetActualDataLength(int32_t length) override;
  HRESULT GetMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override;
  HRESULT IsDiscontinuity() override { return discontinuity_ ? S_OK : S_FALSE; }
  HRESULT SetDiscontinuity(BOOL32 discontinuity) override;
  HRESULT GetMediaTime(int64_t* start, int64_t* stop) override;
  HRESULT SetMediaTime(const int64_t* start, const int64_t* stop) override;

 private:
  friend class CMemAllocator;
  CMediaSample(CMemAllocator* owner, uint8_t* data, int32_t size, uint32_t generation)
      : owner_(owner), data_(data), size_(size), generation_(generation), actual_(size) {}
  ~CMediaSample() = default;
  void ResetProperties();

  CMemAllocator* owner_;
  uint8_t* data_;
  int32_t size_;
  uint32_t generation_;  // the Commit that created it; older samples are freed on return
  std::atomic<ULONG> refs_{0};
  int32_t actual_;
  bool hasStart_ = false, hasStop_ = false, hasMediaTime_ = false;
  REFERENCE_TIME start_ = 0, stop_ = 0;
  int64_t mediaStart_ = 0, mediaStop_ = 0;
  bool sync_ = false, preroll_ = false, discontinuity_ = false;
  std::optional<AM_MEDIA_TYPE> type_;
};

// Fixed pool of equal buffers, held only while committed. SetProperties only while decommitted
// with no sample out.
class CMemAllocator final : public com::ComObject<IMemAllocator> {
 public:
  CMemAllocator() = default;
  ~CMemAllocator() override;

  HRESULT SetProperties(const ALLOCATOR_PROPERTIES& request, ALLOCATOR_PROPERTIES* actual) override;
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override;
  HRESULT Commit() override;
  HRESULT Decommit() override;
  HRESULT GetBuffer(IMediaSample** sample, const REFERENCE_TIME* start, const REFERENCE_TIME* stop,
                    uint32_t flags) override;

  int32_t FreeCount();  // samples in the pool (for diagnostics and tests)

 private:
  friend class CMediaSample;
  void ReturnSample(CMediaSample* sample);
  void FreeAll();

  struct Block {
    std::unique_ptr<uint8_t[]> memory;
    CMediaSample* sample;
  };

  std::mutex mutex_;
  std::condition_variable available_;
  ALLOCATOR_PROPERTIES props_{};
  bool propsSet_ = false;
  bool committed_ = false;
  uint32_t generation_ = 0;
  int32_t outstanding_ = 0;     // samples of the current generation that are out
  int32_t oldOutstanding_ = 0;  // samples of earlier generations that are out
  std::vector<CMediaSample*> free_;
  std::vector<std::unique_ptr<uint8_t[]>> memory_;     // memory of the current generation
  std::vector<std::unique_ptr<uint8_t[]>> oldMemory_;  // kept until older samples return
};

}  // namespace tessaro::dshow

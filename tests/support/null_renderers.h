// Renderers that consume decoded video and audio without presenting it, recording what arrives:
// for the decoder tests and the decode benchmark.
#pragma once

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/dshow/renderer.h"

namespace tessaro::testing {

using namespace tessaro::dshow;

// Accepts samples of one major type and records their count, bytes, start times and optionally the
// first sample's bytes. All of this sits under mutex_, so the getters can be called while samples
// arrive.
class NullRenderer : public CBaseRenderer {
 public:
  NullRenderer(const GUID& major, std::vector<GUID> subtypes)
      : CBaseRenderer("Null renderer", CLSID{}), major_(major), subtypes_(std::move(subtypes)) {}
  ~NullRenderer() override { Stop(); }

  HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override {
    if (type.majortype != major_) return E_INVALIDARG;
    // An empty subtype list accepts every subtype of the major type.
    if (subtypes_.empty()) return S_OK;
    return std::count(subtypes_.begin(), subtypes_.end(), type.subtype) ? S_OK : E_INVALIDARG;
  }
  HRESULT SetMediaType(const AM_MEDIA_TYPE& type) override {
    std::lock_guard lock(mutex_);
    type_ = type;
    return S_OK;
  }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    std::lock_guard lock(mutex_);
    REFERENCE_TIME start = 0, stop = 0;
    if (SUCCEEDED(sample->GetTime(&start, &stop))) {
      // monotonic_ turns false at the first start earlier than the previous one and stays false
      // until Clear(). A sample without times is still counted but adds no start.
      if (!starts_.empty() && start < starts_.back()) monotonic_ = false;
      starts_.push_back(start);
    }
    bytes_ += sample->GetActualDataLength();
    // Keeps only the first sample rendered after KeepFirstSample(). Because Clear() empties
    // first_, the next sample is then kept again.
    if (keepFirst_ && first_.empty()) {
      uint8_t* p = nullptr;
      sample->GetPointer(&p);
      first_.assign(p, p + sample->GetActualDataLength());
    }
    ++count_;
    return S_OK;
  }

  int64_t Count() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  int64_t Bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  bool Monotonic() {
    std::lock_guard lock(mutex_);
    return monotonic_;
  }
  std::vector<REFERENCE_TIME> Starts() {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  AM_MEDIA_TYPE Type() {
    std::lock_guard lock(mutex_);
    return type_;
  }
  void KeepFirstSample() { keepFirst_ = true; }
  std::vector<uint8_t> FirstSample() {
    std::lock_guard lock(mutex_);
    return first_;
  }
  // Leaves type_ and keepFirst_ as they are.
  void Clear() {
    std::lock_guard lock(mutex_);
    count_ = bytes_ = 0;
    starts_.clear();
    first_.clear();
    monotonic_ = true;
  }

 private:
  GUID major_;
  std::vector<GUID> subtypes_;
  std::mutex mutex_;
  AM_MEDIA_TYPE type_;
  int64_t count_ = 0, bytes_ = 0;
  bool monotonic_ = true;
  std::vector<REFERENCE_TIME> starts_;
  std::atomic<bool> keepFirst_{false};
  std::vector<uint8_t> first_;
};

}  // namespace tessaro::testing

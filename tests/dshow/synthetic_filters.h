// Small synthetic filters for the graph tests: a source of numbered samples at a fixed rate, a
// counting video renderer and a pass-through transform.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dshow/graph.h"
#include "platform/dshow/renderer.h"
#include "platform/dshow/source.h"
#include "platform/dshow/transform.h"

namespace tessaro::dshow::test {

using namespace std::chrono_literals;

inline MediaType SmallVideo(const GUID& subtype = MEDIASUBTYPE_RGB32) {
  return MakeVideoInfo2Type(subtype, 4, 2, 16, 9, 10 * kUnitsPerMs);
}

// Everything a NumberedSource and its streams need; a stream lasts count * period, so the defaults
// give 50 * 10 ms = 500 ms, which becomes both the seeking duration and the stop of each new
// segment.
struct SourceOptions {
  int count = 50;                            // samples per stream
  REFERENCE_TIME period = 10 * kUnitsPerMs;  // sample n covers [n, n + 1) periods
  // When false, FillBuffer leaves samples with no times set.
  bool timestamps = true;
  int pins = 1;
  // A lower bound on the allocator's buffer count, applied in DecideBufferSize.
  int buffers = 2;
  bool frames = false;  // also offers TIME_FORMAT_FRAME
  MediaType type = SmallVideo();
};

// Reads the number a NumberedSource wrote into a sample.
inline int32_t SampleNumber(IMediaSample* sample) {
  // The number is copied out with memcpy, so the buffer needs no alignment, but it must hold at
  // least four bytes that a NumberedStream wrote.
  uint8_t* data = nullptr;
  sample->GetPointer(&data);
  int32_t n = 0;
  std::memcpy(&n, data, sizeof n);
  return n;
}

class NumberedSource;

// One output pin: each sample carries its own number as an int32_t in its first bytes and,
// optionally, a time relative to the current segment's start, so a receiver can tell which sample
// it got and when it was due.
class NumberedStream final : public CSourceStream {
 public:
  NumberedStream(CBaseFilter* filter, std::string name, const SourceOptions& options)
      : CSourceStream(filter, std::move(name)), options_(options) {}

  // Only the major type and subtype are compared; the format block is not.
  HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override {
    return type.majortype == options_.type.majortype && type.subtype == options_.type.subtype
               ? S_OK
               : S_FALSE;
  }
  // Exactly one type is offered, at position 0.
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) override {
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *type = options_.type;
    return S_OK;
  }
  // The request is only raised: at least options_.buffers buffers and at least 64 bytes each,
  // which easily holds the four-byte number; the properties actually granted are not checked.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = std::max(request->cBuffers, options_.buffers);
    request->cbBuffer = std::max(request->cbBuffer, 64);
    ALLOCATOR_PROPERTIES actual;
    return allocator->SetProperties(*request, &actual);
  }
  // Runs each time the streaming thread starts, so a restart after a seek announces a segment from
  // the new start; after Reposition(300 ms) with the defaults, the segment is [300 ms, 500 ms).
  HRESULT OnThreadStartPlay() override {
    return DeliverNewSegment(segmentStart_, options_.count * options_.period, 1.0);
  }
  HRESULT FillBuffer(IMediaSample* sample) override {
    // S_FALSE once all count samples are sent tells the base stream there is nothing more to
    // deliver.
    if (next_ >= options_.count) return S_FALSE;
    uint8_t* data = nullptr;
    sample->GetPointer(&data);
    std::memcpy(data, &next_, sizeof next_);
    sample->SetActualDataLength(sizeof next_);
    if (options_.timestamps) {
      // Example: period 10 ms, segmentStart_ 425 ms, next_ 43 gives start 430 - 425 = 5 ms and
      // stop 15 ms, so the first sample after a seek is due almost at once.
      REFERENCE_TIME start = next_ * options_.period - segmentStart_;
      REFERENCE_TIME stop = start + options_.period;
      sample->SetTime(&start, &stop);
    }
    // Every sample is a sync point, so any sample can begin playback after a key-frame seek.
    sample->SetSyncPoint(kComTrue);
    ++next_;
    return S_OK;
  }
  // Only while no streaming thread runs (CSourceStream::Restart's callback, or stopped).
  void Reposition(REFERENCE_TIME position) {
    segmentStart_ = position;
    // Rounds up to the first sample starting at or after the position: 425 ms with a 10 ms period
    // gives (425 + 9) / 10 = 43, 300 ms gives 30 and 0 gives 0.
    next_ = static_cast<int32_t>((position + options_.period - 1) / options_.period);
  }

 private:
  SourceOptions options_;
  // The number of the next sample to fill; it is also the value written into it.
  int32_t next_ = 0;
  REFERENCE_TIME segmentStart_ = 0;
};

// Builds one NumberedStream per requested pin and answers seeking through CSourceSeeking: a new
// start reaches ChangeStart, which restarts every stream at the same position, and SeekTarget
// decides where a key-frame seek lands.
class NumberedSource final : public com::ComExtend<CSource, CSourceSeeking> {
 public:
  static constexpr CLSID kCLSID = "{6A0E2D19-5C3B-4E7A-8F21-3B4C5D6E7F01}"_guid;
  explicit NumberedSource(const SourceOptions& options = {})
      : ComExtend("Numbered source", kCLSID), options_(options) {
    for (int i = 0; i < options.pins; ++i) {
      // The unique_ptr is moved into AddPin; streams_ keeps plain pointers for Stream, OutPin and
      // ChangeStart.
      auto pin = std::make_unique<NumberedStream>(this, "Out" + std::to_string(i), options);
      streams_.push_back(pin.get());
      AddPin(std::move(pin));
    }
    // Same value as the stop that OnThreadStartPlay announces for each segment.
    SetDuration(options.count * options.period);
  }
  ~NumberedSource() override { Stop(); }

  // The frames option adds TIME_FORMAT_FRAME; every other format is left to the base.
  HRESULT IsFormatSupported(const GUID& format) override {
    if (options_.frames && format == TIME_FORMAT_FRAME) return S_OK;
    return CSourceSeeking::IsFormatSupported(format);
  }

  // The index is unchecked and must be below options.pins.
  NumberedStream* Stream(int i) { return streams_[static_cast<size_t>(i)]; }
  IPin* OutPin(int i = 0) { return streams_[static_cast<size_t>(i)]; }

 protected:
  HRESULT ChangeStart() override {
    // The position is read once, so every stream repositions to the same place; Reposition runs
    // inside Restart's callback, where no streaming thread runs.
    REFERENCE_TIME position = SeekStart();
    for (NumberedStream* s : streams_) s->Restart([&] { s->Reposition(position); });
    return S_OK;
  }
  REFERENCE_TIME SeekTarget(REFERENCE_TIME requested, bool toKeyFrame) override {
    // A key-frame seek truncates to a multiple of the period: 518 ms with a 10 ms period gives 510
    // ms. Any other seek lands exactly where it was asked to.
    return toKeyFrame ? requested / options_.period * options_.period : requested;
  }

 private:
  SourceOptions options_;
  std::vector<NumberedStream*> streams_;
};

// Records what it presents, what arrives as a first sample while paused, what it drops as late
// and which presented samples were marked as a discontinuity.
class CountingRenderer : public CBaseVideoRenderer {
 public:
  static constexpr CLSID kCLSID = "{6A0E2D19-5C3B-4E7A-8F21-3B4C5D6E7F02}"_guid;
  // A nonzero renderTime makes each presentation sleep that long, so frames fall behind their due
  // times.
  explicit CountingRenderer(const GUID& subtype = MEDIASUBTYPE_RGB32,
                            std::chrono::milliseconds renderTime = 0ms)
      : CBaseVideoRenderer("Counting renderer", kCLSID),
        subtype_(subtype),
        renderTime_(renderTime) {}

  // Accepts video of the configured subtype only.
  HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override {
    return type.majortype == MEDIATYPE_Video && type.subtype == subtype_ ? S_OK : E_INVALIDARG;
  }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    // The sleep happens before the lock is taken, so accessors and WaitFor are not held up while a
    // slow presentation runs.
    if (renderTime_ > 0ms) std::this_thread::sleep_for(renderTime_);
    std::lock_guard lock(mutex_);
    rendered_.push_back(SampleNumber(sample));
    if (sample->IsDiscontinuity() == S_OK) discontinuities_.push_back(rendered_.back());
    // Wakes any WaitFor so its predicate is checked again.
    cv_.notify_all();
    return S_OK;
  }
  // Records the sample that is handed over while pausing, the one the renderer holds as its cue.
  void OnReceiveFirstSample(IMediaSample* sample) override {
    std::lock_guard lock(mutex_);
    firsts_.push_back(SampleNumber(sample));
    cv_.notify_all();
  }
  HRESULT ShouldDrawSampleNow(IMediaSample* sample, REFERENCE_TIME* start,
                              REFERENCE_TIME* stop) override {
    // The base decision is kept unchanged; only a failed one is recorded as a drop, and the same
    // result is returned so the base still drops the sample.
    HRESULT hr = CBaseVideoRenderer::ShouldDrawSampleNow(sample, start, stop);
    if (FAILED(hr)) {
      std::lock_guard lock(mutex_);
      dropped_.push_back(SampleNumber(sample));
      cv_.notify_all();
    }
    return hr;
  }

  std::vector<int> Rendered() {
    std::lock_guard lock(mutex_);
    return rendered_;
  }
  std::vector<int> Firsts() {
    std::lock_guard lock(mutex_);
    return firsts_;
  }
  std::vector<int> Dropped() {
    std::lock_guard lock(mutex_);
    return dropped_;
  }
  std::vector<int> Discontinuities() {
    std::lock_guard lock(mutex_);
    return discontinuities_;
  }
  // Presented and dropped samples together, in order, taken at one moment.
  std::vector<int> Handled() {
    std::lock_guard lock(mutex_);
    // Sorted, so when nothing was lost or repeated it reads first, first + 1 and so on, which
    // ExpectNothingLost checks.
    std::vector<int> all(rendered_);
    all.insert(all.end(), dropped_.begin(), dropped_.end());
    std::sort(all.begin(), all.end());
    return all;
  }
  // For failure messages: everything recorded so far.
  std::string Describe() {
    std::lock_guard lock(mutex_);
    auto list = [](const std::vector<int>& v) {
      std::string s = "[";
      for (size_t i = 0; i < v.size(); ++i) s += (i ? " " : "") + std::to_string(v[i]);
      return s + "]";
    };
    return "rendered " + list(rendered_) + " dropped " + list(dropped_) + " firsts " +
           list(firsts_) + " discontinuities " + list(discontinuities_);
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    rendered_.clear();
    firsts_.clear();
    dropped_.clear();
    discontinuities_.clear();
  }
  // Waits (generously) until `pred(rendered, firsts)` holds.
  template <class Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    // The predicate is checked under the lock at the start and after each notify; the call returns
    // false if it still fails at the timeout.
    return cv_.wait_for(lock, timeout, [&] { return pred(rendered_, firsts_); });
  }
  bool WaitRendered(size_t n, std::chrono::milliseconds timeout = 5s) {
    return WaitFor([n](auto& r, auto&) { return r.size() >= n; }, timeout);
  }

 private:
  GUID subtype_;
  std::chrono::milliseconds renderTime_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<int> rendered_;
  std::vector<int> firsts_;
  std::vector<int> dropped_;
  std::vector<int> discontinuities_;
};

class PassThrough final : public CTransformFilter {
 public:
  static constexpr CLSID kCLSID = "{6A0E2D19-5C3B-4E7A-8F21-3B4C5D6E7F03}"_guid;
  PassThrough() : CTransformFilter("Pass-through", kCLSID) {}
  HRESULT CheckInputType(const AM_MEDIA_TYPE& type) override {
    return type.majortype == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    uint8_t *src = nullptr, *dst = nullptr;
    in->GetPointer(&src);
    out->GetPointer(&dst);
    int32_t n = in->GetActualDataLength();
    // Refuses an input whose data does not fit the output buffer.
    if (n > out->GetSize()) return E_UNEXPECTED;
    std::memcpy(dst, src, static_cast<size_t>(n));
    return out->SetActualDataLength(n);
  }
};

// Counts the graph's notifications, as the UI's posted-event target would.
class CountingTarget final : public INotifyTarget {
 public:
  // The middle parameter is ignored; only the message and the last parameter are kept for checks.
  void PostGraphEvent(uint32_t message, intptr_t, intptr_t lParam) override {
    std::lock_guard lock(mutex_);
    ++posts_;
    lastMessage_ = message;
    lastParam_ = lParam;
  }
  int Posts() {
    std::lock_guard lock(mutex_);
    return posts_;
  }
  uint32_t LastMessage() {
    std::lock_guard lock(mutex_);
    return lastMessage_;
  }
  intptr_t LastParam() {
    std::lock_guard lock(mutex_);
    return lastParam_;
  }

 private:
  std::mutex mutex_;
  int posts_ = 0;
  uint32_t lastMessage_ = 0;
  intptr_t lastParam_ = 0;
};

// Drains the event queue, returning how many events had `code`.
inline int CountEvents(IMediaEventEx* events, int32_t code, int32_t msTimeout = 0) {
  int n = 0;
  int32_t c;
  intptr_t p1, p2;
  // Stops at the first GetEvent that does not return S_OK; with msTimeout 0 only events already
  // queued are counted. The parameters of every event are freed, whether it matched or not.
  while (events->GetEvent(&c, &p1, &p2, msTimeout) == S_OK) {
    if (c == code) ++n;
    events->FreeEventParams(c, p1, p2);
  }
  return n;
}

}  // namespace tessaro::dshow::test

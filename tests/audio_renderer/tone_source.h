// A seekable PCM source for the audio renderer's tests and benchmark: a sine of a given
// frequency and amplitude until `toneEnd`, silence after it, in any of the sample formats.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "platform/dshow/source.h"

namespace tessaro::audio::test {

using dshow::ALLOCATOR_PROPERTIES;
using dshow::AM_MEDIA_TYPE;
using dshow::CBaseFilter;
using dshow::CLSID;
using dshow::CSource;
using dshow::CSourceSeeking;
using dshow::CSourceStream;
using dshow::HRESULT;
using dshow::IMediaSample;
using dshow::IMemAllocator;
using dshow::IPin;
using dshow::MakePcmType;
using dshow::MEDIASUBTYPE_IEEE_FLOAT;
using dshow::MediaType;
using dshow::REFERENCE_TIME;
using dshow::S_FALSE;
using dshow::S_OK;
using dshow::VFW_S_NO_MORE_ITEMS;
using dshow::WAVEFORMATEX;
using com::literals::operator""_guid;

struct ToneOptions {
  MediaType type = MakePcmType(48000, 2, 32, true);
  double frequency = 1000;
  double amplitude = 0.5;  // of full scale
  REFERENCE_TIME toneEnd = 3600 * kUnitsPerSecond;
  REFERENCE_TIME duration = 3600 * kUnitsPerSecond;
  REFERENCE_TIME period = 20 * kUnitsPerMs;  // audio per sample
};

// Writes `v` (-1..1) as one sample of the format.
inline void StoreSample(double v, const WAVEFORMATEX& f, bool isFloat, uint8_t* out) {
  if (isFloat) {
    float x = static_cast<float>(v);
    std::memcpy(out, &x, 4);
    return;
  }
  int bits = f.wBitsPerSample;
  if (bits == 8) {
    *out = static_cast<uint8_t>(std::lround(128 + v * 127));
    return;
  }
  double scale = std::ldexp(1.0, bits - 1) - 1;
  int64_t x = std::llround(v * scale);
  for (int i = 0; i < bits / 8; ++i) out[i] = static_cast<uint8_t>(x >> (8 * i));
}

class ToneStream final : public CSourceStream {
 public:
  ToneStream(CBaseFilter* filter, const ToneOptions& options)
      : CSourceStream(filter, "Out"), options_(options) {
    format_ = *options_.type.FormatAs<WAVEFORMATEX>();
    isFloat_ = options_.type.subtype == MEDIASUBTYPE_IEEE_FLOAT;
  }

  HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override {
    return type == options_.type ? S_OK : S_FALSE;
  }
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) override {
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *type = options_.type;
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = std::max(request->cBuffers, 4);
    request->cbBuffer = std::max<int32_t>(request->cbBuffer, FramesIn(options_.period) * Frame());
    ALLOCATOR_PROPERTIES actual;
    return allocator->SetProperties(*request, &actual);
  }
  HRESULT OnThreadStartPlay() override {
    return DeliverNewSegment(segmentStart_, options_.duration, 1.0);
  }
  HRESULT FillBuffer(IMediaSample* sample) override {
    int64_t end = FramesIn(options_.duration);
    if (next_ >= end) return S_FALSE;
    int64_t count = std::min<int64_t>(FramesIn(options_.period), end - next_);
    uint8_t* data = nullptr;
    sample->GetPointer(&data);
    int64_t toneEnd = FramesIn(options_.toneEnd);
    for (int64_t i = 0; i < count; ++i) {
      int64_t n = next_ + i;
      double v = n < toneEnd
                     ? options_.amplitude * std::sin(2 * std::numbers::pi * options_.frequency * n /
                                                     format_.nSamplesPerSec)
                     : 0.0;
      for (int c = 0; c < format_.nChannels; ++c)
        StoreSample(v, format_, isFloat_, data + (i * format_.nChannels + c) * Bytes());
    }
    sample->SetActualDataLength(static_cast<int32_t>(count * Frame()));
    REFERENCE_TIME start = TimeOf(next_) - segmentStart_;
    REFERENCE_TIME stop = TimeOf(next_ + count) - segmentStart_;
    sample->SetTime(&start, &stop);
    next_ += count;
    return S_OK;
  }
  // Only while no streaming thread runs.
  void Reposition(REFERENCE_TIME position) {
    segmentStart_ = position;
    next_ = FramesIn(position);
  }

 private:
  int64_t FramesIn(REFERENCE_TIME t) const { return t * format_.nSamplesPerSec / kUnitsPerSecond; }
  REFERENCE_TIME TimeOf(int64_t frame) const {
    return frame * kUnitsPerSecond / format_.nSamplesPerSec;
  }
  int Bytes() const { return format_.wBitsPerSample / 8; }
  int Frame() const { return format_.nBlockAlign; }

  ToneOptions options_;
  WAVEFORMATEX format_;
  bool isFloat_;
  int64_t next_ = 0;
  REFERENCE_TIME segmentStart_ = 0;  // media time at stream time 0
};

class ToneSource final : public com::ComExtend<CSource, CSourceSeeking> {
 public:
  static constexpr CLSID kCLSID = "{3F1C7A52-8E44-4B0D-9A61-0C2B7D5E9F10}"_guid;
  explicit ToneSource(const ToneOptions& options = {}) : ComExtend("Tone", kCLSID) {
    auto pin = std::make_unique<ToneStream>(this, options);
    stream_ = pin.get();
    AddPin(std::move(pin));
    SetDuration(options.duration);
  }
  ~ToneSource() override { Stop(); }
  IPin* OutPin() { return stream_; }

 protected:
  HRESULT ChangeStart() override {
    REFERENCE_TIME position = SeekStart();
    stream_->Restart([&] { stream_->Reposition(position); });
    return S_OK;
  }

 private:
  ToneStream* stream_;
};

}  // namespace tessaro::audio::test

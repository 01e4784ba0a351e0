// "LAV Video decoder": decodes the splitter's video packets with libavcodec and delivers
// pictures as NV12, RGB32 or RGB24 (RGB bottom-up), in the order the settings enabled them.
//
// One input sample may yield no picture or several (frame threads delay output), so the filter
// drives delivery itself in Receive rather than through a one-to-one Transform.
#pragma once

#include <mutex>
#include <vector>

#include "filters/ffmpeg/codec_format.h"
#include "filters/ffmpeg/video_decoder.h"
#include "filters/lav_settings.h"
#include "platform/dshow/transform.h"

namespace tessaro::filters {

using namespace tessaro::dshow;

class TLavVideo final : public com::ComExtend<CTransformFilter, ILAVVideoSettings> {
 public:
  static constexpr CLSID kCLSID = CLSID_LAVVideo;
  TLavVideo();

  // CTransformFilter
  HRESULT CheckInputType(const AM_MEDIA_TYPE& type) override;
  HRESULT CheckTransform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT SetMediaType(PIN_DIRECTION dir, const AM_MEDIA_TYPE& type) override;
  HRESULT BreakConnect(PIN_DIRECTION dir) override;
  HRESULT Transform(IMediaSample*, IMediaSample*) override { return E_UNEXPECTED; }
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  HRESULT StartStreaming() override;

  // Number of packets the decoder refused (corrupt data); playback goes on past them.
  int64_t DecodeErrors() const { return decodeErrors_.load(); }

  // ILAVVideoSettings
  HRESULT SetRuntimeConfig(BOOL32) override { return S_OK; }
  BOOL32 GetFormatConfiguration(int32_t codec) override;
  HRESULT SetFormatConfiguration(int32_t codec, BOOL32 enabled) override;
  HRESULT SetNumThreads(uint32_t threads) override;
  uint32_t GetNumThreads() override;
  HRESULT SetStreamAR(uint32_t v) override { return Set(0, static_cast<int32_t>(v)); }
  uint32_t GetStreamAR() override { return static_cast<uint32_t>(Get(0)); }
  BOOL32 GetPixelFormat(int32_t pixFmt) override;
  HRESULT SetPixelFormat(int32_t pixFmt, BOOL32 enabled) override;
  HRESULT SetRGBOutputRange(uint32_t v) override { return Set(1, static_cast<int32_t>(v)); }
  uint32_t GetRGBOutputRange() override { return static_cast<uint32_t>(Get(1)); }
  HRESULT SetDeintFieldOrder(int32_t v) override { return Set(2, v); }
  int32_t GetDeintFieldOrder() override { return Get(2); }
  HRESULT SetDeintForce(BOOL32 v) override { return Set(3, v); }
  BOOL32 GetDeintForce() override { return Get(3); }
  HRESULT SetDeintAggressive(BOOL32 v) override { return Set(4, v); }
  BOOL32 GetDeintAggressive() override { return Get(4); }
  uint32_t CheckHWAccelSupport(int32_t) override { return 0; }  // software decoding here
  HRESULT SetHWAccel(int32_t v) override { return Set(5, v); }
  int32_t GetHWAccel() override { return Get(5); }
  HRESULT SetHWAccelCodec(int32_t codec, BOOL32 enabled) override;
  BOOL32 GetHWAccelCodec(int32_t codec) override;
  HRESULT SetHWAccelDeintMode(int32_t v) override { return Set(6, v); }
  int32_t GetHWAccelDeintMode() override { return Get(6); }
  HRESULT SetHWAccelDeintOutput(int32_t v) override { return Set(7, v); }
  int32_t GetHWAccelDeintOutput() override { return Get(7); }
  HRESULT SetHWAccelDeintHQ(BOOL32 v) override { return Set(8, v); }
  BOOL32 GetHWAccelDeintHQ() override { return Get(8); }
  HRESULT SetSWDeintMode(int32_t v) override { return Set(9, v); }
  int32_t GetSWDeintMode() override { return Get(9); }
  HRESULT SetSWDeintOutput(int32_t v) override { return Set(10, v); }
  int32_t GetSWDeintOutput() override { return Get(10); }
  HRESULT SetDeintTreatAsProgressive(BOOL32 v) override { return Set(11, v); }
  BOOL32 GetDeintTreatAsProgressive() override { return Get(11); }
  HRESULT SetDitherMode(int32_t v) override { return Set(12, v); }
  int32_t GetDitherMode() override { return Get(12); }
  HRESULT SetHWAccelResolutionFlags(uint32_t v) override {
    return Set(13, static_cast<int32_t>(v));
  }
  HRESULT SetDVDVideoSupport(BOOL32 v) override { return Set(14, v); }
  BOOL32 GetDVDVideoSupport() override { return Get(14); }
  HRESULT SetUseMSWMV9Decoder(BOOL32 v) override { return Set(15, v); }
  BOOL32 GetUseMSWMV9Decoder() override { return Get(15); }
  HRESULT SetTrayIcon(BOOL32 v) override { return Set(16, v); }
  BOOL32 GetTrayIcon() override { return Get(16); }

  // The output formats offered, in preference order (for tests and the player's checks).
  std::vector<int32_t> EnabledPixelFormats();

 private:
  HRESULT Set(int i, int32_t v);
  int32_t Get(int i);
  bool OpenDecoder(const AM_MEDIA_TYPE& type);
  HRESULT DeliverFrames();
  AM_MEDIA_TYPE OutputTypeFor(int32_t pixFmt) const;

  std::mutex settingsMutex_;
  int32_t values_[17] = {};
  std::vector<int32_t> pixelFormats_;  // enabled, in order
  std::vector<bool> codecs_ = std::vector<bool>(kVideoCodecCount, true);
  std::vector<bool> hwCodecs_ = std::vector<bool>(kHWCodecCount, false);
  uint32_t threads_ = 0;

  // Streaming state, under the receive lock.
  std::unique_ptr<ff::VideoDecoderCore> decoder_;
  ff::FramePtr frame_ = ff::MakeFrame();
  int width_ = 0, height_ = 0;
  AVRational sar_{1, 1};
  REFERENCE_TIME frameDuration_ = 400'000;
  REFERENCE_TIME nextStart_ = 0;
  bool discontinuity_ = true;
  std::atomic<int64_t> decodeErrors_{0};
};

}  // namespace tessaro::filters

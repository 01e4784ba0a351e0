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
#include "filters/setting_values.h"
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
  HRESULT StartStreaming() override;

  // Number of packets the decoder refused (corrupt data); playback goes on past them.
  int64_t DecodeErrors() const { return decodeErrors_.load(); }

  // ILAVVideoSettings
  HRESULT SetRuntimeConfig(BOOL32) override { return S_OK; }
  BOOL32 GetFormatConfiguration(int32_t codec) override { return codecs_.Get(codec); }
  HRESULT SetFormatConfiguration(int32_t codec, BOOL32 enabled) override {
    return codecs_.Set(codec, enabled);
  }
  HRESULT SetNumThreads(uint32_t threads) override;
  uint32_t GetNumThreads() override;
  HRESULT SetStreamAR(uint32_t v) override { return values_.Set(0, static_cast<int32_t>(v)); }
  uint32_t GetStreamAR() override { return static_cast<uint32_t>(values_.Get(0)); }
  BOOL32 GetPixelFormat(int32_t pixFmt) override;
  HRESULT SetPixelFormat(int32_t pixFmt, BOOL32 enabled) override;
  HRESULT SetRGBOutputRange(uint32_t v) override { return values_.Set(1, static_cast<int32_t>(v)); }
  uint32_t GetRGBOutputRange() override { return static_cast<uint32_t>(values_.Get(1)); }
  HRESULT SetDeintFieldOrder(int32_t v) override { return values_.Set(2, v); }
  int32_t GetDeintFieldOrder() override { return values_.Get(2); }
  HRESULT SetDeintForce(BOOL32 v) override { return values_.Set(3, v); }
  BOOL32 GetDeintForce() override { return values_.Get(3); }
  HRESULT SetDeintAggressive(BOOL32 v) override { return values_.Set(4, v); }
  BOOL32 GetDeintAggressive() override { return values_.Get(4); }
  uint32_t CheckHWAccelSupport(int32_t) override { return 0; }  // software decoding here
  HRESULT SetHWAccel(int32_t v) override { return values_.Set(5, v); }
  int32_t GetHWAccel() override { return values_.Get(5); }
  HRESULT SetHWAccelCodec(int32_t codec, BOOL32 enabled) override {
    return hwCodecs_.Set(codec, enabled);
  }
  BOOL32 GetHWAccelCodec(int32_t codec) override { return hwCodecs_.Get(codec); }
  HRESULT SetHWAccelDeintMode(int32_t v) override { return values_.Set(6, v); }
  int32_t GetHWAccelDeintMode() override { return values_.Get(6); }
  HRESULT SetHWAccelDeintOutput(int32_t v) override { return values_.Set(7, v); }
  int32_t GetHWAccelDeintOutput() override { return values_.Get(7); }
  HRESULT SetHWAccelDeintHQ(BOOL32 v) override { return values_.Set(8, v); }
  BOOL32 GetHWAccelDeintHQ() override { return values_.Get(8); }
  HRESULT SetSWDeintMode(int32_t v) override { return values_.Set(9, v); }
  int32_t GetSWDeintMode() override { return values_.Get(9); }
  HRESULT SetSWDeintOutput(int32_t v) override { return values_.Set(10, v); }
  int32_t GetSWDeintOutput() override { return values_.Get(10); }
  HRESULT SetDeintTreatAsProgressive(BOOL32 v) override { return values_.Set(11, v); }
  BOOL32 GetDeintTreatAsProgressive() override { return values_.Get(11); }
  HRESULT SetDitherMode(int32_t v) override { return values_.Set(12, v); }
  int32_t GetDitherMode() override { return values_.Get(12); }
  HRESULT SetHWAccelResolutionFlags(uint32_t v) override {
    return values_.Set(13, static_cast<int32_t>(v));
  }
  HRESULT SetDVDVideoSupport(BOOL32 v) override { return values_.Set(14, v); }
  BOOL32 GetDVDVideoSupport() override { return values_.Get(14); }
  HRESULT SetUseMSWMV9Decoder(BOOL32 v) override { return values_.Set(15, v); }
  BOOL32 GetUseMSWMV9Decoder() override { return values_.Get(15); }
  HRESULT SetTrayIcon(BOOL32 v) override { return values_.Set(16, v); }
  BOOL32 GetTrayIcon() override { return values_.Get(16); }

  // The output formats offered, in preference order (for tests and the player's checks).
  std::vector<int32_t> EnabledPixelFormats();

 private:
  void RestartDecoding();  // under the receive lock, or while stopped
  bool OpenDecoder(const AM_MEDIA_TYPE& type);
  HRESULT DeliverFrames();
  AM_MEDIA_TYPE OutputTypeFor(int32_t pixFmt) const;

  std::mutex settingsMutex_;
  SettingValues<17> values_;
  std::vector<int32_t> pixelFormats_;  // enabled, in order
  SettingSwitches<kVideoCodecCount> codecs_;
  SettingSwitches<kHWCodecCount> hwCodecs_;  // accepted; decoding is in software here
  uint32_t threads_ = 0;

  // Streaming state, under the receive lock.
  std::unique_ptr<ff::VideoDecoderCore> decoder_;
  ff::FramePtr frame_ = ff::MakeFrame();
  int width_ = 0, height_ = 0;
  AVRational sar_{1, 1};
  ff::YuvColour colour_;  // announced with NV12 output, which the renderer converts itself
  REFERENCE_TIME frameDuration_ = 400'000;
  REFERENCE_TIME nextStart_ = 0;
  bool discontinuity_ = true;
  std::atomic<int64_t> decodeErrors_{0};
};

}  // namespace tessaro::filters

// "LAV Video decoder": decodes the splitter's video packets with libavcodec and delivers
// pictures as NV12, RGB32 or RGB24 (RGB bottom-up), in the order the settings enabled them.
#pragma once

#include <mutex>
#include <vector>

#include "filters/decoder_filter.h"
#include "filters/ffmpeg/codec_format.h"
#include "filters/ffmpeg/video_decoder.h"
#include "filters/lav_settings.h"
#include "filters/setting_values.h"

namespace tessaro::filters {

// TDecoderFilter instantiated with ff::VideoDecoderCore, ILAVVideoSettings and kVideoCodecCount;
// the protected overrides are its hooks for accepting a stream, creating the decoder, opening,
// packets and delivering pictures.
class TLavVideo final
    : public TDecoderFilter<ff::VideoDecoderCore, ILAVVideoSettings, kVideoCodecCount> {
 public:
  static constexpr com::CLSID kCLSID = CLSID_LAVVideo;
  TLavVideo();

  // CTransformFilter
  HRESULT CheckTransform(const dshow::AM_MEDIA_TYPE& in, const dshow::AM_MEDIA_TYPE& out) override;
  HRESULT GetMediaType(int position, dshow::AM_MEDIA_TYPE* type) override;
  HRESULT DecideBufferSize(dshow::IMemAllocator* allocator,
                           dshow::ALLOCATOR_PROPERTIES* request) override;

  // ILAVVideoSettings
  HRESULT SetNumThreads(uint32_t threads) override;
  uint32_t GetNumThreads() override;
  // Stored as int32_t; converting back to uint32_t in GetStreamAR keeps the bits, so 0xFFFFFFFF
  // reads back unchanged. The same holds for the other uint32_t settings.
  HRESULT SetStreamAR(uint32_t v) override {
    return values_.Set(kStreamAR, static_cast<int32_t>(v));
  }
  uint32_t GetStreamAR() override { return static_cast<uint32_t>(values_.Get(kStreamAR)); }
  BOOL32 GetPixelFormat(int32_t pixFmt) override;
  HRESULT SetPixelFormat(int32_t pixFmt, BOOL32 enabled) override;
  HRESULT SetRGBOutputRange(uint32_t v) override {
    return values_.Set(kRGBOutputRange, static_cast<int32_t>(v));
  }
  uint32_t GetRGBOutputRange() override {
    return static_cast<uint32_t>(values_.Get(kRGBOutputRange));
  }
  HRESULT SetDeintFieldOrder(int32_t v) override { return values_.Set(kDeintFieldOrder, v); }
  int32_t GetDeintFieldOrder() override { return values_.Get(kDeintFieldOrder); }
  HRESULT SetDeintForce(BOOL32 v) override { return values_.Set(kDeintForce, v); }
  BOOL32 GetDeintForce() override { return values_.Get(kDeintForce); }
  HRESULT SetDeintAggressive(BOOL32 v) override { return values_.Set(kDeintAggressive, v); }
  BOOL32 GetDeintAggressive() override { return values_.Get(kDeintAggressive); }
  // Returns 0 for every codec index, whatever SetHWAccel or SetHWAccelCodec stored.
  uint32_t CheckHWAccelSupport(int32_t) override { return 0; }  // software decoding here
  HRESULT SetHWAccel(int32_t v) override { return values_.Set(kHWAccel, v); }
  int32_t GetHWAccel() override { return values_.Get(kHWAccel); }
  // Goes to hwCodecs_, not values_, so the result and any range check come from SettingSwitches.
  HRESULT SetHWAccelCodec(int32_t codec, BOOL32 enabled) override {
    return hwCodecs_.Set(codec, enabled);
  }
  BOOL32 GetHWAccelCodec(int32_t codec) override { return hwCodecs_.Get(codec); }
  HRESULT SetHWAccelDeintMode(int32_t v) override { return values_.Set(kHWAccelDeintMode, v); }
  int32_t GetHWAccelDeintMode() override { return values_.Get(kHWAccelDeintMode); }
  HRESULT SetHWAccelDeintOutput(int32_t v) override { return values_.Set(kHWAccelDeintOutput, v); }
  int32_t GetHWAccelDeintOutput() override { return values_.Get(kHWAccelDeintOutput); }
  HRESULT SetHWAccelDeintHQ(BOOL32 v) override { return values_.Set(kHWAccelDeintHQ, v); }
  BOOL32 GetHWAccelDeintHQ() override { return values_.Get(kHWAccelDeintHQ); }
  HRESULT SetSWDeintMode(int32_t v) override { return values_.Set(kSWDeintMode, v); }
  int32_t GetSWDeintMode() override { return values_.Get(kSWDeintMode); }
  HRESULT SetSWDeintOutput(int32_t v) override { return values_.Set(kSWDeintOutput, v); }
  int32_t GetSWDeintOutput() override { return values_.Get(kSWDeintOutput); }
  HRESULT SetDeintTreatAsProgressive(BOOL32 v) override {
    return values_.Set(kDeintTreatAsProgressive, v);
  }
  BOOL32 GetDeintTreatAsProgressive() override { return values_.Get(kDeintTreatAsProgressive); }
  HRESULT SetDitherMode(int32_t v) override { return values_.Set(kDitherMode, v); }
  int32_t GetDitherMode() override { return values_.Get(kDitherMode); }
  HRESULT SetHWAccelResolutionFlags(uint32_t v) override {
    return values_.Set(kHWAccelResolutionFlags, static_cast<int32_t>(v));
  }
  HRESULT SetDVDVideoSupport(BOOL32 v) override { return values_.Set(kDVDVideoSupport, v); }
  BOOL32 GetDVDVideoSupport() override { return values_.Get(kDVDVideoSupport); }
  HRESULT SetUseMSWMV9Decoder(BOOL32 v) override { return values_.Set(kUseMSWMV9Decoder, v); }
  BOOL32 GetUseMSWMV9Decoder() override { return values_.Get(kUseMSWMV9Decoder); }
  HRESULT SetTrayIcon(BOOL32 v) override { return values_.Set(kTrayIcon, v); }
  BOOL32 GetTrayIcon() override { return values_.Get(kTrayIcon); }

  // The output formats offered, in preference order (for tests and the player's checks).
  std::vector<int32_t> EnabledPixelFormats();

 protected:
  // Refuses streams without a positive width and height.
  bool AcceptsStream(const AVCodecParameters& par) const override;
  std::unique_ptr<ff::VideoDecoderCore> CreateDecoder(const AVCodecParameters& par) override;
  void OnDecoderOpened(const ff::CodecFormat& format) override;
  void OnPacket(const AVPacket& pkt, bool discontinuity) override;
  // Runs once per decoded picture, on the streaming side, using the state below.
  HRESULT DeliverFrame(AVFrame& frame) override;

 private:
  // The settings that are only stored, for the player to read back.
  enum ValueSlot : size_t {
    kStreamAR,
    kRGBOutputRange,
    kDeintFieldOrder,
    kDeintForce,
    kDeintAggressive,
    kHWAccel,
    kHWAccelDeintMode,
    kHWAccelDeintOutput,
    kHWAccelDeintHQ,
    kSWDeintMode,
    kSWDeintOutput,
    kDeintTreatAsProgressive,
    kDitherMode,
    kHWAccelResolutionFlags,
    kDVDVideoSupport,
    kUseMSWMV9Decoder,
    kTrayIcon,
    kValueSlotCount
  };

  // pixFmt must be an index that PixelOutOf maps.
  dshow::AM_MEDIA_TYPE OutputTypeFor(int32_t pixFmt) const;

  // In the shown methods it guards threads_ and pixelFormats_; values_ and hwCodecs_ are reached
  // without taking it.
  std::mutex settingsMutex_;
  SettingValues<kValueSlotCount> values_;
  // Earlier entries are offered first by GetMediaType.
  std::vector<int32_t> pixelFormats_;        // enabled, in order
  SettingSwitches<kHWCodecCount> hwCodecs_;  // accepted; decoding is in software here
  // Passed to the decoder core as given; 0 is not replaced here.
  uint32_t threads_ = 0;

  // Streaming state, under the receive lock.
  int width_ = 0, height_ = 0;
  // Square until OnDecoderOpened or a changed picture sets it.
  AVRational sar_{1, 1};
  ff::YuvColour colour_;  // announced with NV12 output, which the renderer converts itself
  // The same 40 ms fallback OnDecoderOpened uses for an unknown frame rate.
  dshow::REFERENCE_TIME frameDuration_ = 40 * kUnitsPerMs;
  // Start time given to the next picture that has no timestamp; each delivery moves it to that
  // picture's stop.
  dshow::REFERENCE_TIME nextStart_ = 0;
};

}  // namespace tessaro::filters

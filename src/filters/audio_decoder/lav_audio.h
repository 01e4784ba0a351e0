// "LAV Audio decoder": decodes the splitter's audio packets into interleaved PCM (16, 24 or
// 32-bit integers or 32-bit floats, following the codec's own sample format) with continuous
// time stamps: each buffer starts where the previous one ended, re-anchored to the packet
// times after a discontinuity or when they drift apart.
#pragma once

#include <mutex>
#include <vector>

#include "filters/decoder_filter.h"
#include "filters/ffmpeg/audio_decoder.h"
#include "filters/ffmpeg/codec_format.h"
#include "filters/lav_settings.h"
#include "filters/setting_values.h"

namespace tessaro::filters {

// WAVEFORMATEX for mono/stereo 16-bit and float, WAVEFORMATEXTENSIBLE otherwise.
dshow::AM_MEDIA_TYPE PcmMediaType(const ff::PcmFormat& fmt);

// A decoder filter over the shared TDecoderFilter base, using the audio decoder core and
// ILAVAudioSettings. It adds PCM type negotiation, a store for the settings, and continuous time
// stamps.
class TLavAudio final
    : public TDecoderFilter<ff::AudioDecoderCore, ILAVAudioSettings, kAudioCodecCount> {
 public:
  static constexpr com::CLSID kCLSID = CLSID_LAVAudio;
  TLavAudio();

  HRESULT CheckTransform(const dshow::AM_MEDIA_TYPE& in, const dshow::AM_MEDIA_TYPE& out) override;
  HRESULT GetMediaType(int position, dshow::AM_MEDIA_TYPE* type) override;
  HRESULT DecideBufferSize(dshow::IMemAllocator* allocator,
                           dshow::ALLOCATOR_PROPERTIES* request) override;

  // ILAVAudioSettings
  HRESULT GetDRC(BOOL32* enabled, int32_t* level) override;
  HRESULT SetDRC(BOOL32 enabled, int32_t level) override;
  // Bitstreaming is reported off for every codec, and a request to change it is accepted and has
  // no effect.
  BOOL32 GetBitstreamConfig(int32_t) override { return com::kComFalse; }
  HRESULT SetBitstreamConfig(int32_t, BOOL32) override { return com::S_OK; }
  // These flags only go into values_ and come back as they were set; DeliverFrame and DeliverPcm
  // never read them.
  BOOL32 GetDTSHDFraming() override { return values_.Get(kDTSHDFraming); }
  HRESULT SetDTSHDFraming(BOOL32 v) override { return values_.Set(kDTSHDFraming, v); }
  BOOL32 GetAutoAVSync() override { return values_.Get(kAutoAVSync); }
  HRESULT SetAutoAVSync(BOOL32 v) override { return values_.Set(kAutoAVSync, v); }
  BOOL32 GetOutputStandardLayout() override { return values_.Get(kOutputStandardLayout); }
  HRESULT SetOutputStandardLayout(BOOL32 v) override {
    return values_.Set(kOutputStandardLayout, v);
  }
  BOOL32 GetExpandMono() override { return values_.Get(kExpandMono); }
  HRESULT SetExpandMono(BOOL32 v) override { return values_.Set(kExpandMono, v); }
  BOOL32 GetExpand61() override { return values_.Get(kExpand61); }
  HRESULT SetExpand61(BOOL32 v) override { return values_.Set(kExpand61, v); }
  BOOL32 GetAllowRawSPDIFInput() override { return values_.Get(kAllowRawSPDIFInput); }
  HRESULT SetAllowRawSPDIFInput(BOOL32 v) override { return values_.Set(kAllowRawSPDIFInput, v); }
  // Every sample format is reported as enabled, and setting one changes nothing; the output format
  // follows the codec's own sample format.
  BOOL32 GetSampleFormat(int32_t) override { return com::kComTrue; }
  HRESULT SetSampleFormat(int32_t, BOOL32) override { return com::S_OK; }
  HRESULT GetAudioDelay(BOOL32* enabled, int32_t* delayMs) override;
  HRESULT SetAudioDelay(BOOL32 enabled, int32_t delayMs) override;
  HRESULT SetMixingEnabled(BOOL32 v) override { return values_.Set(kMixingEnabled, v); }
  BOOL32 GetMixingEnabled() override { return values_.Get(kMixingEnabled); }
  // The layout and flags are unsigned in the interface but kept in a signed slot; the two casts
  // convert each way and keep the bits.
  HRESULT SetMixingLayout(uint32_t v) override {
    return values_.Set(kMixingLayout, static_cast<int32_t>(v));
  }
  uint32_t GetMixingLayout() override { return static_cast<uint32_t>(values_.Get(kMixingLayout)); }
  HRESULT SetMixingFlags(uint32_t v) override {
    return values_.Set(kMixingFlags, static_cast<int32_t>(v));
  }
  uint32_t GetMixingFlags() override { return static_cast<uint32_t>(values_.Get(kMixingFlags)); }
  HRESULT SetMixingMode(int32_t v) override { return values_.Set(kMixingMode, v); }
  int32_t GetMixingMode() override { return values_.Get(kMixingMode); }
  HRESULT SetMixingLevels(uint32_t center, uint32_t surround, uint32_t lfe) override;
  HRESULT GetMixingLevels(uint32_t* center, uint32_t* surround, uint32_t* lfe) override;
  HRESULT SetTrayIcon(BOOL32 v) override { return values_.Set(kTrayIcon, v); }
  BOOL32 GetTrayIcon() override { return values_.Get(kTrayIcon); }

 protected:
  std::unique_ptr<ff::AudioDecoderCore> CreateDecoder(const AVCodecParameters& par) override;
  void OnDecoderOpened(const ff::CodecFormat& format) override;
  void OnPacket(const AVPacket& pkt, bool discontinuity) override;
  // A restart clears the anchor, so the next frame takes its time afresh, just as after a
  // discontinuity.
  void OnRestart() override { anchored_ = false; }
  HRESULT DeliverFrame(AVFrame& frame) override;

 private:
  // The settings that are only stored, for the player to read back.
  enum ValueSlot : size_t {
    kDTSHDFraming,
    kAutoAVSync,
    kOutputStandardLayout,
    kExpandMono,
    kExpand61,
    kAllowRawSPDIFInput,
    kMixingEnabled,
    kMixingLayout,
    kMixingFlags,
    kMixingMode,
    kTrayIcon,
    // kValueSlotCount sizes values_, so it must stay the last enumerator.
    kValueSlotCount
  };

  HRESULT DeliverPcm(const ff::PcmFormat& fmt, const uint8_t* data, size_t bytes);

  // Guards the DRC, delay and mixing-level fields below, which the settings methods in the .cpp
  // lock around.
  std::mutex settingsMutex_;
  SettingValues<kValueSlotCount> values_;
  BOOL32 drc_ = com::kComFalse;
  int32_t drcLevel_ = 100;
  BOOL32 delayOn_ = com::kComFalse;
  int32_t delayMs_ = 0;
  // The center, surround and LFE levels, in that order.
  uint32_t mixLevels_[3] = {7071, 7071, 0};

  // Streaming state, under the receive lock.
  ff::PcmFormat outFormat_;  // what the output pin carries now
  // The conversion buffer is cleared for each frame rather than reallocated, so its capacity
  // carries over from frame to frame.
  std::vector<uint8_t> pcm_;
  // The stream time at which the next delivered buffer starts; each buffer advances it by its own
  // length.
  dshow::REFERENCE_TIME nextStart_ = 0;
  // False after an open, a restart or a discontinuity, until the next delivered frame fixes
  // nextStart_.
  bool anchored_ = false;
  // The last packet time seen while unanchored; it stays AV_NOPTS_VALUE until a packet brings one.
  dshow::REFERENCE_TIME pendingPacketTime_ = AV_NOPTS_VALUE;
};

}  // namespace tessaro::filters

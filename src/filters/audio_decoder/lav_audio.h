// "LAV Audio decoder": decodes the splitter's audio packets into interleaved PCM (16, 24 or
// 32-bit integers or 32-bit floats, following the codec's own sample format) with continuous
// time stamps: each buffer starts where the previous one ended, re-anchored to the packet
// times after a discontinuity or when they drift apart.
#pragma once

#include <mutex>
#include <vector>

#include "filters/ffmpeg/audio_decoder.h"
#include "filters/ffmpeg/codec_format.h"
#include "filters/lav_settings.h"
#include "filters/setting_values.h"
#include "platform/dshow/transform.h"

namespace tessaro::filters {

using namespace tessaro::dshow;

// WAVEFORMATEX for mono/stereo 16-bit and float, WAVEFORMATEXTENSIBLE otherwise.
AM_MEDIA_TYPE PcmMediaType(const ff::PcmFormat& fmt);

class TLavAudio final : public com::ComExtend<CTransformFilter, ILAVAudioSettings> {
 public:
  static constexpr CLSID kCLSID = CLSID_LAVAudio;
  TLavAudio();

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

  int64_t DecodeErrors() const { return decodeErrors_.load(); }

  // ILAVAudioSettings
  HRESULT SetRuntimeConfig(BOOL32) override { return S_OK; }
  HRESULT GetDRC(BOOL32* enabled, int32_t* level) override;
  HRESULT SetDRC(BOOL32 enabled, int32_t level) override;
  BOOL32 GetFormatConfiguration(int32_t codec) override { return codecs_.Get(codec); }
  HRESULT SetFormatConfiguration(int32_t codec, BOOL32 enabled) override {
    return codecs_.Set(codec, enabled);
  }
  BOOL32 GetBitstreamConfig(int32_t) override { return kComFalse; }
  HRESULT SetBitstreamConfig(int32_t, BOOL32) override { return S_OK; }
  BOOL32 GetDTSHDFraming() override { return values_.Get(0); }
  HRESULT SetDTSHDFraming(BOOL32 v) override { return values_.Set(0, v); }
  BOOL32 GetAutoAVSync() override { return values_.Get(1); }
  HRESULT SetAutoAVSync(BOOL32 v) override { return values_.Set(1, v); }
  BOOL32 GetOutputStandardLayout() override { return values_.Get(2); }
  HRESULT SetOutputStandardLayout(BOOL32 v) override { return values_.Set(2, v); }
  BOOL32 GetExpandMono() override { return values_.Get(3); }
  HRESULT SetExpandMono(BOOL32 v) override { return values_.Set(3, v); }
  BOOL32 GetExpand61() override { return values_.Get(4); }
  HRESULT SetExpand61(BOOL32 v) override { return values_.Set(4, v); }
  BOOL32 GetAllowRawSPDIFInput() override { return values_.Get(5); }
  HRESULT SetAllowRawSPDIFInput(BOOL32 v) override { return values_.Set(5, v); }
  BOOL32 GetSampleFormat(int32_t) override { return kComTrue; }
  HRESULT SetSampleFormat(int32_t, BOOL32) override { return S_OK; }
  HRESULT GetAudioDelay(BOOL32* enabled, int32_t* delayMs) override;
  HRESULT SetAudioDelay(BOOL32 enabled, int32_t delayMs) override;
  HRESULT SetMixingEnabled(BOOL32 v) override { return values_.Set(6, v); }
  BOOL32 GetMixingEnabled() override { return values_.Get(6); }
  HRESULT SetMixingLayout(uint32_t v) override { return values_.Set(7, static_cast<int32_t>(v)); }
  uint32_t GetMixingLayout() override { return static_cast<uint32_t>(values_.Get(7)); }
  HRESULT SetMixingFlags(uint32_t v) override { return values_.Set(8, static_cast<int32_t>(v)); }
  uint32_t GetMixingFlags() override { return static_cast<uint32_t>(values_.Get(8)); }
  HRESULT SetMixingMode(int32_t v) override { return values_.Set(9, v); }
  int32_t GetMixingMode() override { return values_.Get(9); }
  HRESULT SetMixingLevels(uint32_t center, uint32_t surround, uint32_t lfe) override;
  HRESULT GetMixingLevels(uint32_t* center, uint32_t* surround, uint32_t* lfe) override;
  HRESULT SetTrayIcon(BOOL32 v) override { return values_.Set(10, v); }
  BOOL32 GetTrayIcon() override { return values_.Get(10); }

 private:
  void RestartDecoding();  // under the receive lock, or while stopped
  HRESULT DeliverFrames();
  HRESULT DeliverPcm(const ff::PcmFormat& fmt, const uint8_t* data, size_t bytes);

  std::mutex settingsMutex_;
  SettingValues<11> values_;
  SettingSwitches<kAudioCodecCount> codecs_;
  BOOL32 drc_ = kComFalse;
  int32_t drcLevel_ = 100;
  BOOL32 delayOn_ = kComFalse;
  int32_t delayMs_ = 0;
  uint32_t mixLevels_[3] = {7071, 7071, 0};

  // Streaming state, under the receive lock.
  std::unique_ptr<ff::AudioDecoderCore> decoder_;
  ff::FramePtr frame_ = ff::MakeFrame();
  ff::PcmFormat outFormat_;  // what the output pin carries now
  std::vector<uint8_t> pcm_;
  REFERENCE_TIME nextStart_ = 0;
  bool anchored_ = false;
  bool discontinuity_ = true;
  REFERENCE_TIME pendingPacketTime_ = AV_NOPTS_VALUE;
  std::atomic<int64_t> decodeErrors_{0};
};

}  // namespace tessaro::filters

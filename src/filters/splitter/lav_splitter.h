// "LAV source": reads a file or network address with libavformat and delivers the packets of the
// selected video, audio and subtitle stream on the pins "Video", "Audio" and "Subtitle".
//
// Threads: one demux thread reads packets into a bounded queue per pin (packet_queue.h); each
// pin delivers from its queue on its own streaming thread.
//
// Media types carry the codec parameters (filters/ffmpeg/codec_format.h). Sample times are
// stream times of the current segment; media times carry the decode time stamps.
#pragma once

#include <atomic>
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "filters/ffmpeg/demuxer.h"
#include "filters/lav_settings.h"
#include "filters/setting_values.h"
#include "filters/splitter/packet_queue.h"
#include "platform/dshow/source.h"

namespace tessaro::filters {

class TLavSplitter;

class TSplitterPin final : public dshow::CSourceStream {
 public:
  TSplitterPin(TLavSplitter* splitter, const std::string& name, ff::StreamGroup group);

  HRESULT CheckMediaType(const dshow::AM_MEDIA_TYPE& type) override;
  HRESULT GetMediaType(int position, dshow::AM_MEDIA_TYPE* type) override;
  HRESULT DecideBufferSize(dshow::IMemAllocator* allocator,
                           dshow::ALLOCATOR_PROPERTIES* request) override;
  HRESULT FillBuffer(dshow::IMediaSample* sample) override;
  HRESULT OnThreadStartPlay() override;
  void OnStopRequested() override;

  ff::StreamGroup Group() const { return group_; }
  int StreamIndex() const { return streamIndex_; }

 protected:
  HRESULT QueryExtraInterface(dshow::REFIID iid, void** ppv) override;

 private:
  friend class TLavSplitter;
  size_t Lane() const { return static_cast<size_t>(group_); }  // in the splitter's queues

  TLavSplitter* splitter_;
  ff::StreamGroup group_;
  int streamIndex_ = -1;       // -1: no stream (the "No subtitles" choice)
  dshow::AM_MEDIA_TYPE type_;  // the stream's current type
  bool typeChanged_ = false;   // attach type_ to the next sample
  bool discontinuity_ = true;
  dshow::REFERENCE_TIME lastStart_ = 0;
};

class TLavSplitter final
    : public com::ComExtend<dshow::CSource, dshow::CSourceSeeking, dshow::IFileSourceFilter,
                            dshow::IAMStreamSelect, ILAVFSettings, dshow::IAMFilterMiscFlags> {
 public:
  static constexpr com::CLSID kCLSID = CLSID_LAVSplitter;
  TLavSplitter();
  ~TLavSplitter() override;

  // IBaseFilter
  HRESULT Stop() override;
  HRESULT Pause() override;

  // IFileSourceFilter
  HRESULT Load(const std::string& fileName, const dshow::AM_MEDIA_TYPE* type) override;
  HRESULT GetCurFile(std::string* fileName, dshow::AM_MEDIA_TYPE* type) override;

  // IAMStreamSelect: every stream of the file, then "No subtitles" when it has subtitles.
  HRESULT Count(uint32_t* streams) override;
  HRESULT Info(int32_t index, dshow::AM_MEDIA_TYPE* type, uint32_t* flags, uint32_t* lcid,
               uint32_t* group, std::string* name, com::IUnknown** object,
               com::IUnknown** unk) override;
  HRESULT Enable(int32_t index, uint32_t flags) override;

  uint32_t GetMiscFlags() override { return dshow::AM_FILTER_MISC_FLAGS_IS_SOURCE; }

  // ILAVFSettings
  HRESULT SetRuntimeConfig(BOOL32 v) override;
  HRESULT GetPreferredLanguages(std::string* languages) override;
  HRESULT SetPreferredLanguages(const std::string& languages) override;
  HRESULT GetPreferredSubtitleLanguages(std::string* languages) override;
  HRESULT SetPreferredSubtitleLanguages(const std::string& languages) override;
  int32_t GetSubtitleMode() override;
  HRESULT SetSubtitleMode(int32_t mode) override;
  BOOL32 GetSubtitleMatchingLanguage() override { return flags_.Get(kSubtitleMatchingLanguage); }
  HRESULT SetSubtitleMatchingLanguage(BOOL32 v) override {
    return flags_.Set(kSubtitleMatchingLanguage, v);
  }
  BOOL32 GetPGSForcedStream() override { return flags_.Get(kPGSForcedStream); }
  HRESULT SetPGSForcedStream(BOOL32 v) override { return flags_.Set(kPGSForcedStream, v); }
  BOOL32 GetPGSOnlyForced() override { return flags_.Get(kPGSOnlyForced); }
  HRESULT SetPGSOnlyForced(BOOL32 v) override { return flags_.Set(kPGSOnlyForced, v); }
  int32_t GetVC1TimestampMode() override { return vc1Mode_; }
  HRESULT SetVC1TimestampMode(int32_t mode) override;
  HRESULT SetSubstreamsEnabled(BOOL32 v) override { return flags_.Set(kSubstreamsEnabled, v); }
  BOOL32 GetSubstreamsEnabled() override { return flags_.Get(kSubstreamsEnabled); }
  HRESULT SetVideoParsingEnabled(BOOL32 v) override { return flags_.Set(kVideoParsingEnabled, v); }
  BOOL32 GetVideoParsingEnabled() override { return flags_.Get(kVideoParsingEnabled); }
  HRESULT SetFixBrokenHDPVR(BOOL32 v) override { return flags_.Set(kFixBrokenHDPVR, v); }
  BOOL32 GetFixBrokenHDPVR() override { return flags_.Get(kFixBrokenHDPVR); }
  HRESULT SetFormatEnabled(const std::string& format, BOOL32 enabled) override;
  BOOL32 IsFormatEnabled(const std::string& format) override;
  HRESULT SetStreamSwitchRemoveAudio(BOOL32 v) override {
    return flags_.Set(kStreamSwitchRemoveAudio, v);
  }
  BOOL32 GetStreamSwitchRemoveAudio() override { return flags_.Get(kStreamSwitchRemoveAudio); }
  HRESULT GetAdvancedSubtitleConfig(std::string* config) override;
  HRESULT SetAdvancedSubtitleConfig(const std::string& config) override;
  HRESULT SetUseAudioForHearingVisuallyImpaired(BOOL32 v) override {
    return flags_.Set(kUseAudioForHearingVisuallyImpaired, v);
  }
  BOOL32 GetUseAudioForHearingVisuallyImpaired() override {
    return flags_.Get(kUseAudioForHearingVisuallyImpaired);
  }
  HRESULT SetMaxQueueMemSize(int32_t megabytes) override;
  int32_t GetMaxQueueMemSize() override;
  HRESULT SetTrayIcon(BOOL32 v) override { return flags_.Set(kTrayIcon, v); }
  BOOL32 GetTrayIcon() override { return flags_.Get(kTrayIcon); }
  HRESULT SetPreferHighQualityAudioStreams(BOOL32 v) override {
    return flags_.Set(kPreferHighQualityAudioStreams, v);
  }
  BOOL32 GetPreferHighQualityAudioStreams() override {
    return flags_.Get(kPreferHighQualityAudioStreams);
  }

  ff::Demuxer* Demux() { return demuxer_.get(); }
  TSplitterPin* PinFor(ff::StreamGroup group);

 protected:
  HRESULT ChangeStart() override;
  dshow::REFERENCE_TIME SeekTarget(dshow::REFERENCE_TIME requested, bool toKeyFrame) override;

 private:
  friend class TSplitterPin;
  void StartDemux();
  void StopDemux();
  void DemuxLoop();
  // Stops every delivering thread, empties the queues, runs `between`, and restarts them.
  void RestartAll(const std::function<void()>& between);
  void SelectInitialStreams();
  dshow::REFERENCE_TIME CurrentStreamPosition();

  // A stream switch re-reads the file from before the playing position. The pins that keep
  // their stream skip what they have queued already; the switched pin skips audio and
  // subtitles that end before the position.
  struct QueuedMark {
    int64_t pos = -1;               // file position of the last packet queued
    int64_t time = AV_NOPTS_VALUE;  // its decode (else presentation) time
  };
  // Per lane (one per stream group).
  struct SwitchSkips {
    std::array<std::optional<QueuedMark>, 3> after;       // skip packets up to this one
    std::array<dshow::REFERENCE_TIME, 3> endingBefore{};  // stream time
  };
  // On the demux thread when it starts: the skips Enable left for it, if any.
  SwitchSkips TakeSwitchSkips();
  // On the demux thread for a packet in stream time: false to skip it; else it is marked queued.
  bool Admit(SwitchSkips& skips, const TSplitterPin& pin, const AVPacket& pkt);

  // The settings that are only stored, for the player to read back.
  enum FlagSlot : size_t {
    kSubtitleMatchingLanguage,
    kPGSForcedStream,
    kPGSOnlyForced,
    kSubstreamsEnabled,
    kVideoParsingEnabled,
    kFixBrokenHDPVR,
    kStreamSwitchRemoveAudio,
    kUseAudioForHearingVisuallyImpaired,
    kTrayIcon,
    kPreferHighQualityAudioStreams,
    kFlagSlotCount
  };

  std::string file_;
  std::unique_ptr<ff::Demuxer> demuxer_;
  std::vector<TSplitterPin*> outPins_;  // Video, Audio, Subtitle (owned by CSource)

  std::mutex settingsMutex_;
  std::string languages_;
  std::string subtitleLanguages_;
  std::string advancedSubtitleConfig_;
  int32_t subtitleMode_ = LAVSubtitleMode_Default;
  int32_t vc1Mode_ = 2;
  int32_t queueMemMB_ = 256;
  SettingValues<kFlagSlotCount> flags_;

  std::thread demuxThread_;
  PacketQueues queues_;
  std::atomic<bool> readError_{false};  // reading failed: the pins end with an error
  bool needsReseek_ = false;            // the demuxer moved since the last seek
  dshow::REFERENCE_TIME segmentStart_ = 0;
  dshow::REFERENCE_TIME pausedPosition_ = 0;
  std::array<QueuedMark, 3> queued_;         // per lane; written by the demux thread
  std::optional<SwitchSkips> pendingSkips_;  // for the next demux thread
};

}  // namespace tessaro::filters

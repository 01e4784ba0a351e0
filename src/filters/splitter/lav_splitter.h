// "LAV source": reads a file or network address with libavformat and delivers the packets of the
// selected video, audio and subtitle stream on the pins "Video", "Audio" and "Subtitle".
//
// Threads: one demux thread reads packets into a bounded queue per pin; each pin delivers from
// its queue on its own streaming thread. Queues are bounded by packet count, but a queue may
// grow past its bound while another pin's queue is empty (a renderer waiting for its first
// sample must not be starved by one that is full), up to the memory limit of all queues.
//
// Media types carry the codec parameters (filters/ffmpeg/codec_format.h). Sample times are
// stream times of the current segment; media times carry the decode time stamps.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "filters/ffmpeg/demuxer.h"
#include "filters/lav_settings.h"
#include "filters/setting_values.h"
#include "platform/dshow/source.h"

namespace tessaro::filters {

using namespace tessaro::dshow;

class TLavSplitter;

class TSplitterPin final : public CSourceStream {
 public:
  TSplitterPin(TLavSplitter* splitter, const std::string& name, ff::StreamGroup group);

  HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT FillBuffer(IMediaSample* sample) override;
  HRESULT OnThreadStartPlay() override;

  ff::StreamGroup Group() const { return group_; }
  int StreamIndex() const { return streamIndex_; }

 protected:
  HRESULT QueryExtraInterface(REFIID iid, void** ppv) override;

 private:
  friend class TLavSplitter;
  // Queue operations (the demux thread pushes, the pin's thread pops).
  void Push(ff::PacketPtr pkt);
  void SetEnd();
  void Clear();
  size_t QueuedPackets();
  size_t QueuedBytes();

  TLavSplitter* splitter_;
  ff::StreamGroup group_;
  int streamIndex_ = -1;      // -1: no stream (the "No subtitles" choice)
  AM_MEDIA_TYPE type_;        // the stream's current type
  bool typeChanged_ = false;  // attach type_ to the next sample
  bool discontinuity_ = true;
  REFERENCE_TIME lastStart_ = 0;

  std::mutex qMutex_;
  std::condition_variable qCv_;
  std::deque<ff::PacketPtr> queue_;
  size_t bytes_ = 0;
  bool end_ = false;
};

class TLavSplitter final
    : public com::ComExtend<CSource, CSourceSeeking, IFileSourceFilter, IAMStreamSelect,
                            ILAVFSettings, IAMFilterMiscFlags> {
 public:
  static constexpr CLSID kCLSID = CLSID_LAVSplitter;
  TLavSplitter();
  ~TLavSplitter() override;

  // IBaseFilter
  HRESULT Stop() override;
  HRESULT Pause() override;

  // IFileSourceFilter
  HRESULT Load(const std::string& fileName, const AM_MEDIA_TYPE* type) override;
  HRESULT GetCurFile(std::string* fileName, AM_MEDIA_TYPE* type) override;

  // IAMStreamSelect: every stream of the file, then "No subtitles" when it has subtitles.
  HRESULT Count(uint32_t* streams) override;
  HRESULT Info(int32_t index, AM_MEDIA_TYPE* type, uint32_t* flags, uint32_t* lcid, uint32_t* group,
               std::string* name, IUnknown** object, IUnknown** unk) override;
  HRESULT Enable(int32_t index, uint32_t flags) override;

  uint32_t GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_SOURCE; }

  // ILAVFSettings
  HRESULT SetRuntimeConfig(BOOL32 v) override;
  HRESULT GetPreferredLanguages(std::string* languages) override;
  HRESULT SetPreferredLanguages(const std::string& languages) override;
  HRESULT GetPreferredSubtitleLanguages(std::string* languages) override;
  HRESULT SetPreferredSubtitleLanguages(const std::string& languages) override;
  int32_t GetSubtitleMode() override;
  HRESULT SetSubtitleMode(int32_t mode) override;
  BOOL32 GetSubtitleMatchingLanguage() override { return flags_.Get(0); }
  HRESULT SetSubtitleMatchingLanguage(BOOL32 v) override { return flags_.Set(0, v); }
  BOOL32 GetPGSForcedStream() override { return flags_.Get(1); }
  HRESULT SetPGSForcedStream(BOOL32 v) override { return flags_.Set(1, v); }
  BOOL32 GetPGSOnlyForced() override { return flags_.Get(2); }
  HRESULT SetPGSOnlyForced(BOOL32 v) override { return flags_.Set(2, v); }
  int32_t GetVC1TimestampMode() override { return vc1Mode_; }
  HRESULT SetVC1TimestampMode(int32_t mode) override;
  HRESULT SetSubstreamsEnabled(BOOL32 v) override { return flags_.Set(3, v); }
  BOOL32 GetSubstreamsEnabled() override { return flags_.Get(3); }
  HRESULT SetVideoParsingEnabled(BOOL32 v) override { return flags_.Set(4, v); }
  BOOL32 GetVideoParsingEnabled() override { return flags_.Get(4); }
  HRESULT SetFixBrokenHDPVR(BOOL32 v) override { return flags_.Set(5, v); }
  BOOL32 GetFixBrokenHDPVR() override { return flags_.Get(5); }
  HRESULT SetFormatEnabled(const std::string& format, BOOL32 enabled) override;
  BOOL32 IsFormatEnabled(const std::string& format) override;
  HRESULT SetStreamSwitchRemoveAudio(BOOL32 v) override { return flags_.Set(6, v); }
  BOOL32 GetStreamSwitchRemoveAudio() override { return flags_.Get(6); }
  HRESULT GetAdvancedSubtitleConfig(std::string* config) override;
  HRESULT SetAdvancedSubtitleConfig(const std::string& config) override;
  HRESULT SetUseAudioForHearingVisuallyImpaired(BOOL32 v) override { return flags_.Set(7, v); }
  BOOL32 GetUseAudioForHearingVisuallyImpaired() override { return flags_.Get(7); }
  HRESULT SetMaxQueueMemSize(int32_t megabytes) override;
  int32_t GetMaxQueueMemSize() override;
  HRESULT SetTrayIcon(BOOL32 v) override { return flags_.Set(8, v); }
  BOOL32 GetTrayIcon() override { return flags_.Get(8); }
  HRESULT SetPreferHighQualityAudioStreams(BOOL32 v) override { return flags_.Set(9, v); }
  BOOL32 GetPreferHighQualityAudioStreams() override { return flags_.Get(9); }

  ff::Demuxer* Demux() { return demuxer_.get(); }
  TSplitterPin* PinFor(ff::StreamGroup group);

 protected:
  HRESULT ChangeStart() override;
  REFERENCE_TIME SeekTarget(REFERENCE_TIME requested, bool toKeyFrame) override;

 private:
  friend class TSplitterPin;
  void StartDemux();
  void StopDemux();
  void DemuxLoop();
  bool MayRead();  // under queueMutex_
  // Stops every delivering thread, runs `between`, and restarts them.
  void RestartAll(const std::function<void()>& between);
  void SelectInitialStreams();
  REFERENCE_TIME CurrentStreamPosition();
  void WakeDemux();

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
  SettingValues<10> flags_;  // the settings that are stored only

  std::thread demuxThread_;
  std::atomic<bool> demuxStop_{false};
  std::mutex queueMutex_;  // the demux thread's wait for room
  std::condition_variable queueCv_;
  bool needsReseek_ = false;  // the demuxer moved since the last seek
  REFERENCE_TIME segmentStart_ = 0;
  REFERENCE_TIME pausedPosition_ = 0;
};

}  // namespace tessaro::filters

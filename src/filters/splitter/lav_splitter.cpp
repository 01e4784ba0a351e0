#include "filters/splitter/lav_splitter.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>

#include "filters/ffmpeg/codec_format.h"

namespace tessaro::filters {
namespace {

constexpr size_t kQueuePackets = 400;  // per pin, before the queue counts as full
constexpr auto kPollSlice = std::chrono::milliseconds(20);

const GUID& MajorFor(ff::StreamGroup g) {
  switch (g) {
    case ff::StreamGroup::Video:
      return MEDIATYPE_Video;
    case ff::StreamGroup::Audio:
      return MEDIATYPE_Audio;
    default:
      return MEDIATYPE_Subtitle;
  }
}

AM_MEDIA_TYPE TypeFor(const ff::StreamDesc& s) {
  AM_MEDIA_TYPE mt;
  mt.majortype = MajorFor(s.group);
  mt.subtype = ff::kSubtypeFFmpegStream;
  mt.bFixedSizeSamples = kComFalse;
  mt.bTemporalCompression = kComTrue;
  mt.formattype = ff::kFormatFFmpegParams;
  AVRational fr =
      s.stream->avg_frame_rate.num > 0 ? s.stream->avg_frame_rate : s.stream->r_frame_rate;
  mt.format = ff::SerializeCodecFormat(*s.stream->codecpar, s.stream->time_base, fr);
  return mt;
}

std::vector<std::string> SplitList(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, ',')) {
    item.erase(0, item.find_first_not_of(" \t"));
    item.erase(item.find_last_not_of(" \t") + 1);
    for (char& c : item) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- pin

TSplitterPin::TSplitterPin(TLavSplitter* splitter, const std::string& name, ff::StreamGroup group)
    : CSourceStream(splitter, name, name), splitter_(splitter), group_(group) {}

HRESULT TSplitterPin::CheckMediaType(const AM_MEDIA_TYPE& type) {
  return type.majortype == type_.majortype && type.subtype == type_.subtype &&
                 type.formattype == type_.formattype
             ? S_OK
             : S_FALSE;
}

HRESULT TSplitterPin::GetMediaType(int position, AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  *type = type_;
  return S_OK;
}

HRESULT TSplitterPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  // Compressed frames rarely exceed a raw 4:2:0 picture; larger packets are split.
  int32_t size = 256 << 10;
  if (auto f = ff::ParseCodecFormat(type_.pbFormat(), type_.cbFormat());
      f && group_ == ff::StreamGroup::Video)
    size = std::max<int32_t>(1 << 20, f->par->width * f->par->height * 2);
  request->cBuffers = std::max(request->cBuffers, group_ == ff::StreamGroup::Video ? 8 : 16);
  request->cbBuffer = std::max(request->cbBuffer, size);
  ALLOCATOR_PROPERTIES actual;
  HRESULT hr = allocator->SetProperties(*request, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer >= request->cbBuffer ? S_OK : E_FAIL;
}

HRESULT TSplitterPin::OnThreadStartPlay() {
  discontinuity_ = true;
  return DeliverNewSegment(splitter_->segmentStart_, splitter_->SeekStop(), splitter_->SeekRate());
}

HRESULT TSplitterPin::QueryExtraInterface(REFIID iid, void** ppv) {
  // Filters downstream ask the connected output pin for seeking.
  if (iid == IMediaSeeking::kIID) return splitter_->QueryInterface(iid, ppv);
  return E_NOINTERFACE;
}

void TSplitterPin::Push(ff::PacketPtr pkt) {
  std::lock_guard lock(qMutex_);
  bytes_ += static_cast<size_t>(pkt->size);
  queue_.push_back(std::move(pkt));
  qCv_.notify_one();
}

void TSplitterPin::SetEnd() {
  std::lock_guard lock(qMutex_);
  end_ = true;
  qCv_.notify_one();
}

void TSplitterPin::Clear() {
  std::lock_guard lock(qMutex_);
  queue_.clear();
  bytes_ = 0;
  end_ = false;
}

size_t TSplitterPin::QueuedPackets() {
  std::lock_guard lock(qMutex_);
  return queue_.size();
}

size_t TSplitterPin::QueuedBytes() {
  std::lock_guard lock(qMutex_);
  return bytes_;
}

HRESULT TSplitterPin::FillBuffer(IMediaSample* sample) {
  ff::PacketPtr pkt;
  {
    std::unique_lock lock(qMutex_);
    // Poll in slices: a stop request does not signal this variable.
    while (queue_.empty() && !end_) {
      if (StopRequested()) return S_FALSE;
      qCv_.wait_for(lock, kPollSlice);
    }
    if (queue_.empty()) return S_FALSE;  // end of stream
    pkt = std::move(queue_.front());
    queue_.pop_front();
    bytes_ -= static_cast<size_t>(pkt->size);
  }
  splitter_->WakeDemux();

  uint8_t* data = nullptr;
  sample->GetPointer(&data);
  int32_t n = std::min<int32_t>(pkt->size, sample->GetSize());
  std::memcpy(data, pkt->data, static_cast<size_t>(n));
  sample->SetActualDataLength(n);
  // Times were converted to the segment's stream time by the demux thread.
  if (pkt->pts != AV_NOPTS_VALUE) {
    REFERENCE_TIME start = pkt->pts, stop = pkt->pts + std::max<int64_t>(pkt->duration, 1);
    sample->SetTime(&start, pkt->duration > 0 ? &stop : nullptr);
    lastStart_ = start;
  } else {
    sample->SetTime(nullptr, nullptr);
  }
  if (pkt->dts != AV_NOPTS_VALUE) {
    int64_t ms = pkt->dts, me = pkt->dts + std::max<int64_t>(pkt->duration, 1);
    sample->SetMediaTime(&ms, &me);
  }
  sample->SetSyncPoint(ToComBool(pkt->flags & AV_PKT_FLAG_KEY));
  sample->SetDiscontinuity(ToComBool(discontinuity_));
  discontinuity_ = false;
  if (typeChanged_) {
    sample->SetMediaType(&type_);
    typeChanged_ = false;
  }
  return S_OK;
}

// ---------------------------------------------------------------- filter

TLavSplitter::TLavSplitter() : ComExtend("LAV source", kCLSID) {}

TLavSplitter::~TLavSplitter() {
  Stop();
  StopDemux();
}

TSplitterPin* TLavSplitter::PinFor(ff::StreamGroup group) {
  for (auto* p : outPins_)
    if (p->Group() == group) return p;
  return nullptr;
}

HRESULT TLavSplitter::Load(const std::string& fileName, const AM_MEDIA_TYPE*) {
  std::lock_guard lock(filterLock_);
  if (demuxer_) return E_UNEXPECTED;  // one file per instance
  std::string error;
  auto demuxer = ff::Demuxer::Open(fileName, &error);
  if (!demuxer) return VFW_E_UNKNOWN_FILE_TYPE;
  demuxer_ = std::move(demuxer);
  file_ = fileName;
  SetDuration(demuxer_->Duration());
  if (!demuxer_->IsSeekable())
    caps_ &=
        ~(AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanSeekForwards);
  SelectInitialStreams();

  return S_OK;
}

void TLavSplitter::SelectInitialStreams() {
  std::vector<std::string> preferred;
  int32_t subMode;
  {
    std::lock_guard lock(settingsMutex_);
    preferred = SplitList(languages_);
    subMode = subtitleMode_;
  }
  const auto& streams = demuxer_->Streams();
  auto pick = [&](ff::StreamGroup g) -> const ff::StreamDesc* {
    // The first stream in the most preferred language, else the first of the group.
    for (const auto& lang : preferred)
      for (const auto& s : streams)
        if (s.group == g && s.language == lang) return &s;
    for (const auto& s : streams)
      if (s.group == g) return &s;
    return nullptr;
  };
  static const char* kNames[] = {"Video", "Audio", "Subtitle"};
  for (auto g : {ff::StreamGroup::Video, ff::StreamGroup::Audio, ff::StreamGroup::Subtitle}) {
    const ff::StreamDesc* s = pick(g);
    if (!s) continue;
    auto pin = std::make_unique<TSplitterPin>(this, kNames[static_cast<int>(g)], g);
    pin->type_ = TypeFor(*s);
    pin->streamIndex_ =
        (g == ff::StreamGroup::Subtitle && subMode == LAVSubtitleMode_NoSubs) ? -1 : s->index;
    outPins_.push_back(pin.get());
    AddPin(std::move(pin));
  }
}

HRESULT TLavSplitter::GetCurFile(std::string* fileName, AM_MEDIA_TYPE* type) {
  if (!fileName) return E_POINTER;
  std::lock_guard lock(filterLock_);
  if (!demuxer_) return E_FAIL;
  *fileName = file_;
  if (type) *type = AM_MEDIA_TYPE{};
  return S_OK;
}

HRESULT TLavSplitter::Pause() {
  std::lock_guard lock(filterLock_);
  bool fromStop = State() == State_Stopped;
  pausedPosition_ = fromStop ? SeekStart() : CurrentStreamPosition();
  if (fromStop && demuxer_ && needsReseek_) {
    // Stopped after playing: start again from the current seek position.
    for (auto* p : outPins_) p->Clear();
    demuxer_->Seek(SeekStart());
    segmentStart_ = SeekStart();
    needsReseek_ = false;
  }
  HRESULT hr = CSource::Pause();
  if (fromStop && SUCCEEDED(hr) && demuxer_) StartDemux();
  return hr;
}

HRESULT TLavSplitter::Stop() {
  std::lock_guard lock(filterLock_);
  StopDemux();
  HRESULT hr = CSource::Stop();
  for (auto* p : outPins_) p->Clear();
  return hr;
}

void TLavSplitter::StartDemux() {
  if (demuxThread_.joinable()) return;
  demuxStop_ = false;
  demuxer_->Resume();
  needsReseek_ = true;
  demuxThread_ = std::thread([this] { DemuxLoop(); });
}

void TLavSplitter::StopDemux() {
  if (!demuxThread_.joinable()) return;
  demuxStop_ = true;
  if (demuxer_) demuxer_->Abort();
  WakeDemux();
  demuxThread_.join();
}

void TLavSplitter::WakeDemux() {
  std::lock_guard lock(queueMutex_);
  queueCv_.notify_all();
}

bool TLavSplitter::MayRead() {
  size_t total = 0;
  bool anyFull = false, anyEmpty = false;
  for (auto* p : outPins_) {
    if (!p->IsConnected() || p->StreamIndex() < 0) continue;
    size_t n = p->QueuedPackets();
    total += p->QueuedBytes();
    anyFull |= n >= kQueuePackets;
    // Subtitles are sparse: an empty subtitle queue is normal and must not force reading.
    if (p->Group() != ff::StreamGroup::Subtitle) anyEmpty |= n == 0;
  }
  size_t limit = static_cast<size_t>(std::max(GetMaxQueueMemSize(), 1)) << 20;
  // A starving pin may push the queues past the limit, within a hard cap.
  if (anyEmpty) return total < std::max<size_t>(limit * 4, 64u << 20);
  return total < limit && !anyFull;
}

void TLavSplitter::DemuxLoop() {
  std::vector<TSplitterPin*> active;
  for (auto* p : outPins_)
    if (p->IsConnected()) active.push_back(p);
  const REFERENCE_TIME base = demuxer_->StartTime() + segmentStart_;
  while (!demuxStop_) {
    {
      std::unique_lock lock(queueMutex_);
      while (!demuxStop_ && !MayRead()) queueCv_.wait_for(lock, kPollSlice);
    }
    if (demuxStop_) break;
    ff::PacketPtr pkt = ff::MakePacket();
    int err = demuxer_->ReadPacket(pkt.get());
    if (err < 0) {
      if (demuxStop_) break;
      for (auto* p : active) p->SetEnd();  // end of file, or an error we cannot read past
      break;
    }
    TSplitterPin* target = nullptr;
    for (auto* p : active)
      if (p->StreamIndex() == pkt->stream_index) target = p;
    if (!target) continue;
    AVRational tb = demuxer_->TimeBase(pkt->stream_index);
    pkt->duration = pkt->duration > 0 ? ff::ToUnits(pkt->duration, tb) : 0;
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts = ff::ToUnits(pkt->pts, tb) - base;
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts = ff::ToUnits(pkt->dts, tb) - base;
    // Audio and subtitles wholly before the segment start would only play late.
    if (target->Group() != ff::StreamGroup::Video && pkt->pts != AV_NOPTS_VALUE &&
        pkt->pts + std::max<int64_t>(pkt->duration, 1) <= 0)
      continue;
    target->Push(std::move(pkt));
  }
}

void TLavSplitter::RestartAll(const std::function<void()>& between) {
  std::vector<TSplitterPin*> pins;
  for (auto* p : outPins_)
    if (p->IsConnected()) pins.push_back(p);
  // Each pin's Restart flushes downstream and stops its thread, then runs the next level;
  // the innermost level runs with every thread stopped.
  std::function<void(size_t)> level = [&](size_t i) {
    if (i == pins.size()) {
      between();
      return;
    }
    pins[i]->Restart([&] { level(i + 1); });
  };
  level(0);
}

HRESULT TLavSplitter::ChangeStart() {
  std::lock_guard lock(filterLock_);
  if (!demuxer_) return S_OK;
  REFERENCE_TIME position = SeekStart();
  bool streaming = State() != State_Stopped;
  StopDemux();
  RestartAll([&] {
    for (auto* p : outPins_) p->Clear();
    demuxer_->Seek(position);
    segmentStart_ = position;
    needsReseek_ = false;
    if (streaming) StartDemux();
  });
  return S_OK;
}

// Runs on the graph's control thread, which serialises every seek and state change.
REFERENCE_TIME TLavSplitter::SeekTarget(REFERENCE_TIME requested, bool toKeyFrame) {
  if (!toKeyFrame || !demuxer_) return requested;
  // Ask the container where the key frame is: stop reading, seek, and let ChangeStart restart
  // delivery from there (the pins only wait meanwhile).
  StopDemux();
  return demuxer_->Seek(requested) ? demuxer_->LastSeekTime() : requested;
}

REFERENCE_TIME TLavSplitter::CurrentStreamPosition() {
  // While running the clock tells how far playback got; paused, where it was paused.
  if (State() == State_Running) {
    if (auto clock = Clock()) {
      REFERENCE_TIME now = 0;
      if (SUCCEEDED(clock->GetTime(&now)))
        return segmentStart_ + std::max<REFERENCE_TIME>(0, now - StartTime());
    }
    // Without a clock samples flow as fast as they go: the last one delivered is the position.
    REFERENCE_TIME last = 0;
    for (auto* p : outPins_)
      if (p->IsConnected() && p->Group() != ff::StreamGroup::Subtitle)
        last = std::max(last, p->lastStart_);
    return segmentStart_ + last;
  }
  return pausedPosition_;
}

// ---------------------------------------------------------------- IAMStreamSelect

HRESULT TLavSplitter::Count(uint32_t* streams) {
  if (!streams) return E_POINTER;
  std::lock_guard lock(filterLock_);
  if (!demuxer_) {
    *streams = 0;
    return VFW_E_NOT_CONNECTED;
  }
  const auto& s = demuxer_->Streams();
  bool subs =
      std::any_of(s.begin(), s.end(), [](auto& d) { return d.group == ff::StreamGroup::Subtitle; });
  *streams = static_cast<uint32_t>(s.size() + (subs ? 1 : 0));
  return S_OK;
}

HRESULT TLavSplitter::Info(int32_t index, AM_MEDIA_TYPE* type, uint32_t* flags, uint32_t* lcid,
                           uint32_t* group, std::string* name, IUnknown** object, IUnknown** unk) {
  std::lock_guard lock(filterLock_);
  uint32_t count = 0;
  if (FAILED(Count(&count))) return E_FAIL;
  if (index < 0 || static_cast<uint32_t>(index) >= count) return S_FALSE;
  if (object) *object = nullptr;
  if (unk) *unk = nullptr;
  if (lcid) *lcid = 0;
  const auto& streams = demuxer_->Streams();
  if (static_cast<size_t>(index) == streams.size()) {  // the "No subtitles" entry
    TSplitterPin* pin = PinFor(ff::StreamGroup::Subtitle);
    if (type) *type = AM_MEDIA_TYPE{};
    if (flags) *flags = pin && pin->StreamIndex() < 0 ? uint32_t{AMSTREAMSELECTINFO_ENABLED} : 0u;
    if (group) *group = 2;
    if (name) *name = "No subtitles";
    return S_OK;
  }
  const ff::StreamDesc& s = streams[static_cast<size_t>(index)];
  TSplitterPin* pin = PinFor(s.group);
  if (type) *type = TypeFor(s);
  if (flags)
    *flags = pin && pin->StreamIndex() == s.index
                 ? (AMSTREAMSELECTINFO_ENABLED | AMSTREAMSELECTINFO_EXCLUSIVE)
                 : 0;
  if (group) *group = static_cast<uint32_t>(s.group);
  if (name) *name = s.name;
  return S_OK;
}

HRESULT TLavSplitter::Enable(int32_t index, uint32_t flags) {
  std::lock_guard lock(filterLock_);
  uint32_t count = 0;
  if (FAILED(Count(&count))) return E_FAIL;
  if (index < 0 || static_cast<uint32_t>(index) >= count) return E_INVALIDARG;
  if (!(flags & AMSTREAMSELECTENABLE_ENABLE)) return E_NOTIMPL;  // a group always plays one
  const auto& streams = demuxer_->Streams();
  bool noSubs = static_cast<size_t>(index) == streams.size();
  ff::StreamGroup g =
      noSubs ? ff::StreamGroup::Subtitle : streams[static_cast<size_t>(index)].group;
  TSplitterPin* pin = PinFor(g);
  if (!pin) return E_FAIL;
  int newIndex = noSubs ? -1 : streams[static_cast<size_t>(index)].index;
  if (pin->StreamIndex() == newIndex) return S_OK;

  // Switch at the current position: stop delivery, change the pin's stream (its next sample
  // carries the new type), and read again from where playback is.
  REFERENCE_TIME position = CurrentStreamPosition();
  bool streaming = State() != State_Stopped;
  StopDemux();
  auto apply = [&] {
    pin->streamIndex_ = newIndex;
    if (!noSubs) {
      AM_MEDIA_TYPE mt = TypeFor(streams[static_cast<size_t>(index)]);
      if (!(mt == pin->type_)) {
        pin->type_ = std::move(mt);
        pin->typeChanged_ = true;
      }
    }
  };
  if (!streaming) {
    apply();
    return S_OK;
  }
  RestartAll([&] {
    apply();
    for (auto* p : outPins_) p->Clear();
    // The video restarts at its key frame before the position; audio from the position.
    demuxer_->Seek(position);
    segmentStart_ = position;
    StartDemux();
  });
  return S_OK;
}

// ---------------------------------------------------------------- ILAVFSettings

HRESULT TLavSplitter::SetRuntimeConfig(BOOL32) {
  return S_OK;
}

HRESULT TLavSplitter::GetPreferredLanguages(std::string* languages) {
  if (!languages) return E_POINTER;
  std::lock_guard lock(settingsMutex_);
  *languages = languages_;
  return S_OK;
}

HRESULT TLavSplitter::SetPreferredLanguages(const std::string& languages) {
  std::lock_guard lock(settingsMutex_);
  languages_ = languages;
  return S_OK;
}

HRESULT TLavSplitter::GetPreferredSubtitleLanguages(std::string* languages) {
  if (!languages) return E_POINTER;
  std::lock_guard lock(settingsMutex_);
  *languages = subtitleLanguages_;
  return S_OK;
}

HRESULT TLavSplitter::SetPreferredSubtitleLanguages(const std::string& languages) {
  std::lock_guard lock(settingsMutex_);
  subtitleLanguages_ = languages;
  return S_OK;
}

int32_t TLavSplitter::GetSubtitleMode() {
  std::lock_guard lock(settingsMutex_);
  return subtitleMode_;
}

HRESULT TLavSplitter::SetSubtitleMode(int32_t mode) {
  if (mode < LAVSubtitleMode_NoSubs || mode > LAVSubtitleMode_Advanced) return E_INVALIDARG;
  std::lock_guard lock(settingsMutex_);
  subtitleMode_ = mode;
  return S_OK;
}

HRESULT TLavSplitter::SetVC1TimestampMode(int32_t mode) {
  std::lock_guard lock(settingsMutex_);
  vc1Mode_ = mode;
  return S_OK;
}

HRESULT TLavSplitter::SetFormatEnabled(const std::string&, BOOL32) {
  return S_OK;
}
BOOL32 TLavSplitter::IsFormatEnabled(const std::string&) {
  return kComTrue;
}

HRESULT TLavSplitter::GetAdvancedSubtitleConfig(std::string* config) {
  if (!config) return E_POINTER;
  std::lock_guard lock(settingsMutex_);
  *config = advancedSubtitleConfig_;
  return S_OK;
}

HRESULT TLavSplitter::SetAdvancedSubtitleConfig(const std::string& config) {
  std::lock_guard lock(settingsMutex_);
  advancedSubtitleConfig_ = config;
  return S_OK;
}

HRESULT TLavSplitter::SetMaxQueueMemSize(int32_t megabytes) {
  if (megabytes < 0) return E_INVALIDARG;
  std::lock_guard lock(settingsMutex_);
  queueMemMB_ = megabytes;
  return S_OK;
}

int32_t TLavSplitter::GetMaxQueueMemSize() {
  std::lock_guard lock(settingsMutex_);
  return queueMemMB_;
}

}  // namespace tessaro::filters

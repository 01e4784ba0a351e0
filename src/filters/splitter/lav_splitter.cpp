#include "filters/splitter/lav_splitter.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "filters/ffmpeg/codec_format.h"

namespace tessaro::filters {

using namespace tessaro::dshow;

namespace {

constexpr size_t kQueuePackets = 400;  // per pin, before the queue counts as full
constexpr size_t kLanes = 3;           // one per stream group

size_t QueueBytesFor(int32_t megabytes) {
  return static_cast<size_t>(std::max(megabytes, 1)) << 20;
}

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
  // Compressed frames rarely exceed a raw 4:2:0 picture; larger packets are split. Sized in
  // 64 bits and bounded: a header may claim a picture of any size.
  constexpr int64_t kMaxPacketBuffer = 64 << 20;
  int32_t size = 256 << 10;
  if (auto f = ff::ParseCodecFormat(type_.pbFormat(), type_.cbFormat());
      f && group_ == ff::StreamGroup::Video)
    size = static_cast<int32_t>(std::clamp<int64_t>(
        int64_t{f->par->width} * f->par->height * 2, 1 << 20, kMaxPacketBuffer));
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

void TSplitterPin::OnStopRequested() {
  splitter_->queues_.StopLane(Lane());
}

HRESULT TSplitterPin::QueryExtraInterface(REFIID iid, void** ppv) {
  // Filters downstream ask the connected output pin for seeking.
  if (iid == IMediaSeeking::kIID) return splitter_->QueryInterface(iid, ppv);
  return E_NOINTERFACE;
}

HRESULT TSplitterPin::FillBuffer(IMediaSample* sample) {
  // Nothing at the end of the stream, or when the splitter stops this thread.
  ff::PacketPtr pkt = splitter_->queues_.Pop(Lane());
  if (!pkt) return splitter_->readError_ ? E_FAIL : S_FALSE;

  uint8_t* data = nullptr;
  sample->GetPointer(&data);
  int32_t n = std::min<int32_t>(pkt->size, sample->GetSize());
  std::memcpy(data, pkt->data, static_cast<size_t>(n));
  sample->SetActualDataLength(n);
  // Times were converted to the segment's stream time by the demux thread.
  if (pkt->pts != AV_NOPTS_VALUE) {
    REFERENCE_TIME start = pkt->pts,
                   stop = ff::AddTime(pkt->pts, std::max<int64_t>(pkt->duration, 1));
    sample->SetTime(&start, pkt->duration > 0 ? &stop : nullptr);
    lastStart_ = start;
  } else {
    sample->SetTime(nullptr, nullptr);
  }
  if (pkt->dts != AV_NOPTS_VALUE) {
    int64_t ms = pkt->dts, me = ff::AddTime(pkt->dts, std::max<int64_t>(pkt->duration, 1));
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

TLavSplitter::TLavSplitter() : ComExtend("LAV source", kCLSID), queues_(kLanes, kQueuePackets) {
  queues_.SetByteLimit(QueueBytesFor(queueMemMB_));
}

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
    queues_.Reset();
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
  queues_.Reset();
  return hr;
}

void TLavSplitter::StartDemux() {
  if (demuxThread_.joinable()) return;
  for (size_t lane = 0; lane < kLanes; ++lane) {
    TSplitterPin* p = PinFor(static_cast<ff::StreamGroup>(lane));
    queues_.SetLane(lane, p && p->IsConnected() && p->StreamIndex() >= 0,
                    lane == static_cast<size_t>(ff::StreamGroup::Subtitle));
  }
  queues_.StartProducer();
  readError_ = false;
  demuxer_->Resume();
  needsReseek_ = true;
  demuxThread_ = std::thread([this] { DemuxLoop(); });
}

void TLavSplitter::StopDemux() {
  if (!demuxThread_.joinable()) return;
  queues_.StopProducer();
  if (demuxer_) demuxer_->Abort();
  demuxThread_.join();
}

void TLavSplitter::DemuxLoop() {
  std::vector<TSplitterPin*> active;
  for (auto* p : outPins_)
    if (p->IsConnected()) active.push_back(p);
  const REFERENCE_TIME base = ff::AddTime(demuxer_->StartTime(), segmentStart_);
  bool delivered = false;
  SwitchSkips skips = TakeSwitchSkips();
  while (queues_.WaitForRoom()) {
    ff::PacketPtr pkt = ff::MakePacket();
    int err = demuxer_->ReadPacket(pkt.get());
    if (err < 0) {
      if (queues_.ProducerStopped()) break;
      // The end of the file, or damage we cannot read past after playing what came before it.
      // A read that fails otherwise (a network that delivers nothing or stops, a failed seek)
      // is an error the user must see, not a short film.
      if (err != AVERROR_EOF && (!delivered || err != AVERROR_INVALIDDATA)) readError_ = true;
      for (auto* p : active) queues_.SetEnd(p->Lane());
      break;
    }
    TSplitterPin* target = nullptr;
    for (auto* p : active)
      if (p->StreamIndex() == pkt->stream_index) target = p;
    if (!target) continue;
    AVRational tb = demuxer_->TimeBase(pkt->stream_index);
    pkt->duration = pkt->duration > 0 ? std::max<int64_t>(ff::ToUnits(pkt->duration, tb), 0) : 0;
    pkt->pts = ff::SubTime(ff::ToUnits(pkt->pts, tb), base);
    pkt->dts = ff::SubTime(ff::ToUnits(pkt->dts, tb), base);
    if (!Admit(skips, *target, *pkt)) continue;
    // Audio and subtitles wholly before the segment start would only play late.
    if (target->Group() != ff::StreamGroup::Video && pkt->pts != AV_NOPTS_VALUE &&
        ff::AddTime(pkt->pts, std::max<int64_t>(pkt->duration, 1)) <= 0)
      continue;
    delivered = true;
    queues_.Push(target->Lane(), std::move(pkt));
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
      queues_.Reset();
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

  // Switch at the current position without touching the time base, so that sample times stay
  // continuous with the running clock. Only the switched pin restarts; the file is read again
  // from before the position and the other pins go on with what they have not queued yet.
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
  SwitchSkips skips;
  REFERENCE_TIME readFrom = position;
  for (auto* p : outPins_) {
    if (p == pin || !p->IsConnected() || p->StreamIndex() < 0) continue;
    const QueuedMark& m = queued_[p->Lane()];
    skips.after[p->Lane()] = m;
    // A pin behind the position (nothing read ahead) needs the file from where it is; sparse
    // subtitles are not waited for.
    if (m.time != AV_NOPTS_VALUE && p->Group() != ff::StreamGroup::Subtitle)
      readFrom = std::min(readFrom, segmentStart_ + m.time);
  }
  skips.endingBefore[pin->Lane()] = position - segmentStart_;
  pin->Restart([&] {
    queues_.ResetLane(pin->Lane());
    apply();
  });
  demuxer_->Seek(std::max<REFERENCE_TIME>(0, readFrom));
  pendingSkips_ = skips;
  StartDemux();
  return S_OK;
}

// Enable stores the skips just before starting the thread, and every other start follows a
// StopDemux that joined the thread which took them: no lock is needed.
TLavSplitter::SwitchSkips TLavSplitter::TakeSwitchSkips() {
  SwitchSkips skips = pendingSkips_.value_or(SwitchSkips{});
  pendingSkips_.reset();
  // Lanes that were emptied (every start but a switch's) have nothing queued.
  for (size_t lane = 0; lane < kLanes; ++lane)
    queued_[lane] = skips.after[lane].value_or(QueuedMark{});
  return skips;
}

bool TLavSplitter::Admit(SwitchSkips& skips, const TSplitterPin& pin, const AVPacket& pkt) {
  const size_t lane = pin.Lane();
  const int64_t time = pkt.dts != AV_NOPTS_VALUE ? pkt.dts : pkt.pts;
  if (auto& after = skips.after[lane]) {
    // File order is the order packets were queued in; times only where positions are unknown.
    bool queuedAlready =
        pkt.pos >= 0 && after->pos >= 0
            ? pkt.pos <= after->pos
            : time != AV_NOPTS_VALUE && after->time != AV_NOPTS_VALUE && time <= after->time;
    if (queuedAlready) return false;
    after.reset();
  }
  if (pin.Group() != ff::StreamGroup::Video && pkt.pts != AV_NOPTS_VALUE &&
      pkt.pts + std::max<int64_t>(pkt.duration, 1) <= skips.endingBefore[lane])
    return false;
  queued_[lane] = {pkt.pos, time != AV_NOPTS_VALUE ? time : queued_[lane].time};
  return true;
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
  {
    std::lock_guard lock(settingsMutex_);
    queueMemMB_ = megabytes;
  }
  queues_.SetByteLimit(QueueBytesFor(megabytes));
  return S_OK;
}

int32_t TLavSplitter::GetMaxQueueMemSize() {
  std::lock_guard lock(settingsMutex_);
  return queueMemMB_;
}

}  // namespace tessaro::filters

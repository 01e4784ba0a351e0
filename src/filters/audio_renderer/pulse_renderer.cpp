#include "filters/audio_renderer/pulse_renderer.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "filters/audio_renderer/audio_clock.h"
#include "filters/audio_renderer/audio_timeline.h"
#include "filters/audio_renderer/pulse_format.h"
#include "filters/audio_renderer/pulse_stream.h"
#include "platform/dshow/clock.h"
#include "platform/dshow/renderer.h"

namespace tessaro::audio {
namespace {

using namespace dshow;

// How long a writer waits for the server's timing after a flush before it anchors without it.
constexpr int kTimingWaitMs = 200;
// Silence is written from a buffer of this length.
constexpr pa_usec_t kSilenceChunkUs = 50'000;
constexpr HRESULT kNoServer = VFW_E_NO_AUDIO_HARDWARE;

// The base renderer holds one sample until its time; this one queues audio with the server
// ahead of its time, so it replaces the streaming calls and prerolls by filling the server's
// buffer (Receive returns at once while paused, until the buffer is full).
//
// Locks, in the order they may be taken: the filter lock, receiveMutex_, the stream's loop lock,
// clockMutex_. The base's readiness lock is a leaf here. The loop thread runs the stream's
// callbacks with the loop lock held and takes nothing but leaf locks (readiness, events).
class PulseRenderer final
    : public com::ComExtend<CBaseRenderer, IReferenceClock, IBasicAudio, IAMFilterMiscFlags> {
 public:
  PulseRenderer()
      : ComExtend(kAudioRendererName, CLSID_AudioRenderer, kAudioInputPinName),
        clock_(CSystemClock::Now()),
        stream_(
            kConnectTimeoutMs, [this] { Fail(); },
            [this] { Completion().EndOfStream(State() == State_Running); }) {}

  HRESULT Open(const char* server) {
    bool noThread = false;
    if (stream_.Start(server ? server : "", &noThread)) return S_OK;
    return noThread ? E_OUTOFMEMORY : kNoServer;
  }

  // ------------------------------------------------------------ IBaseFilter

  HRESULT Stop() override {
    std::lock_guard filter(filterLock_);
    HRESULT hr = CBaseRenderer::Stop();
    WakeWriter();
    std::lock_guard receive(receiveMutex_);  // the streaming thread has left Receive
    eos_ = false;
    {
      PulseStream::Lock lock(stream_);
      stream_.Cork(true);
      FlushQueued();
    }
    SetReady(false);
    return hr;
  }

  HRESULT Pause() override {
    std::lock_guard filter(filterLock_);
    if (state_ == State_Stopped && InputPin()->IsConnected()) StartStreaming();
    HRESULT hr = CBaseRenderer::Pause();
    if (FAILED(hr)) return hr;
    PulseStream::Lock lock(stream_);
    stream_.Cork(true);
    return hr;
  }

  HRESULT Run(REFERENCE_TIME start) override {
    std::lock_guard filter(filterLock_);
    HRESULT hr = CBaseRenderer::Run(start);
    if (FAILED(hr)) return hr;
    PulseStream::Lock lock(stream_);
    stream_.Cork(false);
    return hr;
  }

  uint32_t GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

  // ------------------------------------------------------------ IReferenceClock

  HRESULT GetTime(REFERENCE_TIME* time) override {
    if (!time) return E_POINTER;
    REFERENCE_TIME played = 0, system = 0;
    bool flowing = false;
    {
      PulseStream::Lock lock(stream_);
      flowing = PlayedStreamTime(&played);
      system = CSystemClock::Now();
    }
    REFERENCE_TIME target = StartTime() + played;
    std::lock_guard lock(clockMutex_);
    *time = clock_.Advance(system, flowing ? &target : nullptr);
    return S_OK;
  }

  // ------------------------------------------------------------ IBasicAudio

  HRESULT put_Volume(int32_t volume) override {
    return SetLevel(&volume_, volume, kSilentLevel, 0);
  }
  HRESULT get_Volume(int32_t* volume) override { return GetLevel(volume_, volume); }
  HRESULT put_Balance(int32_t balance) override {
    return SetLevel(&balance_, balance, kSilentLevel, -kSilentLevel);
  }
  HRESULT get_Balance(int32_t* balance) override { return GetLevel(balance_, balance); }

  // ------------------------------------------------------------ connection

  HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override {
    PulseFormat format;
    return ToPulseFormat(type, &format) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT SetMediaType(const AM_MEDIA_TYPE& type) override {
    PulseFormat format;
    if (!ToPulseFormat(type, &format)) return VFW_E_TYPE_NOT_ACCEPTED;
    PulseStream::Lock lock(stream_);
    format_ = format;
    return S_OK;
  }

  HRESULT BreakConnect() override {
    PulseStream::Lock lock(stream_);
    DropStream();
    return S_OK;
  }

 protected:
  // ------------------------------------------------------------ streaming

  HRESULT Receive(IMediaSample* sample) override {
    std::lock_guard receive(receiveMutex_);
    if (eos_) return VFW_E_SAMPLE_REJECTED_EOS;
    if (lost_) return Fail();
    SetReady(true);
    return DoRenderSample(sample);
  }

  // Queues the sample with the server where its time falls on the stream (receiveMutex_ held).
  HRESULT DoRenderSample(IMediaSample* sample) override {
    uint8_t* data = nullptr;
    sample->GetPointer(&data);
    size_t length = static_cast<size_t>(std::max(0, sample->GetActualDataLength()));
    REFERENCE_TIME start = 0, stop = 0;
    bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
    bool late = timed && IsLate(stop);

    PulseStream::Lock lock(stream_);
    if (late) {
      // The audio still queued is later than this; the next sample on time starts afresh.
      resync_ = true;
      return S_OK;
    }
    if (!stream_.Plays(format_) && !OpenStream()) return Fail();
    length -= length % stream_.Format().frameBytes;
    if (resync_) FlushQueued();
    AudioTimeline::Placement place;
    if (!timeline_.Anchored()) {
      // Running, the audio is placed where the clock will be when it is heard.
      REFERENCE_TIME heardAt = 0;
      bool known = timed && HeardAt(&heardAt);
      place = timeline_.Anchor(timed ? &start : nullptr, length, known ? &heardAt : nullptr);
    } else if (timed) {
      place = timeline_.Continue(start, length);
    }
    if (place.drop) return S_OK;
    HRESULT hr = WriteSilence(place.silence);
    if (hr != S_OK) return hr;
    return Write(data + place.skip, length - place.skip);
  }

  HRESULT EndOfStream() override {
    std::lock_guard receive(receiveMutex_);
    if (eos_) return S_OK;
    eos_ = true;
    SetReady(true);
    if (lost_) return S_OK;  // the failure already ended the stream
    PulseStream::Lock lock(stream_);
    if (stream_.Ready())
      stream_.Drain();
    else
      Completion().EndOfStream(State() == State_Running);
    return S_OK;
  }

  void BeginFlush() override {
    InputPin()->CBaseInputPin::BeginFlush();
    {
      PulseStream::Lock lock(stream_);
      FlushQueued();
      stream_.Signal();
    }
    Completion().Reset();
    SetReady(false);
  }

  void EndFlush() override {
    {
      std::lock_guard receive(receiveMutex_);
      eos_ = false;
      SetReady(false);  // a sample refused during the flush may have marked it
      Completion().Resume();
    }
    InputPin()->CBaseInputPin::EndFlush();
  }

  // Paused and connected, the transition completes with the first sample or end of stream.
  bool Prerolled() override { return ready_ || lost_; }

 private:
  // Stopped to paused: make sure there is a server and a stream for the connected format. A
  // server that has gone away since is looked for again, so a restarted server plays again.
  void StartStreaming() {
    Completion().Resume();
    errorReported_ = false;
    PulseStream::Lock lock(stream_);
    lost_ = !(stream_.Reconnect() && OpenStream());
  }

  // ------------------------------------------------------------ stream (loop locked)

  // A stream for the connected format, corked unless the filter runs.
  bool OpenStream() {
    if (stream_.Ready() && stream_.Plays(format_)) return true;
    ResetTimeLine();
    if (!stream_.Open(format_, State() != State_Running,
                      ChannelVolumes(format_.map, volume_, balance_)))
      return false;
    timeline_.SetFormat(format_.sample.rate, format_.frameBytes);
    silence_.assign(pa_usec_to_bytes(kSilenceChunkUs, &format_.sample),
                    format_.sample.format == PA_SAMPLE_U8 ? 0x80 : 0);
    return true;
  }

  void DropStream() {
    ResetTimeLine();
    stream_.Close();
  }

  // Drops the queued audio; what is written next plays next.
  void FlushQueued() {
    ResetTimeLine();
    stream_.Flush();
  }

  void ResetTimeLine() {
    timeline_.Reset();
    resync_ = false;
  }

  // The stream time at which audio written now will be heard (filter running and uncorked).
  // After a flush the server's timing is stale until its next update: waits for it.
  bool HeardAt(REFERENCE_TIME* when) {
    if (State() != State_Running || stream_.Corked() || !stream_.Ready()) return false;
    REFERENCE_TIME queued = 0;
    if (!stream_.Queued(&queued, kTimingWaitMs)) return false;
    REFERENCE_TIME now = 0;
    GetTime(&now);
    *when = now - StartTime() + queued;
    return true;
  }

  // Whether the audio written so far will be heard more than the late limit after its time.
  bool Lagging() {
    if (State() != State_Running || stream_.Corked() || !timeline_.Anchored() || !stream_.Ready())
      return false;
    REFERENCE_TIME queued = 0;
    if (!stream_.Queued(&queued) || queued < 0) return false;
    REFERENCE_TIME now = 0;
    GetTime(&now);
    return timeline_.Lagging(now - StartTime(), queued);
  }

  // The stream time of the audio reaching the speaker now. False while nothing plays (corked,
  // starved, drained, lost, or the audio written since a flush not heard yet).
  bool PlayedStreamTime(REFERENCE_TIME* played) {
    if (lost_ || !stream_.Flowing()) return false;
    REFERENCE_TIME queued = 0;
    if (!stream_.Queued(&queued) || queued <= 0) return false;
    std::optional<REFERENCE_TIME> heard = timeline_.Played(queued);
    if (!heard) return false;
    *played = *heard;
    return true;
  }

  bool IsLate(REFERENCE_TIME stop) {
    if (State() != State_Running) return false;
    ComPtr<IReferenceClock> clock = Clock();
    REFERENCE_TIME now = 0;
    return clock && SUCCEEDED(clock->GetTime(&now)) &&
           AudioTimeline::TooLate(stop, now - StartTime());
  }

  // Writes whole frames, waiting while the server's buffer is full. S_FALSE when a flush or
  // Stop interrupted it.
  HRESULT Write(const uint8_t* data, size_t length) {
    while (length > 0) {
      if (Aborted()) return InputPin()->IsFlushing() ? S_FALSE : VFW_E_WRONG_STATE;
      if (lost_ || !stream_.Ready()) return Fail();
      size_t room = 0;
      if (!stream_.Writable(&room)) return Fail();
      if (room == 0) {
        // A sink that starts late holds the writer here; woken by timing updates, it gives up
        // the rest of this sample so the next one is written where the clock will be.
        if (Lagging()) {
          resync_ = true;
          return S_OK;
        }
        stream_.Wait();
        continue;
      }
      size_t n = std::min(room, length);
      if (!stream_.Write(data, n)) return Fail();
      timeline_.Wrote(n);
      data += n;
      length -= n;
    }
    return S_OK;
  }

  HRESULT WriteSilence(size_t length) {
    while (length > 0) {
      size_t n = std::min(length, silence_.size());
      HRESULT hr = Write(silence_.data(), n);
      if (hr != S_OK) return hr;
      length -= n;
    }
    return S_OK;
  }

  // ------------------------------------------------------------ volume

  HRESULT SetLevel(int32_t* field, int32_t value, int32_t low, int32_t high) {
    if (value < low || value > high) return E_INVALIDARG;
    PulseStream::Lock lock(stream_);
    *field = value;
    const pa_channel_map& map = stream_.Format().map.channels ? stream_.Format().map : format_.map;
    stream_.SetVolume(ChannelVolumes(map, volume_, balance_));
    return S_OK;
  }

  HRESULT GetLevel(const int32_t& field, int32_t* value) {
    if (!value) return E_POINTER;
    PulseStream::Lock lock(stream_);
    *value = field;
    return S_OK;
  }

  // ------------------------------------------------------------ readiness and failure

  void SetReady(bool ready) {
    ready_ = ready;
    NotifyStateChange();
  }

  void WakeWriter() {
    PulseStream::Lock lock(stream_);
    stream_.Signal();
  }

  // The server is gone (or refused the stream): the audio stream ends with an error, once per
  // start of streaming, and the clock falls back to the system's pace.
  HRESULT Fail() {
    lost_ = true;
    InputPin()->SetRunTimeError();
    if (!errorReported_.exchange(true)) {
      NotifyEvent(EC_ERRORABORT, kNoServer, 0);
      Completion().EndOfStream(State() == State_Running);
    }
    NotifyStateChange();
    return kNoServer;
  }

  std::mutex receiveMutex_;
  bool eos_ = false;  // under receiveMutex_

  // Under the loop lock.
  PulseFormat format_;  // the connected type
  AudioTimeline timeline_;
  std::vector<uint8_t> silence_;
  int32_t volume_ = 0;
  int32_t balance_ = 0;
  bool resync_ = false;  // the queued audio is late: flush before writing more

  std::atomic<bool> lost_{false};
  std::atomic<bool> errorReported_{false};
  std::atomic<bool> ready_{
      false};  // a sample or end of stream arrived since the last stop or flush

  std::mutex clockMutex_;
  AudioClock clock_;

  // Last, so that its loop thread stops before the members its callbacks use go away.
  PulseStream stream_;
};

}  // namespace

HRESULT CreateAudioRenderer(IBaseFilter** out) {
  return CreateAudioRenderer(nullptr, out);
}

HRESULT CreateAudioRenderer(const char* server, IBaseFilter** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<PulseRenderer> renderer = com::MakeCom<PulseRenderer>();
  HRESULT hr = renderer->Open(server);
  if (FAILED(hr)) return hr;
  *out = ComPtr<IBaseFilter>(renderer.Get()).Detach();
  return S_OK;
}

}  // namespace tessaro::audio

#include "filters/audio_renderer/pulse_renderer.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "filters/audio_renderer/audio_clock.h"
#include "filters/audio_renderer/pulse_format.h"
#include "platform/dshow/base_filter.h"
#include "platform/dshow/clock.h"
#include "platform/dshow/pos_passthru.h"

namespace tessaro::audio {
namespace {

using namespace dshow;

// How much audio the server holds ahead of the speaker. Receive blocks beyond it.
constexpr pa_usec_t kTargetLatencyUs = 200'000;
// A sample that should have been heard this much earlier is dropped, and audio that will be heard
// this much later than its time is flushed: after a stall, or when the sink starts the stream
// late (a null sink can hold up to two seconds it rendered while idle), the sound catches up with
// the clock instead of lagging behind the pictures. Smaller lags the clock absorbs by slewing.
constexpr REFERENCE_TIME kLateLimit = 100 * kUnitsPerMs;
// How long a writer waits for the server's timing after a flush before it anchors without it.
constexpr int kTimingWaitMs = 200;
// Time stamps that move further than this from the end of the audio already written are a gap
// (filled with silence) or an overlap (trimmed); smaller differences are rounding.
constexpr REFERENCE_TIME kJitterTolerance = 20 * kUnitsPerMs;
// A gap longer than this is a new start rather than missing audio.
constexpr REFERENCE_TIME kMaxSilenceFill = kUnitsPerSecond;
constexpr HRESULT kNoServer = VFW_E_NO_AUDIO_HARDWARE;

bool IsLeft(pa_channel_position_t p) {
  return p == PA_CHANNEL_POSITION_FRONT_LEFT || p == PA_CHANNEL_POSITION_REAR_LEFT ||
         p == PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER || p == PA_CHANNEL_POSITION_SIDE_LEFT ||
         p == PA_CHANNEL_POSITION_TOP_FRONT_LEFT || p == PA_CHANNEL_POSITION_TOP_REAR_LEFT;
}

bool IsRight(pa_channel_position_t p) {
  return p == PA_CHANNEL_POSITION_FRONT_RIGHT || p == PA_CHANNEL_POSITION_REAR_RIGHT ||
         p == PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER || p == PA_CHANNEL_POSITION_SIDE_RIGHT ||
         p == PA_CHANNEL_POSITION_TOP_FRONT_RIGHT || p == PA_CHANNEL_POSITION_TOP_REAR_RIGHT;
}

void Unref(pa_operation* op) {
  if (op) pa_operation_unref(op);
}

class PulseRenderer;

class AudioInputPin final : public CBaseInputPin {
 public:
  explicit AudioInputPin(PulseRenderer* renderer);

  HRESULT QueryInternalConnections(std::vector<IPin*>* pins) override {
    if (pins) pins->clear();
    return S_OK;
  }
  HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override;
  HRESULT SetMediaType(const AM_MEDIA_TYPE& type) override;
  HRESULT BreakConnect() override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT Run(REFERENCE_TIME start) override;

 private:
  PulseRenderer* renderer_;
};

// Locks, in the order they may be taken: the filter lock, receiveMutex_, the main loop's lock
// (loop_), clockMutex_. stateMutex_ is a leaf. The main loop thread runs the callbacks with the
// loop lock held and takes nothing but leaf locks (event reporting).
class PulseRenderer final
    : public com::ComExtend<CBaseFilter, IReferenceClock, IBasicAudio, IAMFilterMiscFlags> {
 public:
  PulseRenderer()
      : ComExtend(kAudioRendererName, CLSID_AudioRenderer),
        pin_(std::make_unique<AudioInputPin>(this)),
        seeking_(std::make_unique<CPosPassThru>(static_cast<IBaseFilter*>(this), pin_.get())),
        completion_(this, pin_.get()),
        clock_(CSystemClock::Now()) {}

  ~PulseRenderer() override {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    DropStream();
    DropContext();
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  HRESULT Open(const char* server) {
    if (server) server_ = server;
    loop_ = pa_threaded_mainloop_new();
    if (!loop_ || pa_threaded_mainloop_start(loop_) < 0) return E_OUTOFMEMORY;
    LoopLock lock(loop_);
    return ConnectContext() ? S_OK : kNoServer;
  }

  // ------------------------------------------------------------ IBaseFilter

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int index) override { return index == 0 ? pin_.get() : nullptr; }

  HRESULT Stop() override {
    std::lock_guard filter(filterLock_);
    HRESULT hr = CBaseFilter::Stop();
    WakeWriter();
    std::lock_guard receive(receiveMutex_);  // the streaming thread has left Receive
    eos_ = false;
    {
      LoopLock lock(loop_);
      Cork(true);
      FlushQueued();
    }
    SetReady(false);
    return hr;
  }

  HRESULT Pause() override {
    std::lock_guard filter(filterLock_);
    HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr)) return hr;
    {
      LoopLock lock(loop_);
      Cork(true);
    }
    NotifyState();
    return hr;
  }

  HRESULT Run(REFERENCE_TIME start) override {
    std::lock_guard filter(filterLock_);
    HRESULT hr = CBaseFilter::Run(start);
    if (FAILED(hr)) return hr;
    LoopLock lock(loop_);
    Cork(false);
    return hr;
  }

  // Paused and connected, the transition completes with the first sample or end of stream.
  HRESULT GetState(uint32_t msTimeout, FILTER_STATE* state) override {
    if (!state) return E_POINTER;
    *state = state_;
    std::unique_lock lock(stateMutex_);
    auto ready = [this] { return Ready(); };
    if (msTimeout == INFINITE)
      stateCv_.wait(lock, ready);
    else
      stateCv_.wait_for(lock, std::chrono::milliseconds(msTimeout), ready);
    return Ready() ? S_OK : VFW_S_STATE_INTERMEDIATE;
  }

  uint32_t GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

  // ------------------------------------------------------------ IReferenceClock

  HRESULT GetTime(REFERENCE_TIME* time) override {
    if (!time) return E_POINTER;
    REFERENCE_TIME played = 0, system = 0;
    bool flowing = false;
    {
      LoopLock lock(loop_);
      flowing = PlayedStreamTime(&played);
      system = CSystemClock::Now();
    }
    REFERENCE_TIME target = StartTime() + played;
    std::lock_guard lock(clockMutex_);
    *time = clock_.Advance(system, flowing ? &target : nullptr);
    return S_OK;
  }

  // ------------------------------------------------------------ IBasicAudio

  HRESULT put_Volume(int32_t volume) override { return SetLevel(&volume_, volume, -10000, 0); }
  HRESULT get_Volume(int32_t* volume) override { return GetLevel(volume_, volume); }
  HRESULT put_Balance(int32_t balance) override {
    return SetLevel(&balance_, balance, -10000, 10000);
  }
  HRESULT get_Balance(int32_t* balance) override { return GetLevel(balance_, balance); }

  // ------------------------------------------------------------ pin calls

  HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) {
    PulseFormat format;
    return ToPulseFormat(type, &format) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT SetMediaType(const AM_MEDIA_TYPE& type) {
    PulseFormat format;
    if (!ToPulseFormat(type, &format)) return VFW_E_TYPE_NOT_ACCEPTED;
    LoopLock lock(loop_);
    format_ = format;
    return S_OK;
  }

  void BreakConnect() {
    LoopLock lock(loop_);
    DropStream();
  }

  // Stopped to paused: make sure there is a server and a stream for the connected format. A
  // server that has gone away since is looked for again, so a restarted server plays again.
  void Active() {
    errorReported_ = false;
    LoopLock lock(loop_);
    bool ok = (ContextReady() || (DropContext(), ConnectContext())) && OpenStream();
    lost_ = !ok;
  }

  void RunPin() { completion_.Run(); }

  HRESULT Receive(IMediaSample* sample) {
    std::lock_guard receive(receiveMutex_);
    if (eos_) return VFW_E_SAMPLE_REJECTED_EOS;
    if (lost_) return Fail();
    uint8_t* data = nullptr;
    sample->GetPointer(&data);
    size_t length = static_cast<size_t>(std::max(0, sample->GetActualDataLength()));
    REFERENCE_TIME start = 0, stop = 0;
    bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
    SetReady(true);
    bool late = timed && IsLate(stop);

    LoopLock lock(loop_);
    if (late) {
      // The audio still queued is later than this; the next sample on time starts afresh.
      resync_ = true;
      return S_OK;
    }
    if (!SameFormat(format_, streamFormat_) && !OpenStream()) return Fail();
    const uint32_t frame = streamFormat_.frameBytes;
    length -= length % frame;
    if (resync_) {
      resync_ = false;
      FlushQueued();
    }
    if (!anchored_) {
      REFERENCE_TIME heardAt = 0;
      if (!timed || !HeardAt(&heardAt)) {
        anchored_ = true;
        anchorTime_ = timed ? start : 0;
        bytesSinceAnchor_ = 0;
        return Write(data, length);
      }
      // Running: place the audio where the clock will be when it is heard.
      REFERENCE_TIME gap = start - heardAt;
      size_t skip = gap < 0 ? TimeToBytes(-gap) : 0;
      if (skip >= length) return S_OK;
      data += skip;
      length -= skip;
      anchored_ = true;
      bytesSinceAnchor_ = 0;
      anchorTime_ = start + BytesToTime(skip);
      if (gap > kJitterTolerance && gap <= kMaxSilenceFill) {
        size_t fill = TimeToBytes(gap);
        anchorTime_ -= BytesToTime(fill);
        HRESULT hr = WriteSilence(fill);
        if (hr != S_OK) return hr;
      }
    } else if (timed) {
      REFERENCE_TIME gap = start - WrittenEnd();
      if (gap > kMaxSilenceFill) {
        anchorTime_ += gap;  // a jump: keep the time line, without an hour of silence
      } else if (gap > kJitterTolerance) {
        HRESULT hr = WriteSilence(TimeToBytes(gap));
        if (hr != S_OK) return hr;
      } else if (gap < -kJitterTolerance) {
        size_t overlap = TimeToBytes(-gap);
        if (overlap >= length) return S_OK;
        data += overlap;
        length -= overlap;
      }
    }
    return Write(data, length);
  }

  HRESULT EndOfStream() {
    std::lock_guard receive(receiveMutex_);
    if (eos_) return S_OK;
    eos_ = true;
    SetReady(true);
    if (lost_) return S_OK;  // the failure already ended the stream
    LoopLock lock(loop_);
    if (!StreamReady()) {
      completion_.EndOfStream(State() == State_Running);
      return S_OK;
    }
    Unref(drain_);
    drain_ = pa_stream_drain(stream_, &PulseRenderer::OnDrained, this);
    return S_OK;
  }

  void BeginFlush() {
    {
      LoopLock lock(loop_);
      FlushQueued();
      pa_threaded_mainloop_signal(loop_, 0);
    }
    completion_.Reset();
    SetReady(false);
  }

  void EndFlush() {
    std::lock_guard receive(receiveMutex_);
    eos_ = false;
    SetReady(false);  // a sample refused during the flush may have marked it
    completion_.Resume();
  }

  void Inactive() { completion_.Reset(); }
  void ResumeCompletion() { completion_.Resume(); }

 protected:
  HRESULT QueryExtraInterface(REFIID iid, void** ppv) override {
    if (iid == IMediaSeeking::kIID) {
      *ppv = static_cast<IMediaSeeking*>(seeking_.get());
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }

 private:
  class LoopLock {
   public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
      pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  static bool SameFormat(const PulseFormat& a, const PulseFormat& b) {
    return pa_sample_spec_equal(&a.sample, &b.sample) && pa_channel_map_equal(&a.map, &b.map);
  }

  // ------------------------------------------------------------ server connection (loop locked)

  // Waits on the loop until `done` holds or `timeoutMs` passed; false on time-out.
  template <class Done>
  bool WaitUntil(Done done, int timeoutMs) {
    struct Timer {
      pa_threaded_mainloop* loop;
      bool fired = false;
    } timer{loop_};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    pa_time_event* event = pa_context_rttime_new(
        context_, pa_rtclock_now() + static_cast<pa_usec_t>(timeoutMs) * 1000,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
          auto* t = static_cast<Timer*>(userdata);
          t->fired = true;
          pa_threaded_mainloop_signal(t->loop, 0);
        },
        &timer);
    while (!done() && !timer.fired) pa_threaded_mainloop_wait(loop_);
    api->time_free(event);
    return done();
  }

  bool ConnectContext() {
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Tessaro");
    if (!context_) return false;
    pa_context_set_state_callback(context_, &PulseRenderer::OnContextState, this);
    if (pa_context_connect(context_, server_.empty() ? nullptr : server_.c_str(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      DropContext();
      return false;
    }
    auto settled = [this] {
      pa_context_state_t s = pa_context_get_state(context_);
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    };
    if (!WaitUntil(settled, kConnectTimeoutMs) || !ContextReady()) {
      DropContext();
      return false;
    }
    return true;
  }

  void DropContext() {
    DropStream();
    if (!context_) return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }

  bool ContextReady() { return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY; }
  bool StreamReady() { return stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY; }

  // A stream for the connected format, corked unless the filter runs.
  bool OpenStream() {
    if (StreamReady() && SameFormat(format_, streamFormat_)) return true;
    DropStream();
    if (!ContextReady() || format_.frameBytes == 0) return false;
    stream_ = pa_stream_new(context_, "Playback", &format_.sample, &format_.map);
    if (!stream_) return false;
    streamFormat_ = format_;
    pa_stream_set_state_callback(stream_, &PulseRenderer::OnStreamState, this);
    pa_stream_set_write_callback(stream_, &PulseRenderer::OnWritable, this);
    pa_stream_set_underflow_callback(stream_, &PulseRenderer::OnUnderflow, this);
    pa_stream_set_started_callback(stream_, &PulseRenderer::OnStarted, this);
    pa_stream_set_latency_update_callback(stream_, &PulseRenderer::OnTiming, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kTargetLatencyUs, &format_.sample));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    corked_ = State() != State_Running;
    auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY |
        (corked_ ? PA_STREAM_START_CORKED : 0));
    pa_cvolume volume = Volume();
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, &volume, nullptr) < 0) {
      DropStream();
      return false;
    }
    auto settled = [this] {
      pa_stream_state_t s = pa_stream_get_state(stream_);
      return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
    };
    if (!WaitUntil(settled, kConnectTimeoutMs) || !StreamReady()) {
      DropStream();
      return false;
    }
    silence_.assign(pa_usec_to_bytes(50'000, &format_.sample),
                    format_.sample.format == PA_SAMPLE_U8 ? 0x80 : 0);
    return true;
  }

  void DropStream() {
    ResetTimeLine();
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
    pa_stream_set_started_callback(stream_, nullptr, nullptr);
    pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    streamFormat_ = {};
  }

  // ------------------------------------------------------------ stream control (loop locked)

  void Cork(bool cork) {
    corked_ = cork;
    if (StreamReady()) Unref(pa_stream_cork(stream_, cork ? 1 : 0, nullptr, nullptr));
  }

  // Drops the queued audio; what is written next plays next.
  void FlushQueued() {
    ResetTimeLine();
    if (StreamReady()) Unref(pa_stream_flush(stream_, nullptr, nullptr));
  }

  // The stream time at which audio written now will be heard (loop locked, filter running and
  // uncorked). After a flush the server's timing is stale until its next update: waits for it.
  bool HeardAt(REFERENCE_TIME* when) {
    if (State() != State_Running || corked_ || !StreamReady()) return false;
    pa_usec_t latency = 0;
    int negative = 0;
    auto known = [&] { return pa_stream_get_latency(stream_, &latency, &negative) >= 0; };
    if (!known() && !WaitUntil(known, kTimingWaitMs)) return false;
    REFERENCE_TIME now = 0;
    GetTime(&now);
    REFERENCE_TIME queued = static_cast<REFERENCE_TIME>(latency) * 10;
    *when = now - StartTime() + (negative ? -queued : queued);
    return true;
  }

  // Whether the audio written so far will be heard more than kLateLimit after its time.
  bool Lagging() {
    if (State() != State_Running || corked_ || !anchored_ || !StreamReady()) return false;
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_, &latency, &negative) < 0 || negative) return false;
    REFERENCE_TIME now = 0;
    GetTime(&now);
    REFERENCE_TIME heard = WrittenEnd() - static_cast<REFERENCE_TIME>(latency) * 10;
    return now - StartTime() - heard > kLateLimit;
  }

  void ResetTimeLine() {
    if (drain_) {
      pa_operation_cancel(drain_);
      Unref(std::exchange(drain_, nullptr));
    }
    anchored_ = false;
    starved_ = false;
    resync_ = false;
  }

  bool Aborted() { return State() == State_Stopped || pin_->IsFlushing(); }

  // Writes whole frames, waiting while the server's buffer is full. S_FALSE when a flush or
  // Stop interrupted it.
  HRESULT Write(const uint8_t* data, size_t length) {
    while (length > 0) {
      if (Aborted()) return pin_->IsFlushing() ? S_FALSE : VFW_E_WRONG_STATE;
      if (lost_ || !StreamReady()) return Fail();
      size_t room = pa_stream_writable_size(stream_);
      if (room == static_cast<size_t>(-1)) return Fail();
      room -= room % streamFormat_.frameBytes;
      if (room == 0) {
        // A sink that starts late holds the writer here; woken by timing updates, it gives up
        // the rest of this sample so the next one is written where the clock will be.
        if (Lagging()) {
          resync_ = true;
          return S_OK;
        }
        pa_threaded_mainloop_wait(loop_);
        continue;
      }
      size_t n = std::min(room, length);
      if (pa_stream_write(stream_, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return Fail();
      bytesSinceAnchor_ += n;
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

  REFERENCE_TIME BytesToTime(size_t bytes) {
    auto frames = static_cast<int64_t>(bytes / streamFormat_.frameBytes);
    return frames * kUnitsPerSecond / streamFormat_.sample.rate;
  }

  size_t TimeToBytes(REFERENCE_TIME t) {
    auto frames = static_cast<size_t>(t * streamFormat_.sample.rate / kUnitsPerSecond);
    return frames * streamFormat_.frameBytes;
  }

  // Stream time at the end of the audio written since the time line was anchored.
  REFERENCE_TIME WrittenEnd() {
    auto frames = static_cast<int64_t>(bytesSinceAnchor_ / streamFormat_.frameBytes);
    return anchorTime_ + frames * kUnitsPerSecond / streamFormat_.sample.rate;
  }

  // The stream time of the audio reaching the speaker now: the end of what was written less
  // what the server still holds. False while nothing plays (corked, starved, drained, lost,
  // or the audio written since a flush not heard yet).
  bool PlayedStreamTime(REFERENCE_TIME* played) {
    if (lost_ || corked_ || starved_ || !anchored_ || !StreamReady()) return false;
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_, &latency, &negative) < 0 || negative || latency == 0)
      return false;
    *played = WrittenEnd() - static_cast<REFERENCE_TIME>(latency) * 10;
    return *played >= anchorTime_;
  }

  bool IsLate(REFERENCE_TIME stop) {
    if (State() != State_Running) return false;
    ComPtr<IReferenceClock> clock = Clock();
    REFERENCE_TIME now = 0;
    return clock && SUCCEEDED(clock->GetTime(&now)) && StartTime() + stop < now - kLateLimit;
  }

  // ------------------------------------------------------------ volume

  HRESULT SetLevel(int32_t* field, int32_t value, int32_t low, int32_t high) {
    if (value < low || value > high) return E_INVALIDARG;
    LoopLock lock(loop_);
    *field = value;
    ApplyVolume();
    return S_OK;
  }

  HRESULT GetLevel(const int32_t& field, int32_t* value) {
    if (!value) return E_POINTER;
    LoopLock lock(loop_);
    *value = field;
    return S_OK;
  }

  // Per channel (loop locked): the volume, less the balance on the side it turns away from.
  pa_cvolume Volume() {
    pa_cvolume v;
    const pa_channel_map& map = streamFormat_.map.channels ? streamFormat_.map : format_.map;
    v.channels = std::max<uint8_t>(map.channels, 1);
    for (uint8_t i = 0; i < v.channels; ++i) {
      int32_t level = volume_;
      if (i < map.channels && IsLeft(map.map[i]) && balance_ > 0) level -= balance_;
      if (i < map.channels && IsRight(map.map[i]) && balance_ < 0) level += balance_;
      v.values[i] = level <= -10000 ? PA_VOLUME_MUTED
                                    : pa_sw_volume_from_dB(static_cast<double>(level) / 100);
    }
    return v;
  }

  void ApplyVolume() {
    if (!StreamReady() || !ContextReady()) return;
    pa_cvolume v = Volume();
    Unref(pa_context_set_sink_input_volume(context_, pa_stream_get_index(stream_), &v, nullptr,
                                           nullptr));
  }

  // ------------------------------------------------------------ readiness and failure

  bool Ready() { return state_ != State_Paused || !pin_->IsConnected() || ready_ || lost_; }

  void SetReady(bool ready) {
    std::lock_guard lock(stateMutex_);
    ready_ = ready;
    stateCv_.notify_all();
  }

  void NotifyState() {
    std::lock_guard lock(stateMutex_);
    stateCv_.notify_all();
  }

  void WakeWriter() {
    LoopLock lock(loop_);
    pa_threaded_mainloop_signal(loop_, 0);
  }

  // The server is gone (or refused the stream): the audio stream ends with an error, once per
  // start of streaming, and the clock falls back to the system's pace.
  HRESULT Fail() {
    lost_ = true;
    pin_->SetRunTimeError();
    if (!errorReported_.exchange(true)) {
      NotifyEvent(EC_ERRORABORT, kNoServer, 0);
      completion_.EndOfStream(State() == State_Running);
    }
    NotifyState();
    return kNoServer;
  }

  // ------------------------------------------------------------ main loop callbacks

  static void OnContextState(pa_context* c, void* userdata) {
    auto* self = static_cast<PulseRenderer*>(userdata);
    pa_threaded_mainloop_signal(self->loop_, 0);
    pa_context_state_t s = pa_context_get_state(c);
    if (!PA_CONTEXT_IS_GOOD(s) && self->stream_) self->Fail();
  }

  static void OnStreamState(pa_stream* s, void* userdata) {
    auto* self = static_cast<PulseRenderer*>(userdata);
    pa_threaded_mainloop_signal(self->loop_, 0);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) self->Fail();
  }

  static void OnWritable(pa_stream*, size_t, void* userdata) {
    pa_threaded_mainloop_signal(static_cast<PulseRenderer*>(userdata)->loop_, 0);
  }

  static void OnTiming(pa_stream*, void* userdata) {
    pa_threaded_mainloop_signal(static_cast<PulseRenderer*>(userdata)->loop_, 0);
  }

  static void OnUnderflow(pa_stream*, void* userdata) {
    static_cast<PulseRenderer*>(userdata)->starved_ = true;
  }

  static void OnStarted(pa_stream*, void* userdata) {
    static_cast<PulseRenderer*>(userdata)->starved_ = false;
  }

  static void OnDrained(pa_stream*, int success, void* userdata) {
    auto* self = static_cast<PulseRenderer*>(userdata);
    Unref(std::exchange(self->drain_, nullptr));
    if (success) self->completion_.EndOfStream(self->State() == State_Running);
  }

  std::unique_ptr<AudioInputPin> pin_;
  std::unique_ptr<CPosPassThru> seeking_;
  StreamCompletion completion_;
  std::string server_;

  std::mutex receiveMutex_;
  bool eos_ = false;  // under receiveMutex_

  // Under the loop lock.
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  pa_operation* drain_ = nullptr;
  PulseFormat format_;        // the connected type
  PulseFormat streamFormat_;  // what stream_ plays
  std::vector<uint8_t> silence_;
  int32_t volume_ = 0;
  int32_t balance_ = 0;
  bool corked_ = true;
  bool starved_ = false;
  bool resync_ = false;            // the queued audio is late: flush before writing more
  bool anchored_ = false;          // anchorTime_ and bytesSinceAnchor_ are valid
  REFERENCE_TIME anchorTime_ = 0;  // stream time of the first byte written since a flush
  uint64_t bytesSinceAnchor_ = 0;

  std::atomic<bool> lost_{false};
  std::atomic<bool> errorReported_{false};

  std::mutex stateMutex_;
  std::condition_variable stateCv_;
  bool ready_ = false;  // a sample or end of stream arrived since the last stop or flush

  std::mutex clockMutex_;
  AudioClock clock_;
};

// ---------------------------------------------------------------- AudioInputPin

AudioInputPin::AudioInputPin(PulseRenderer* renderer)
    : CBaseInputPin(renderer, kAudioInputPinName), renderer_(renderer) {}

HRESULT AudioInputPin::CheckMediaType(const AM_MEDIA_TYPE& type) {
  return renderer_->CheckMediaType(type);
}

HRESULT AudioInputPin::SetMediaType(const AM_MEDIA_TYPE& type) {
  HRESULT hr = renderer_->SetMediaType(type);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::SetMediaType(type);
}

HRESULT AudioInputPin::BreakConnect() {
  renderer_->BreakConnect();
  return CBaseInputPin::BreakConnect();
}

HRESULT AudioInputPin::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  return renderer_->Receive(sample);
}

HRESULT AudioInputPin::EndOfStream() {
  HRESULT hr = CBaseInputPin::EndOfStream();
  if (hr != S_OK) return hr;
  return renderer_->EndOfStream();
}

HRESULT AudioInputPin::BeginFlush() {
  CBaseInputPin::BeginFlush();
  renderer_->BeginFlush();
  return S_OK;
}

HRESULT AudioInputPin::EndFlush() {
  renderer_->EndFlush();
  return CBaseInputPin::EndFlush();
}

HRESULT AudioInputPin::Active() {
  renderer_->ResumeCompletion();
  renderer_->Active();
  return CBaseInputPin::Active();
}

HRESULT AudioInputPin::Inactive() {
  renderer_->Inactive();
  return CBaseInputPin::Inactive();
}

HRESULT AudioInputPin::Run(REFERENCE_TIME) {
  renderer_->RunPin();
  return S_OK;
}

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

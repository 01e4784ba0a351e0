/*
 * Runs a PulseAudio playback stream on a threaded main loop. Start launches the loop thread and
 * connects a context, and Open creates and connects a stream on it. The other calls cork, flush,
 * drain, write, or read the server's latency. Blocking steps hold the loop lock and wait on the
 * loop's condition; the state, write and latency callbacks wake them through Signal, and a timer
 * from WaitUntil bounds the wait. Callbacks run on the loop thread; they report failure through
 * onLost_ and a finished drain through onDrained_.
 */
#include "filters/audio_renderer/pulse_stream.h"

#include <pulse/rtclock.h>

#include <utility>

namespace tessaro::audio {
namespace {

// How much audio the server holds ahead of the speaker. Writers wait beyond it.
constexpr pa_usec_t kTargetLatencyUs = 200'000;
// Converts microseconds to the 100-ns units Queued returns: 150,000 µs of latency becomes
// 1,500,000 units.
constexpr dshow::REFERENCE_TIME kUnitsPerUs = kUnitsPerSecond / 1'000'000;

// Releases operations whose completion nobody waits for; a null one from a failed call is skipped.
void Unref(pa_operation* op) {
  if (op) pa_operation_unref(op);
}

bool SameFormat(const PulseFormat& a, const PulseFormat& b) {
  return pa_sample_spec_equal(&a.sample, &b.sample) && pa_channel_map_equal(&a.map, &b.map);
}

}  // namespace

PulseStream::PulseStream(int connectTimeoutMs, std::function<void()> onLost,
                         std::function<void()> onDrained)
    : connectTimeoutMs_(connectTimeoutMs),
      onLost_(std::move(onLost)),
      onDrained_(std::move(onDrained)) {}

PulseStream::~PulseStream() {
  if (!loop_) return;
  pa_threaded_mainloop_lock(loop_);
  // The context is dropped under the loop lock so no callback runs midway; the lock is released
  // before stopping, since the loop thread cannot be stopped while it is held.
  DropContext();
  pa_threaded_mainloop_unlock(loop_);
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

bool PulseStream::Start(const std::string& server, bool* noThread) {
  server_ = server;
  loop_ = pa_threaded_mainloop_new();
  *noThread = !loop_ || pa_threaded_mainloop_start(loop_) < 0;
  if (*noThread) return false;
  Lock lock(*this);
  return ConnectContext();
}

// Waits on the loop until `done` holds or `timeoutMs` passed; false on time-out.
template <class Done>
bool PulseStream::WaitUntil(Done done, int timeoutMs) {
  // The timer lives in this frame; its event is freed before returning, so the callback never sees
  // it gone.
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
  // The result comes from done() rather than the timer, so a condition met just as the timer fires
  // still counts.
  return done();
}

// Waits up to the connect time-out for `ready` or `failed`; true when ready.
template <class IsReady, class HasFailed>
bool PulseStream::Settle(IsReady ready, HasFailed failed) {
  // ready is checked again because the wait also ends when failed() holds.
  return WaitUntil([&] { return ready() || failed(); }, connectTimeoutMs_) && ready();
}

bool PulseStream::ConnectContext() {
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Tessaro");
  if (!context_) return false;
  pa_context_set_state_callback(context_, &PulseStream::OnContextState, this);
  // NOAUTOSPAWN: a missing server is reported, not started; an empty address means the default
  // server.
  bool ok = pa_context_connect(context_, server_.empty() ? nullptr : server_.c_str(),
                               PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
            Settle([this] { return ContextReady(); },
                   [this] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); });
  if (!ok) DropContext();
  return ok;
}

void PulseStream::DropContext() {
  // The stream belongs to the context, so it goes first; clearing the state callback keeps this
  // disconnect from calling onLost_.
  Close();
  if (!context_) return;
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
}

bool PulseStream::Reconnect() {
  // A ready context is kept together with its stream.
  if (ContextReady()) return true;
  DropContext();
  return ConnectContext();
}

bool PulseStream::ContextReady() const {
  return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

bool PulseStream::Ready() const {
  return stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY;
}

bool PulseStream::Plays(const PulseFormat& format) const {
  return SameFormat(format, format_);
}

bool PulseStream::Open(const PulseFormat& format, bool corked, const pa_cvolume& volume) {
  if (Ready() && Plays(format)) return true;
  Close();
  // A zero frame size is refused because Writable rounds by it.
  if (!ContextReady() || format.frameBytes == 0) return false;
  stream_ = pa_stream_new(context_, "Playback", &format.sample, &format.map);
  if (!stream_) return false;
  format_ = format;
  pa_stream_set_state_callback(stream_, &PulseStream::OnStreamState, this);
  pa_stream_set_write_callback(stream_, &PulseStream::OnWritable, this);
  pa_stream_set_underflow_callback(stream_, &PulseStream::OnUnderflow, this);
  pa_stream_set_started_callback(stream_, &PulseStream::OnStarted, this);
  // Timing updates wake waiters too, so Queued and the writer's lag check see fresh latency.
  pa_stream_set_latency_update_callback(stream_, &PulseStream::OnWake, this);
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  // Only the target length is set; -1 leaves the rest to the server. At 48 kHz stereo 16-bit that
  // is 48000 × 4 × 0.2 = 38,400 bytes.
  attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kTargetLatencyUs, &format.sample));
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(-1);
  // Recorded before connecting, so a cork asked for while the stream was not ready is applied
  // through START_CORKED.
  corked_ = corked;
  auto flags = static_cast<pa_stream_flags_t>(
      PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY |
      (corked_ ? PA_STREAM_START_CORKED : 0));
  bool ok = pa_stream_connect_playback(stream_, nullptr, &attr, flags, &volume, nullptr) >= 0 &&
            Settle([this] { return Ready(); },
                   [this] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)); });
  if (!ok) Close();
  return ok;
}

void PulseStream::Close() {
  // A pending drain is cancelled first so OnDrained does not fire for a closed stream.
  CancelDrain();
  starved_ = false;
  if (!stream_) return;
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_write_callback(stream_, nullptr, nullptr);
  pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
  pa_stream_set_started_callback(stream_, nullptr, nullptr);
  pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
  pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  stream_ = nullptr;
  format_ = {};
}

void PulseStream::Cork(bool cork) {
  corked_ = cork;
  // While the stream is not ready only corked_ changes; the next Open applies it.
  if (Ready()) Unref(pa_stream_cork(stream_, cork ? 1 : 0, nullptr, nullptr));
}

void PulseStream::Flush() {
  CancelDrain();
  // After a flush nothing is starved until an underflow is reported again.
  starved_ = false;
  if (Ready()) Unref(pa_stream_flush(stream_, nullptr, nullptr));
}

void PulseStream::Drain() {
  // The previous drain's operation is released before the new one replaces it.
  Unref(drain_);
  drain_ = pa_stream_drain(stream_, &PulseStream::OnDrained, this);
}

void PulseStream::CancelDrain() {
  if (!drain_) return;
  pa_operation_cancel(drain_);
  Unref(std::exchange(drain_, nullptr));
}

bool PulseStream::Writable(size_t* bytes) const {
  size_t room = pa_stream_writable_size(stream_);
  if (room == static_cast<size_t>(-1)) return false;
  *bytes = room - room % format_.frameBytes;
  return true;
}

bool PulseStream::Write(const uint8_t* data, size_t length) {
  // Appends after what was written; with no free callback the library copies the data.
  return pa_stream_write(stream_, data, length, nullptr, 0, PA_SEEK_RELATIVE) >= 0;
}

void PulseStream::Wait() {
  pa_threaded_mainloop_wait(loop_);
}

void PulseStream::Signal() {
  pa_threaded_mainloop_signal(loop_, 0);
}

bool PulseStream::Queued(dshow::REFERENCE_TIME* queued, int waitMs) {
  pa_usec_t latency = 0;
  int negative = 0;
  auto known = [&] { return pa_stream_get_latency(stream_, &latency, &negative) >= 0; };
  // Latency is unknown until the server has sent timing; a waitMs of zero or less does not wait.
  if (!known() && (waitMs <= 0 || !WaitUntil(known, waitMs))) return false;
  *queued = static_cast<dshow::REFERENCE_TIME>(latency) * kUnitsPerUs;
  if (negative) *queued = -*queued;
  return true;
}

void PulseStream::SetVolume(const pa_cvolume& volume) {
  if (!Ready() || !ContextReady()) return;
  // The volume is set on the server's sink input for this stream, through the context.
  Unref(pa_context_set_sink_input_volume(context_, pa_stream_get_index(stream_), &volume, nullptr,
                                         nullptr));
}

// ---------------------------------------------------------------- loop thread

void PulseStream::OnContextState(pa_context* c, void* userdata) {
  auto* self = static_cast<PulseStream*>(userdata);
  self->Signal();
  // Only a context failure while a stream exists is reported as lost; otherwise the waiter is just
  // woken.
  if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c)) && self->stream_) self->onLost_();
}

void PulseStream::OnStreamState(pa_stream* s, void* userdata) {
  auto* self = static_cast<PulseStream*>(userdata);
  self->Signal();
  if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) self->onLost_();
}

void PulseStream::OnWake(pa_stream*, void* userdata) {
  static_cast<PulseStream*>(userdata)->Signal();
}

void PulseStream::OnWritable(pa_stream* s, size_t, void* userdata) {
  OnWake(s, userdata);
}

void PulseStream::OnUnderflow(pa_stream*, void* userdata) {
  // Makes Flowing false until OnStarted reports playback again.
  static_cast<PulseStream*>(userdata)->starved_ = true;
}

void PulseStream::OnStarted(pa_stream*, void* userdata) {
  static_cast<PulseStream*>(userdata)->starved_ = false;
}

void PulseStream::OnDrained(pa_stream*, int success, void* userdata) {
  auto* self = static_cast<PulseStream*>(userdata);
  // drain_ is cleared before notifying; a cancelled or failed drain does not call onDrained_.
  Unref(std::exchange(self->drain_, nullptr));
  if (success) self->onDrained_();
}

}  // namespace tessaro::audio

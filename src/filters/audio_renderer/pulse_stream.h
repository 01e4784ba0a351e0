// A playback stream on a PulseAudio server, with the connection and the main loop thread that
// serve it: connecting, writing, draining, corking, the server's timing, and noticing that the
// server went away.
//
// Every call but the constructor, Start and the destructor needs the loop lock (Lock). The
// loop thread runs the callbacks with it held.
#pragma once

#include <pulse/pulseaudio.h>

#include <functional>
#include <string>

#include "filters/audio_renderer/pulse_format.h"
#include "platform/dshow/types.h"

namespace tessaro::audio {

class PulseStream {
 public:
  // `onLost`: the server or the stream failed (on the loop thread, or on the caller's within
  // Open). `onDrained`: a Drain finished with everything played (on the loop thread).
  PulseStream(int connectTimeoutMs, std::function<void()> onLost, std::function<void()> onDrained);
  ~PulseStream();
  PulseStream(const PulseStream&) = delete;
  PulseStream& operator=(const PulseStream&) = delete;

  class Lock {
   public:
    explicit Lock(PulseStream& stream) : loop_(stream.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // Starts the loop thread and connects to `server` (empty: the default one). False when the
  // thread cannot start (`*noThread` set) or no server answers in time.
  bool Start(const std::string& server, bool* noThread);
  // A connection to the server, made again if the old one has gone.
  bool Reconnect();
  // A stream for `format`, corked or not, at `volume`; the one there is if it already plays
  // `format`. False when the server refuses it or does not answer.
  bool Open(const PulseFormat& format, bool corked, const pa_cvolume& volume);
  void Close();
  bool Plays(const PulseFormat& format) const;
  bool Ready() const;
  // The format the open stream plays (all zero without one).
  const PulseFormat& Format() const { return format_; }

  void Cork(bool cork);
  bool Corked() const { return corked_; }
  // Nothing plays: corked, starved, or not ready.
  bool Flowing() const { return !corked_ && !starved_ && Ready(); }
  // Drops what is queued (and a drain in progress); what is written next plays next.
  void Flush();
  void Drain();
  void CancelDrain();

  // Bytes (whole frames) the server takes now; false when the stream has failed.
  bool Writable(size_t* bytes) const;
  bool Write(const uint8_t* data, size_t length);
  // Blocks (releasing the lock) until the loop signals: room to write, timing, a state change.
  void Wait();
  // Wakes a Wait.
  void Signal();

  // How much written audio the server still holds, in 100-ns units (negative when the
  // timing says the play position is ahead of the writes). Unknown until the server has sent
  // its timing; waits up to `waitMs` for it (it goes stale after a flush).
  bool Queued(dshow::REFERENCE_TIME* queued, int waitMs = 0);

  void SetVolume(const pa_cvolume& volume);

 private:
  template <class Done>
  bool WaitUntil(Done done, int timeoutMs);
  template <class IsReady, class HasFailed>
  bool Settle(IsReady ready, HasFailed failed);
  bool ConnectContext();
  void DropContext();
  bool ContextReady() const;

  static void OnContextState(pa_context* c, void* userdata);
  static void OnStreamState(pa_stream* s, void* userdata);
  static void OnWake(pa_stream*, void* userdata);
  static void OnWritable(pa_stream*, size_t, void* userdata);
  static void OnUnderflow(pa_stream*, void* userdata);
  static void OnStarted(pa_stream*, void* userdata);
  static void OnDrained(pa_stream*, int success, void* userdata);

  const int connectTimeoutMs_;
  std::function<void()> onLost_;
  std::function<void()> onDrained_;
  std::string server_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  pa_operation* drain_ = nullptr;
  PulseFormat format_;
  bool corked_ = true;
  bool starved_ = false;
};

}  // namespace tessaro::audio

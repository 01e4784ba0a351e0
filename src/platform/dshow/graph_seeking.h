// The graph's IMediaSeeking: aggregates the seeking of the source filters and keeps the
// graph's own position.
//
// Position: while running it is the last seek position plus the stream time (clock time minus
// the run start) times the rate, never past the stop position; Pause keeps it; Stop keeps it
// too, and the next Pause from stopped restarts the sources from there.
#pragma once

#include <mutex>
#include <vector>

#include "platform/dshow/interfaces.h"

namespace tessaro::dshow {

class GraphSeeking {
 public:
  // What the graph provides. Called with the graph's control lock held.
  class Host {
   public:
    // The filters that seek: they answer IMediaSeeking themselves, feed at least one
    // connection and take no input.
    virtual std::vector<ComPtr<IMediaSeeking>> Seekers() = 0;
    virtual REFERENCE_TIME Now() = 0;
    virtual bool Running() = 0;
    // Pauses every filter so that the renderers hold on to what they have while the running
    // sources flush and restart.
    virtual void HoldForSeek() = 0;
    // Runs every filter with stream time 0 at `start`.
    virtual HRESULT RunAt(REFERENCE_TIME start) = 0;
    // The position jumped: playback has to end again before it is complete.
    virtual void Repositioned() = 0;

   protected:
    ~Host() = default;
  };

  // `controlLock` is the graph's lock that serialises control calls.
  GraphSeeking(Host& host, std::recursive_mutex& controlLock) : host_(host), lock_(controlLock) {}

  // IMediaSeeking, with its meanings.
  HRESULT GetCapabilities(uint32_t* caps);
  HRESULT CheckCapabilities(uint32_t* caps);
  HRESULT IsFormatSupported(const GUID& format);
  HRESULT QueryPreferredFormat(GUID* format);
  HRESULT GetTimeFormat(GUID* format);
  HRESULT IsUsingTimeFormat(const GUID& format);
  HRESULT SetTimeFormat(const GUID& format);
  HRESULT GetDuration(int64_t* duration);
  HRESULT GetStopPosition(int64_t* stop);
  HRESULT GetCurrentPosition(int64_t* current);
  HRESULT ConvertTimeFormat(int64_t* target, const GUID* targetFormat, int64_t source,
                            const GUID* sourceFormat);
  HRESULT SetPositions(int64_t* current, uint32_t currentFlags, int64_t* stop, uint32_t stopFlags);
  HRESULT GetPositions(int64_t* current, int64_t* stop);
  HRESULT GetAvailable(int64_t* earliest, int64_t* latest);
  HRESULT SetRate(double rate);
  HRESULT GetRate(double* rate);
  HRESULT GetPreroll(int64_t* preroll);

  // The graph's state changes, told with the control lock held.
  // Before the filters stop; `wasStopped` when the graph already was.
  void Stopping(bool wasStopped);
  // Pausing from stopped: the sources restart from the kept position.
  void RestartSources();
  // Pausing from running: the stream time stands still.
  void Freeze();
  // The run start that continues the stream time from where it stood.
  REFERENCE_TIME ResumeStart();
  // The filters run with stream time 0 at `start`.
  void Started(REFERENCE_TIME start) { runStart_ = start; }

 private:
  REFERENCE_TIME StreamTime();
  REFERENCE_TIME CurrentMediaTime();
  HRESULT ToMediaTime(int64_t value, REFERENCE_TIME* media);
  HRESULT FromMediaTime(REFERENCE_TIME media, int64_t* value);
  template <class Get>
  HRESULT Largest(int64_t* out, Get get);

  Host& host_;
  std::recursive_mutex& lock_;
  REFERENCE_TIME runStart_ = 0;
  REFERENCE_TIME pausedStreamTime_ = 0;
  REFERENCE_TIME segmentStart_ = 0;  // media time at stream time 0
  GUID timeFormat_ = TIME_FORMAT_MEDIA_TIME;
  double rate_ = 1.0;
};

}  // namespace tessaro::dshow

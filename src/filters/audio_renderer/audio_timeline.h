// Where the samples a renderer receives go on its output stream's time line: the arithmetic of
// anchoring the first sample, filling gaps with silence, trimming overlaps and giving up on
// audio that is late. No I/O and no locking; the caller serializes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/dshow/types.h"

namespace tessaro::audio {

using dshow::REFERENCE_TIME;

class AudioTimeline {
 public:
  // A sample that should have been heard this much earlier is dropped, and audio that will be
  // heard this much later than its time is flushed: after a stall, or when the sink starts the
  // stream late (a null sink can hold up to two seconds it rendered while idle), the sound
  // catches up with the clock instead of lagging behind the pictures. Smaller lags the clock
  // absorbs by slewing.
  static constexpr REFERENCE_TIME kLateLimit = 100 * kUnitsPerMs;
  // Time stamps that move further than this from the end of the audio already written are a
  // gap (filled with silence) or an overlap (trimmed); smaller differences are rounding.
  static constexpr REFERENCE_TIME kJitterTolerance = 20 * kUnitsPerMs;
  // A gap longer than this is a new start rather than missing audio.
  static constexpr REFERENCE_TIME kMaxSilenceFill = kUnitsPerSecond;

  // What to write for one sample: `silence` bytes of silence, then the sample less its first
  // `skip` bytes. `drop`: nothing of it (all of it is already past).
  struct Placement {
    size_t silence = 0;
    size_t skip = 0;
    bool drop = false;
  };

  // The stream's sample rate and bytes per frame; forgets the anchor.
  void SetFormat(uint32_t rate, uint32_t frameBytes);
  // The next sample starts a new time line (a flush, a new stream).
  void Reset() { anchored_ = false; }
  bool Anchored() const { return anchored_; }

  // The first sample since Reset, of `length` bytes (whole frames). `start`: its stream time,
  // null when it has none. `heardAt`: the stream time at which audio written now will be
  // heard, null while that is unknown (not running); with it the sample is placed where the
  // clock will be, its past part dropped or a short wait before it filled with silence.
  // Without it the sample starts the time line at its own time. Anchors unless it drops.
  Placement Anchor(const REFERENCE_TIME* start, size_t length, const REFERENCE_TIME* heardAt);
  // A later time-stamped sample: a gap before it is filled, an overlap with what was written is
  // trimmed, and a jump beyond kMaxSilenceFill moves the time line without filling it.
  Placement Continue(REFERENCE_TIME start, size_t length);
  // `bytes` more were written.
  void Wrote(size_t bytes) { bytesSinceAnchor_ += bytes; }

  // Stream time at the end of the audio written since the anchor.
  REFERENCE_TIME WrittenEnd() const;
  // The stream time reaching the speaker while `queued` (of the written audio) is still to be
  // played; none before the anchored audio is heard.
  std::optional<REFERENCE_TIME> Played(REFERENCE_TIME queued) const;
  // Whether the audio written, `queued` of it still to play, is heard more than kLateLimit
  // after its time when the clock's stream time is `now`.
  bool Lagging(REFERENCE_TIME now, REFERENCE_TIME queued) const;
  // Whether a sample ending at stream time `stop` is too late to play at stream time `now`.
  static bool TooLate(REFERENCE_TIME stop, REFERENCE_TIME now) { return stop < now - kLateLimit; }

  // Whole frames: times round down to a frame.
  size_t TimeToBytes(REFERENCE_TIME t) const;
  REFERENCE_TIME BytesToTime(size_t bytes) const;

 private:
  uint32_t rate_ = 1;
  uint32_t frameBytes_ = 1;
  bool anchored_ = false;          // anchorTime_ and bytesSinceAnchor_ are valid
  REFERENCE_TIME anchorTime_ = 0;  // stream time of the first byte written since the anchor
  uint64_t bytesSinceAnchor_ = 0;
};

}  // namespace tessaro::audio

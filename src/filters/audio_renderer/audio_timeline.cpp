/*
 * Implements the time-line arithmetic in frame-rounded bytes. Anchor fixes anchorTime_ for the
 * first sample after Reset or SetFormat, Continue places later samples against WrittenEnd, and
 * Wrote advances bytesSinceAnchor_; WrittenEnd, Played and Lagging are all derived from these two
 * values.
 */
#include "filters/audio_renderer/audio_timeline.h"

namespace tessaro::audio {

void AudioTimeline::SetFormat(uint32_t rate, uint32_t frameBytes) {
  // A zero rate or frame size becomes 1, so the conversions never divide by zero.
  rate_ = rate ? rate : 1;
  frameBytes_ = frameBytes ? frameBytes : 1;
  anchored_ = false;
}

AudioTimeline::Placement AudioTimeline::Anchor(const REFERENCE_TIME* start, size_t length,
                                               const REFERENCE_TIME* heardAt) {
  Placement place;
  if (!start || !heardAt) {
    anchored_ = true;
    anchorTime_ = start ? *start : 0;
    bytesSinceAnchor_ = 0;
    return place;
  }
  REFERENCE_TIME gap = *start - *heardAt;
  // For example, a sample stamped 50 ms before heardAt loses its first 50 ms of frames; if that
  // covers all of it, the sample is dropped and no anchor is set.
  place.skip = gap < 0 ? TimeToBytes(-gap) : 0;
  if (place.skip >= length) {
    place.drop = true;
    return place;
  }
  anchored_ = true;
  bytesSinceAnchor_ = 0;
  anchorTime_ = *start + BytesToTime(place.skip);
  // A wait longer than the jitter tolerance but within kMaxSilenceFill is filled with silence, and
  // the anchor moves back by that silence so it sits on the time line.
  if (gap > kJitterTolerance && gap <= kMaxSilenceFill) {
    place.silence = TimeToBytes(gap);
    anchorTime_ -= BytesToTime(place.silence);
  }
  return place;
}

AudioTimeline::Placement AudioTimeline::Continue(REFERENCE_TIME start, size_t length) {
  Placement place;
  REFERENCE_TIME gap = start - WrittenEnd();
  if (gap > kMaxSilenceFill) {
    anchorTime_ += gap;  // a jump: keep the time line, without an hour of silence
  } else if (gap > kJitterTolerance) {
    place.silence = TimeToBytes(gap);
  } else if (gap < -kJitterTolerance) {
    place.skip = TimeToBytes(-gap);
    place.drop = place.skip >= length;
  }
  return place;
}

REFERENCE_TIME AudioTimeline::WrittenEnd() const {
  return anchorTime_ + BytesToTime(bytesSinceAnchor_);
}

std::optional<REFERENCE_TIME> AudioTimeline::Played(REFERENCE_TIME queued) const {
  if (!anchored_) return std::nullopt;
  REFERENCE_TIME played = WrittenEnd() - queued;
  // Until the queued audio drains past the anchor, none of the anchored audio has been heard.
  if (played < anchorTime_) return std::nullopt;
  return played;
}

bool AudioTimeline::Lagging(REFERENCE_TIME now, REFERENCE_TIME queued) const {
  return anchored_ && now - (WrittenEnd() - queued) > kLateLimit;
}

size_t AudioTimeline::TimeToBytes(REFERENCE_TIME t) const {
  // For example, 20 ms at 48000 Hz is 960 frames, which is 3840 bytes with 4-byte frames; any
  // fraction of a frame is dropped.
  auto frames = static_cast<size_t>(t * rate_ / kUnitsPerSecond);
  return frames * frameBytes_;
}

REFERENCE_TIME AudioTimeline::BytesToTime(size_t bytes) const {
  auto frames = static_cast<int64_t>(bytes / frameBytes_);
  return frames * kUnitsPerSecond / rate_;
}

}  // namespace tessaro::audio

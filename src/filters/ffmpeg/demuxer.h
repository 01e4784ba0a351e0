// Reading a local file or a network address with libavformat: bounded probing, a stream table
// with names a user can choose from, packets, and seeking to key frames.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "filters/ffmpeg/av_ptr.h"

namespace tessaro::ff {

enum class StreamGroup { Video = 0, Audio = 1, Subtitle = 2 };

struct StreamDesc {
  int index = 0;  // the container's stream index
  StreamGroup group = StreamGroup::Video;
  std::string language;  // ISO 639-2 code as tagged, lower case; empty when untagged
  std::string title;
  std::string name;  // what a user sees in a menu
  bool isDefault = false;
  const AVStream* stream = nullptr;
};

class Demuxer {
 public:
  // Opens and probes `url`. Returns nothing and an error text when the input cannot be opened
  // or holds no audio or video stream this build can decode. With `io`, the bytes come from it
  // instead (`url` then only hints the format); the caller keeps `io` alive and frees it after
  // the demuxer.
  static std::unique_ptr<Demuxer> Open(const std::string& url, std::string* error,
                                       AVIOContext* io = nullptr);
  ~Demuxer();

  const std::vector<StreamDesc>& Streams() const { return streams_; }
  const StreamDesc* FindStream(int index) const;
  // Duration in 100-ns units, 0 when unknown (live streams).
  int64_t Duration() const;
  // The container's first time stamp in 100-ns units; packet times are reported from it.
  int64_t StartTime() const { return startTime_; }
  bool IsSeekable() const;
  const char* FormatName() const;

  // The next packet, or an FFmpeg error (AVERROR_EOF at the end, AVERROR_EXIT after Abort,
  // AVERROR(ESPIPE) after a seek that failed and left the read position unknown, AVERROR(EIO)
  // when a network stream ends before its data and its duration do). Time stamps
  // that jump in formats with discontinuities (transport streams) are shifted so that each
  // stream's time keeps increasing.
  int ReadPacket(AVPacket* pkt);
  // Repositions every stream to the key frame at or before `position` (100-ns units from the
  // start): the first video packet read afterwards is that key frame, even for containers whose
  // own seeking is approximate. A seek to the start before anything was read keeps the packets
  // read while probing. Clears a previous Abort.
  bool Seek(int64_t position);
  // After a successful Seek: where the video restarts (its key frame), in 100-ns units from the
  // start; the requested position when the file has no video.
  int64_t LastSeekTime() const { return lastSeekTime_; }

  // Makes blocking reads return AVERROR_EXIT promptly; Resume undoes it.
  void Abort() { abort_ = true; }
  void Resume() { abort_ = false; }

  AVRational TimeBase(int streamIndex) const;

 private:
  Demuxer() = default;
  static int Interrupt(void* self);

  bool SeekContainer(int64_t target);
  // After a container seek: reads up to the first video key frame into pending_ and returns its
  // time (kMinTime when it has none), or AV_NOPTS_VALUE when none came.
  int64_t ReadToKeyFrame(int video);
  // Byte seek to where the first packet was, then read forward to `target`.
  bool SeekFromDataStart(int64_t target);
  void FixDiscontinuity(AVPacket* pkt);
  bool EndedEarly() const;
  int VideoIndex() const;

  // Per stream, in its time base: the shift added to its time stamps, and the next expected
  // decode time.
  struct Continuity {
    int64_t offset = 0;
    int64_t next = AV_NOPTS_VALUE;
  };

  FormatPtr ctx_;
  std::vector<StreamDesc> streams_;
  int64_t lastSeekTime_ = 0;
  std::deque<PacketPtr> pending_;  // read ahead while looking for the key frame after a seek
  int64_t startTime_ = 0;
  int64_t dataStart_ = -1;             // byte offset of the first packet; -1 when unknown
  bool atStart_ = true;                // nothing read since opening or the last seek to the start
  bool positionLost_ = false;          // a seek failed after the container moved
  bool network_ = false;               // read through a network protocol
  int64_t lastTime_ = AV_NOPTS_VALUE;  // the latest packet time read, in 100-ns units
  std::vector<Continuity> continuity_;
  std::atomic<bool> abort_{false};
  std::chrono::steady_clock::time_point openDeadline_{};
};

// "Русский [rus] (aac, 48000 Hz, 5.1)": the language's own name and code when tagged, the title,
// then the codec and its main parameters.
std::string DescribeStream(const AVStream& st, StreamGroup group, int ordinal);
// The language's own name for an ISO 639-2 (or 639-1) code; empty when unknown.
std::string LanguageName(const std::string& code);

}  // namespace tessaro::ff

// Owning pointers for FFmpeg objects, so every early return frees what it allocated.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "platform/common/units.h"

namespace tessaro::ff {

// libavcodec's name for the program's time unit, 100 ns.
inline constexpr AVRational kUnitTimeBase{1, static_cast<int>(kUnitsPerSecond)};

struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwsFreer {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrFreer {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct ParamsFreer {
  void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};

using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFreer>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFreer>;
using ParamsPtr = std::unique_ptr<AVCodecParameters, ParamsFreer>;

inline PacketPtr MakePacket() {
  return PacketPtr(av_packet_alloc());
}
inline FramePtr MakeFrame() {
  return FramePtr(av_frame_alloc());
}

// FFmpeg reports every damaged packet it conceals on stderr; a player shows pictures instead.
// TESSARO_FFMPEG_LOG=1 brings the messages back for debugging.
inline void ConfigureLogging() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* v = std::getenv("TESSARO_FFMPEG_LOG");
    av_log_set_level(v && *v == '1' ? AV_LOG_INFO : AV_LOG_QUIET);
  });
}

inline std::string AvError(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// Time stamp arithmetic. AV_NOPTS_VALUE (INT64_MIN) means "no time stamp" and stays so; other
// results saturate to [INT64_MIN + 1, INT64_MAX], so that a hostile file's extreme time stamps
// neither overflow nor turn into "no time stamp".
inline constexpr int64_t kMinTime = INT64_MIN + 1;
inline constexpr int64_t kMaxTime = INT64_MAX;

inline int64_t SaturateTime(__int128 v) {
  return v < kMinTime ? kMinTime : v > kMaxTime ? kMaxTime : static_cast<int64_t>(v);
}
inline int64_t AddTime(int64_t t, int64_t delta) {
  if (t == AV_NOPTS_VALUE || delta == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
  return SaturateTime(static_cast<__int128>(t) + delta);
}
inline int64_t SubTime(int64_t t, int64_t delta) {
  if (t == AV_NOPTS_VALUE || delta == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
  return SaturateTime(static_cast<__int128>(t) - delta);
}

// Media time in 100-ns units from a stream time stamp, and back. av_rescale_q answers INT64_MIN
// when the result does not fit: that saturates instead.
inline int64_t RescaleTime(int64_t ts, AVRational from, AVRational to) {
  if (ts == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
  if (from.num <= 0 || from.den <= 0 || to.num <= 0 || to.den <= 0) return AV_NOPTS_VALUE;
  int64_t r = av_rescale_q(ts, from, to);
  if (r != INT64_MIN) return r;
  return ts < 0 ? kMinTime : kMaxTime;
}
inline int64_t ToUnits(int64_t ts, AVRational tb) {
  return RescaleTime(ts, tb, kUnitTimeBase);
}
inline int64_t FromUnits(int64_t units, AVRational tb) {
  return RescaleTime(units, kUnitTimeBase, tb);
}

}  // namespace tessaro::ff

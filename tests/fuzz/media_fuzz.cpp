// Damaged media through the whole decoding path: the demuxer opens the bytes from memory, every
// packet's times go through the splitter's conversion, the stream parameters travel as the format
// block the decoders receive, and the decoder cores decode and convert what they can. A seek to
// the middle then reads on. Work per input is bounded so that a run never times out.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filters/ffmpeg/audio_decoder.h"
#include "filters/ffmpeg/codec_format.h"
#include "filters/ffmpeg/demuxer.h"
#include "filters/ffmpeg/video_decoder.h"

namespace {

using namespace tessaro::ff;

constexpr int kMaxPackets = 400;
constexpr int kMaxFramesPerStream = 24;
constexpr int kMaxSide = 4096;
constexpr int kIoBuffer = 4096;

struct Memory {
  const uint8_t* data;
  int64_t size;
  int64_t pos = 0;
};

int ReadMemory(void* opaque, uint8_t* buf, int n) {
  auto* m = static_cast<Memory*>(opaque);
  const int64_t left = m->size - m->pos;
  if (left <= 0) return AVERROR_EOF;
  const int got = static_cast<int>(std::min<int64_t>(n, left));
  std::memcpy(buf, m->data + m->pos, got);
  m->pos += got;
  return got;
}

int64_t SeekMemory(void* opaque, int64_t offset, int whence) {
  auto* m = static_cast<Memory*>(opaque);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return m->size;
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->size;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return AVERROR(EINVAL);
  if (offset > m->size || offset < -m->size) return AVERROR(EINVAL);
  const int64_t to = base + offset;
  if (to < 0 || to > m->size) return AVERROR(EINVAL);
  m->pos = to;
  return to;
}

struct IoFreer {
  void operator()(AVIOContext* io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

// One decodable stream: its core and what it may still produce.
struct Lane {
  std::unique_ptr<VideoDecoderCore> video;
  std::unique_ptr<AudioDecoderCore> audio;
  int framesLeft = kMaxFramesPerStream;
  DecoderCore& Core() {
    return video ? static_cast<DecoderCore&>(*video) : static_cast<DecoderCore&>(*audio);
  }
};

bool Oversized(int w, int h) {
  return w > kMaxSide || h > kMaxSide;
}

void Consume(Lane& lane, AVFrame& frame, std::vector<uint8_t>& scratch) {
  if (lane.framesLeft <= 0) return;
  --lane.framesLeft;
  if (lane.video) {
    if (frame.width <= 0 || frame.height <= 0 || Oversized(frame.width, frame.height)) return;
    // Alternate the layouts so both the NV12 copy and the RGB conversions run.
    const PixelOut fmt = lane.framesLeft % 3 == 0   ? PixelOut::NV12
                         : lane.framesLeft % 3 == 1 ? PixelOut::RGB32
                                                    : PixelOut::RGB24;
    scratch.assign(LayoutOf(fmt, frame.width, frame.height).size, 0);
    lane.video->Convert(frame, fmt, scratch.data());
    ResolveColour(frame);
    return;
  }
  const PcmFormat fmt = AudioDecoderCore::FormatFor(frame, lane.audio->Context()->bits_per_raw_sample);
  if (fmt.rate <= 0 || fmt.channels <= 0) return;
  scratch.clear();
  // Same rate in and out, so every sample comes out at once, as the output buffers assume.
  if (lane.audio->Convert(frame, fmt, scratch) &&
      scratch.size() != static_cast<size_t>(frame.nb_samples) * fmt.BlockAlign())
    std::abort();
}

void Drain(Lane& lane, AVFrame& frame, std::vector<uint8_t>& scratch) {
  for (int guard = 0; guard < 64; ++guard) {
    if (lane.Core().Receive(&frame) < 0) return;
    Consume(lane, frame, scratch);
    av_frame_unref(&frame);
  }
}

void Decode(Lane& lane, const AVPacket* pkt, AVFrame& frame, std::vector<uint8_t>& scratch) {
  if (lane.framesLeft <= 0) return;
  if (lane.Core().Send(pkt) == AVERROR(EAGAIN)) {
    Drain(lane, frame, scratch);
    lane.Core().Send(pkt);
  }
  Drain(lane, frame, scratch);
}

// The splitter's conversion of a packet to the decoders' 100-ns times from the container start;
// false for audio wholly before the start, which the splitter drops.
bool ToStreamTimes(AVPacket& pkt, AVRational tb, int64_t base, bool video) {
  pkt.duration = pkt.duration > 0 ? ToUnits(pkt.duration, tb) : 0;
  if (pkt.pts != AV_NOPTS_VALUE) pkt.pts = ToUnits(pkt.pts, tb) - base;
  if (pkt.dts != AV_NOPTS_VALUE) pkt.dts = ToUnits(pkt.dts, tb) - base;
  return video || pkt.pts == AV_NOPTS_VALUE || pkt.pts + std::max<int64_t>(pkt.duration, 1) > 0;
}

std::map<int, Lane> OpenLanes(const Demuxer& demuxer) {
  std::map<int, Lane> lanes;
  for (const StreamDesc& s : demuxer.Streams()) {
    if (s.group == StreamGroup::Subtitle) continue;
    const AVStream& st = *s.stream;
    // The decoders see the parameters only as the format block the splitter writes, and refuse
    // a stream whose block is out of bounds (thousands of channels, a zero time base).
    const auto block = SerializeCodecFormat(*st.codecpar, st.time_base, st.avg_frame_rate);
    auto f = ParseCodecFormat(block.data(), block.size());
    if (!f) continue;
    std::string error;
    Lane lane;
    if (s.group == StreamGroup::Video) {
      if (Oversized(f->par->width, f->par->height)) continue;
      lane.video = VideoDecoderCore::Create(*f->par, 1, &error);
      if (!lane.video) continue;
    } else {
      lane.audio = AudioDecoderCore::Create(*f->par, &error);
      if (!lane.audio) continue;
      lane.audio->AnnouncedFormat();
    }
    lanes.emplace(s.index, std::move(lane));
  }
  return lanes;
}

void ReadPackets(Demuxer& demuxer, std::map<int, Lane>& lanes, int budget, AVFrame& frame,
                 std::vector<uint8_t>& scratch) {
  const int64_t base = demuxer.StartTime();
  PacketPtr pkt = MakePacket();
  for (int n = 0; n < budget; ++n) {
    if (demuxer.ReadPacket(pkt.get()) < 0) return;
    auto it = lanes.find(pkt->stream_index);
    const bool video = it != lanes.end() && it->second.video;
    if (ToStreamTimes(*pkt, demuxer.TimeBase(pkt->stream_index), base, video) &&
        it != lanes.end())
      Decode(it->second, pkt.get(), frame, scratch);
    av_packet_unref(pkt.get());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Memory mem{data, static_cast<int64_t>(size)};
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBuffer));
  std::unique_ptr<AVIOContext, IoFreer> io(
      avio_alloc_context(buffer, kIoBuffer, 0, &mem, &ReadMemory, nullptr, &SeekMemory));
  if (!io) {
    av_free(buffer);
    return 0;
  }
  std::string error;
  // Declared after the context, so the demuxer closes before the context it reads goes.
  std::unique_ptr<Demuxer> demuxer = Demuxer::Open("", &error, io.get());
  if (!demuxer) return 0;
  demuxer->Duration();
  demuxer->IsSeekable();

  std::map<int, Lane> lanes = OpenLanes(*demuxer);
  FramePtr frame = MakeFrame();
  std::vector<uint8_t> scratch;
  ReadPackets(*demuxer, lanes, kMaxPackets, *frame, scratch);
  for (auto& [index, lane] : lanes) {
    lane.Core().Send(nullptr);
    Drain(lane, *frame, scratch);
  }

  // After a seek the decoders restart from the key frame the demuxer lands on.
  if (demuxer->Seek(demuxer->Duration() / 2)) {
    if (demuxer->LastSeekTime() < 0) std::abort();
    for (auto& [index, lane] : lanes) {
      lane.Core().Flush();
      lane.framesLeft = kMaxFramesPerStream / 2;
    }
    ReadPackets(*demuxer, lanes, kMaxPackets / 4, *frame, scratch);
  }
  return 0;
}

// What the video and audio decoders share: a libavcodec context opened from codec parameters,
// fed packets with 100-ns time stamps, and drained of frames.
#pragma once

#include <string>

#include "filters/ffmpeg/av_ptr.h"

namespace tessaro::ff {

class DecoderCore {
 public:
  // Packets in, frames out, as libavcodec's send/receive: Send(nullptr) drains.
  int Send(const AVPacket* pkt) { return avcodec_send_packet(ctx_.get(), pkt); }
  int Receive(AVFrame* frame) { return avcodec_receive_frame(ctx_.get(), frame); }
  void Flush() { avcodec_flush_buffers(ctx_.get()); }
  AVCodecContext* Context() const { return ctx_.get(); }

 protected:
  // Opens a decoder for `par`; `threads` > 0 asks for frame and slice threads (0: one per core),
  // -1 leaves threading to the codec. False with a reason on failure.
  bool Open(const AVCodecParameters& par, int threads, std::string* error);

  CodecPtr ctx_;
};

}  // namespace tessaro::ff

/*
 * Opens a libavcodec decoder from codec parameters: it finds the decoder by id, fills a new
 * context from the parameters, sets the packet time base and threading, then opens it.
 */
#include "filters/ffmpeg/decoder_core.h"

#include <thread>

namespace tessaro::ff {

bool DecoderCore::Open(const AVCodecParameters& par, int threads, std::string* error) {
  ConfigureLogging();
  auto fail = [&](std::string msg) {
    if (error) *error = std::move(msg);
    return false;
  };
  const AVCodec* codec = avcodec_find_decoder(par.codec_id);
  if (!codec) return fail(std::string("no decoder for ") + avcodec_get_name(par.codec_id));
  ctx_.reset(avcodec_alloc_context3(codec));
  if (!ctx_) return fail("out of memory");
  if (avcodec_parameters_to_context(ctx_.get(), &par) < 0) return fail("bad codec parameters");
  ctx_->pkt_timebase = kUnitTimeBase;  // packets carry 100-ns times
  // With 0, hardware_concurrency picks the count, and a 0 from it leaves libavcodec to choose.
  if (threads >= 0) {
    ctx_->thread_count =
        threads > 0 ? threads : static_cast<int>(std::thread::hardware_concurrency());
    ctx_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  }
  if (int err = avcodec_open2(ctx_.get(), codec, nullptr); err < 0)
    return fail("cannot open the decoder: " + AvError(err));
  return true;
}

}  // namespace tessaro::ff

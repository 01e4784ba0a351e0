// Video decoding with libavcodec (frame threads, one per core) and the conversion of decoded
// pictures into the layouts the renderer takes: NV12, or RGB32/RGB24 bottom-up as bitmaps lie,
// RGB24 rows padded to 4 bytes.
#pragma once

#include <memory>
#include <string>

#include "filters/ffmpeg/decoder_core.h"

namespace tessaro::ff {

enum class PixelOut { NV12, RGB32, RGB24 };

struct ImageLayout {
  int stride = 0;   // bytes per row (NV12: of both planes)
  size_t size = 0;  // bytes of the whole image
};
ImageLayout LayoutOf(PixelOut fmt, int width, int height);

class VideoDecoderCore : public DecoderCore {
 public:
  // `threads` 0 picks one per core.
  static std::unique_ptr<VideoDecoderCore> Create(const AVCodecParameters& par, int threads,
                                                  std::string* error);

  // Writes `frame` into `dst` (at least LayoutOf(...).size bytes) in the chosen layout. Converts
  // with libswscale only when the decoder's own format differs.
  bool Convert(const AVFrame& frame, PixelOut fmt, uint8_t* dst);

 private:
  SwsPtr sws_;
  int swsW_ = 0, swsH_ = 0, swsSrcFmt_ = -1, swsDstFmt_ = -1, swsSpace_ = -1, swsRange_ = -1;
};

}  // namespace tessaro::ff

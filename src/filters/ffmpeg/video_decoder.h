// Video decoding with libavcodec (frame threads, one per core) and the conversion of decoded
// pictures into the layouts the renderer takes: NV12, or RGB32/RGB24 bottom-up as bitmaps lie,
// RGB24 rows padded to 4 bytes.
#pragma once

#include <cstdint>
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

// How a picture's YCbCr values turn into RGB, decided once for the conversion here and for the
// type announced to the renderer, which converts NV12 itself.
struct YuvColour {
  int space = 0;  // AVCOL_SPC_BT709, _BT470BG (BT.601), _SMPTE240M or _BT2020_NCL
  bool fullRange = false;
};
// The picture's own matrix, else the one its primaries imply, else BT.709 above 576 lines and
// BT.601 up to them; limited range unless tagged full or in a JPEG pixel format.
YuvColour ResolveColour(int colorspace, int primaries, int range, int pixelFormat, int height);
YuvColour ResolveColour(const AVFrame& frame);
// `c` as a VIDEOINFOHEADER2's dwControlFlags: colour information present, its nominal range and
// transfer matrix in the extended-format bits.
uint32_t ColourControlFlags(const YuvColour& c);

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

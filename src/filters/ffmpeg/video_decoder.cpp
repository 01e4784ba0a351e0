/*
 * Sizes three output picture layouts, decides each frame's YCbCr matrix and range, packs that
 * decision into control flags and writes decoded frames into a caller's buffer. Convert copies
 * planes directly when both sides are NV12. Otherwise it uses a libswscale context kept in the
 * decoder, rebuilt only when size, formats, matrix or range change between frames.
 */
#include "filters/ffmpeg/video_decoder.h"

#include <cstring>

namespace tessaro::ff {

// NV12 rounds the stride up to even and adds (height + 1) / 2 chroma rows of that stride; RGB24
// pads 3 bytes per pixel to a multiple of 4. Example: 1919 x 1081 NV12 gives stride 1920 and 1920
// x 1081 + 1920 x 541 bytes; RGB24 width 5 gives 15 bytes per row, padded to 16.
ImageLayout LayoutOf(PixelOut fmt, int width, int height) {
  ImageLayout l;
  switch (fmt) {
    case PixelOut::NV12:
      l.stride = (width + 1) & ~1;
      l.size = static_cast<size_t>(l.stride) * height +
               static_cast<size_t>(l.stride) * ((height + 1) / 2);
      break;
    case PixelOut::RGB32:
      l.stride = width * 4;
      l.size = static_cast<size_t>(l.stride) * height;
      break;
    case PixelOut::RGB24:
      l.stride = (width * 3 + 3) & ~3;
      l.size = static_cast<size_t>(l.stride) * height;
      break;
  }
  return l;
}

YuvColour ResolveColour(int colorspace, int primaries, int range, int pixelFormat, int height) {
  YuvColour c;
  // Folds the tags into four matrices: both BT.601 tags become BT470BG, so later code compares
  // against these four values only.
  auto known = [](int space) {
    switch (space) {
      case AVCOL_SPC_BT709:
      case AVCOL_SPC_SMPTE240M:
      case AVCOL_SPC_BT2020_NCL:
        return space;
      case AVCOL_SPC_BT470BG:
      case AVCOL_SPC_SMPTE170M:
        return int(AVCOL_SPC_BT470BG);
      case AVCOL_SPC_BT2020_CL:  // converted as the non-constant-luminance matrix
        return int(AVCOL_SPC_BT2020_NCL);
      default:
        return int(AVCOL_SPC_UNSPECIFIED);
    }
  };
  c.space = known(colorspace);
  // Primaries count only when the matrix tag is missing or unsupported; with neither, height
  // decides: 720 lines gives BT.709, 576 gives BT.601.
  if (c.space == AVCOL_SPC_UNSPECIFIED) {
    switch (primaries) {
      case AVCOL_PRI_BT709: c.space = AVCOL_SPC_BT709; break;
      case AVCOL_PRI_BT470M:
      case AVCOL_PRI_BT470BG:
      case AVCOL_PRI_SMPTE170M: c.space = AVCOL_SPC_BT470BG; break;
      case AVCOL_PRI_SMPTE240M: c.space = AVCOL_SPC_SMPTE240M; break;
      case AVCOL_PRI_BT2020: c.space = AVCOL_SPC_BT2020_NCL; break;
      default: c.space = height > 576 ? AVCOL_SPC_BT709 : AVCOL_SPC_BT470BG;
    }
  }
  // The YUVJ formats are full range even when the range tag is unspecified.
  c.fullRange = range == AVCOL_RANGE_JPEG || pixelFormat == AV_PIX_FMT_YUVJ420P ||
                pixelFormat == AV_PIX_FMT_YUVJ422P || pixelFormat == AV_PIX_FMT_YUVJ444P;
  return c;
}

YuvColour ResolveColour(const AVFrame& f) {
  return ResolveColour(f.colorspace, f.color_primaries, f.color_range, f.format, f.height);
}

uint32_t ColourControlFlags(const YuvColour& c) {
  constexpr uint32_t kUsed = 0x1, kColourInfoPresent = 0x80;
  constexpr int kRangeShift = 12, kMatrixShift = 15;
  constexpr uint32_t kRange0To255 = 1, kRange16To235 = 2;
  // 4, beyond the matrices the format names, stands for BT.2020 (non-constant luminance).
  constexpr uint32_t kMatrixBt709 = 1, kMatrixBt601 = 2, kMatrixSmpte240m = 3, kMatrixBt2020 = 4;
  // Every other space, BT470BG included, takes the BT.601 code.
  const uint32_t matrix = c.space == AVCOL_SPC_BT709        ? kMatrixBt709
                          : c.space == AVCOL_SPC_SMPTE240M  ? kMatrixSmpte240m
                          : c.space == AVCOL_SPC_BT2020_NCL ? kMatrixBt2020
                                                            : kMatrixBt601;
  // << binds tighter than |, so each field is shifted before the OR. Example: BT.709 limited gives
  // 0x1 | 0x80 | 2 << 12 | 1 << 15 = 0xA081; BT.601 full gives 0x11081.
  return kUsed | kColourInfoPresent | (c.fullRange ? kRange0To255 : kRange16To235) << kRangeShift |
         matrix << kMatrixShift;
}

std::unique_ptr<VideoDecoderCore> VideoDecoderCore::Create(const AVCodecParameters& par,
                                                           int threads, std::string* error) {
  auto d = std::make_unique<VideoDecoderCore>();
  // Null when Open fails, in which case Open supplies the error text.
  return d->Open(par, threads, error) ? std::move(d) : nullptr;
}

namespace {

// Copies row by row because the strides differ; offsets use ptrdiff_t so y times a stride cannot
// overflow int.
void CopyPlane(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int bytes,
               int rows) {
  for (int y = 0; y < rows; ++y)
    std::memcpy(dst + static_cast<ptrdiff_t>(y) * dstStride,
                src + static_cast<ptrdiff_t>(y) * srcStride, bytes);
}

}  // namespace

bool VideoDecoderCore::Convert(const AVFrame& f, PixelOut fmt, uint8_t* dst) {
  const int w = f.width, h = f.height;
  if (w <= 0 || h <= 0) return false;
  ImageLayout l = LayoutOf(fmt, w, h);
  const auto src = static_cast<AVPixelFormat>(f.format);

  if (fmt == PixelOut::NV12 && src == AV_PIX_FMT_NV12) {
    CopyPlane(dst, l.stride, f.data[0], f.linesize[0], w, h);
    // The chroma plane starts after h luma rows; each row holds the width rounded up to even and
    // there are (h + 1) / 2 rows, as LayoutOf sized them.
    CopyPlane(dst + static_cast<size_t>(l.stride) * h, l.stride, f.data[1], f.linesize[1],
              (w + 1) & ~1, (h + 1) / 2);
    return true;
  }

  AVPixelFormat dstFmt = fmt == PixelOut::NV12    ? AV_PIX_FMT_NV12
                         : fmt == PixelOut::RGB32 ? AV_PIX_FMT_BGRA
                                                  : AV_PIX_FMT_BGR24;
  const YuvColour colour = ResolveColour(f);
  const int space = colour.space, fullRange = colour.fullRange;
  // The context is reused only while all seven recorded parameters match.
  if (!sws_ || swsW_ != w || swsH_ != h || swsSrcFmt_ != src || swsDstFmt_ != dstFmt ||
      swsSpace_ != space || swsRange_ != fullRange) {
    sws_.reset(sws_getContext(w, h, src, w, h, dstFmt, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr,
                              nullptr, nullptr));
    if (!sws_) return false;
    const int* coeffs = sws_getCoefficients(space);
    // Same coefficient table on both sides; the destination keeps the source range for NV12 and is
    // full range for RGB. Brightness 0 and contrast and saturation 1 << 16, which is 1.0 in 16.16
    // fixed point.
    sws_setColorspaceDetails(sws_.get(), coeffs, fullRange, coeffs,
                             dstFmt == AV_PIX_FMT_NV12 ? fullRange : 1, 0, 1 << 16, 1 << 16);
    swsW_ = w, swsH_ = h, swsSrcFmt_ = src, swsDstFmt_ = dstFmt, swsSpace_ = space,
    swsRange_ = fullRange;
  }
  uint8_t* planes[4] = {};
  int strides[4] = {};
  if (fmt == PixelOut::NV12) {
    planes[0] = dst;
    planes[1] = dst + static_cast<size_t>(l.stride) * h;
    strides[0] = strides[1] = l.stride;
  } else {
    // Bitmaps lie bottom-up: start at the last row and walk upwards.
    planes[0] = dst + static_cast<size_t>(l.stride) * (h - 1);
    // With a negative stride libswscale writes row 0 at the last row and moves up.
    strides[0] = -l.stride;
  }
  // Succeeds only when libswscale reports all h rows written.
  return sws_scale(sws_.get(), f.data, f.linesize, 0, h, planes, strides) == h;
}

}  // namespace tessaro::ff

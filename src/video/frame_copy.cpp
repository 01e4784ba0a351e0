/*
 * Byte-level copies of decoded frames: size checks for strided planes, row-by-row NV12 and
 * vertically flipped 32-bit copies, and a 24-bit scaler. MulDiv supplies rounded 64-bit scaling,
 * which the scaler uses both for its 16.16 steps and for its per-pixel weights.
 */
#include "video/frame_copy.h"

#include <algorithm>
#include <cstring>

namespace tessaro::video {

int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  int64_t p = int64_t{a} * b;
  bool negative = (p < 0) != (c < 0);
  uint64_t n = p < 0 ? uint64_t(-p) : uint64_t(p);
  uint64_t d = c < 0 ? uint64_t(-int64_t{c}) : uint64_t(c);
  // Rounding is done on magnitudes with the sign put back afterwards, so halves go away from zero:
  // MulDiv(7, 1, 2) is (7 + 1) / 2 = 4 and MulDiv(-7, 1, 2) is -4.
  uint64_t q = (n + d / 2) / d;
  // A negative result may reach one past INT32_MAX, since INT32_MIN is representable; anything
  // larger also gives -1.
  if (q > uint64_t(INT32_MAX) + (negative ? 1 : 0)) return -1;
  return negative ? int32_t(-int64_t(q)) : int32_t(q);
}

size_t PlaneBytesNeeded(int32_t rowBytes, int32_t height, int32_t stride) {
  if (height <= 0 || rowBytes <= 0) return 0;
  // The last row needs only rowBytes, not a whole stride: 1080 rows of 1920 bytes, 2048 apart,
  // need 2048 * 1079 + 1920 bytes.
  return size_t(stride) * size_t(height - 1) + size_t(rowBytes);
}

size_t Nv12BytesNeeded(int32_t width, int32_t height, int32_t stride) {
  // The wider row decides, since an odd width of 5 has 6-byte chroma rows; a height of 5 gives 5 +
  // 3 = 8 rows.
  return PlaneBytesNeeded(std::max(width, Nv12ChromaRowBytes(width)), Nv12Rows(height), stride);
}

void CopyNV12(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t width, int32_t height,
              int32_t pitch) {
  for (int32_t r = 0; r < height; ++r)
    std::memcpy(dst + size_t(r) * pitch, src + size_t(r) * srcStride, size_t(width));
  // Chroma rows continue at row `height` with the same stride, so the chroma plane is read from
  // height * srcStride on.
  const int32_t chroma = Nv12ChromaRowBytes(width);
  for (int32_t r = height; r < Nv12Rows(height); ++r)
    std::memcpy(dst + size_t(r) * pitch, src + size_t(r) * srcStride, size_t(chroma));
}

void FlipCopyRGB32(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t width,
                   int32_t height, int32_t pitch) {
  for (int32_t r = 0; r < height; ++r)
    std::memcpy(dst + size_t(r) * pitch, src + size_t(height - 1 - r) * srcStride,
                size_t(width) * 4);
}

void StretchRGB24(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t srcW, int32_t srcH,
                  int32_t dstW, int32_t dstH, int32_t dstStride) {
  if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) return;
  if (srcStride == 0) srcStride = srcW * 3;
  // Destination rows are the rounded-up stride apart: a dstStride of 30 puts rows 32 bytes apart.
  const size_t dstPitch = size_t(AlignedStride(dstStride));
  if (srcW == dstW && srcH == dstH) {
    for (int32_t r = 0; r < dstH; ++r)
      std::memcpy(dst + r * dstPitch, src + size_t(r) * srcStride, size_t(dstW) * 3);
    return;
  }
  // The steps span SrcW - 1 (and SrcH - 1) source intervals, but the rounded step of a large
  // upscale can still carry the last pixels past them: neighbours are clamped to the last
  // column and row, which leaves every in-range read exactly as the fixed-point formula has it.
  const uint32_t xstep = uint32_t(MulDiv(srcW - 1, 65536, dstW));
  const uint32_t ystep = uint32_t(MulDiv(srcH - 1, 65536, dstH));
  const int32_t lastX = srcW - 1;
  uint32_t fy = 0;
  for (int32_t y = 0; y < dstH; ++y) {
    const uint32_t sy = std::min<uint32_t>(fy >> 16, uint32_t(srcH - 1));
    const uint8_t* row0 = src + size_t(sy) * srcStride;
    const uint8_t* row1 = int32_t(sy) < srcH - 1 ? row0 + srcStride : row0;
    // The two row weights sum to 0x10001, not 0x10000: with no fraction wy0 is 65536 and wy1 is 1,
    // so the next row still weighs 1/65536 before the final shift truncates.
    const uint32_t wy1 = (fy & 0xFFFF) + 1;
    const uint32_t wy0 = 0x10000 - (fy & 0xFFFF);
    uint8_t* out = dst + y * dstPitch;
    uint32_t fx = 0;
    for (int32_t x = 0; x < dstW; ++x) {
      // sx is the integer part of fx and tx its fraction; scaling 3 columns to 4 gives xstep
      // MulDiv(2, 65536, 4) = 32768, so x = 0..3 read sx 0, 0, 1, 1 with tx 0, 32768, 0, 32768.
      const uint32_t sx = fx >> 16;
      const uint32_t sx1 = std::min<uint32_t>(sx + 1, uint32_t(lastX));
      const uint32_t tx = fx & 0xFFFF;
      // Each row weight is split between sx and sx1 by tx with MulDiv rounding; the left share
      // takes the remainder, so each pair sums exactly to its row weight.
      const uint32_t w01 = uint32_t(MulDiv(int32_t(tx), int32_t(wy0), 65536));
      const uint32_t w00 = wy0 - w01;
      const uint32_t w11 = uint32_t(MulDiv(int32_t(tx), int32_t(wy1), 65536));
      const uint32_t w10 = wy1 - w11;
      for (int b = 0; b < 3; ++b) {
        out[x * 3 + b] = uint8_t((row0[sx * 3 + b] * w00 + row0[sx1 * 3 + b] * w01 +
                                  row1[sx * 3 + b] * w10 + row1[sx1 * 3 + b] * w11) >>
                                 16);
      }
      fx += xstep;
    }
    fy += ystep;
  }
}

}  // namespace tessaro::video

// Copies of decoded frames into the presenter's buffers and the software path's scaler.
// Every helper takes the source row stride, since decoders may pad their rows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessaro::video {

// Windows' MulDiv: a * b / c with a 64-bit product, rounded half away from zero; -1 when c is 0.
int32_t MulDiv(int32_t a, int32_t b, int32_t c);

// Bytes one chroma row of NV12 covers: U/V pairs for every two pixels, rounded up.
inline int32_t Nv12ChromaRowBytes(int32_t width) {
  return (width + 1) & ~1;
}
// Rows of an NV12 frame: the luma rows and the half-height chroma rows after them.
inline int32_t Nv12Rows(int32_t height) {
  return height + (height + 1) / 2;
}
// Smallest buffer holding an NV12 frame whose rows are `stride` bytes apart.
size_t Nv12BytesNeeded(int32_t width, int32_t height, int32_t stride);
// Smallest buffer holding `height` rows of `rowBytes` that are `stride` bytes apart.
size_t PlaneBytesNeeded(int32_t rowBytes, int32_t height, int32_t stride);

// Copies an NV12 frame (chroma plane right after the luma plane, both with `srcStride`) row by
// row to `dst`, rows `pitch` bytes apart. An odd height still gets its last chroma row.
void CopyNV12(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t width, int32_t height,
              int32_t pitch);

// Copies a bottom-up 32-bit frame to a top-down destination.
void FlipCopyRGB32(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t width,
                   int32_t height, int32_t pitch);

// Scales a bottom-up 24-bit frame to a bottom-up 24-bit destination whose rows are `dstStride`
// rounded up to a multiple of 4 apart: a plain copy at the same size, else bilinear in 16.16
// fixed point. `srcStride` 0 means rows of srcW * 3 bytes.
void StretchRGB24(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t srcW, int32_t srcH,
                  int32_t dstW, int32_t dstH, int32_t dstStride);

// Row distance of a destination of StretchRGB24.
inline int32_t AlignedStride(int32_t stride) {
  return (stride + 3) & ~3;
}

}  // namespace tessaro::video

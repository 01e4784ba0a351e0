/*
 * Checks the frame copy helpers byte for byte: MulDiv's rounding, the RGB24 bilinear stretch
 * against an independently written fixed-point formula, and the NV12 and flipped RGB32 copies with
 * their row strides. Sources are sized to exactly what the helpers may read, and destinations are
 * prefilled so that bytes left alone can be checked.
 */
#include "video/frame_copy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace tessaro::video {
namespace {

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  // A multiplicative hash of the index, so neighbouring bytes differ and each seed gives its own
  // fixed contents.
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 2654435761u + seed) >> 13);
  return v;
}

TEST(MulDiv, RoundsHalfAwayFromZeroAndRefusesZeroDivisor) {
  // 7.5 rounds to 8, −7.5 rounds to −8, and a zero divisor returns −1.
  EXPECT_EQ(MulDiv(5, 3, 2), 8);
  EXPECT_EQ(MulDiv(-5, 3, 2), -8);
  EXPECT_EQ(MulDiv(7, 65536, 3), 152917);  // 152917.33
  EXPECT_EQ(MulDiv(1, 1, 0), -1);
}

// The scaler as its fixed-point formula reads, written out independently.
std::vector<uint8_t> FormulaStretch(const std::vector<uint8_t>& src, int sw, int sh, int dw,
                                    int dh) {
  // Rounds half up for non-negative operands: (2ab + c)/(2c) adds one half before truncating.
  auto muldiv = [](int64_t a, int64_t b, int64_t c) { return (2 * a * b + c) / (2 * c); };
  // Rows are padded to a multiple of four bytes: dw = 3 gives 9 bytes of pixels and a pitch of 12.
  const int pitch = (dw * 3 + 3) / 4 * 4;
  std::vector<uint8_t> out(size_t(pitch) * dh, 0xEE);
  // A 16.16 step over the source span sw − 1. For 7 to 3 columns this gives 6·65536/3 = 131072,
  // which is two source pixels per output pixel.
  const uint32_t xstep = uint32_t(muldiv(sw - 1, 65536, dw));
  const uint32_t ystep = uint32_t(muldiv(sh - 1, 65536, dh));
  uint32_t fy = 0;
  for (int y = 0; y < dh; ++y, fy += ystep) {
    const int sy = int(fy >> 16);
    const uint8_t* r0 = &src[size_t(sy) * sw * 3];
    const uint8_t* r1 = sy < sh - 1 ? r0 + sw * 3 : r0;
    // The two vertical weights always sum to 65537, not 65536.
    const uint32_t wy1 = (fy & 0xFFFF) + 1, wy0 = 0x10000 - (fy & 0xFFFF);
    uint32_t fx = 0;
    for (int x = 0; x < dw; ++x, fx += xstep) {
      const uint32_t sx = fx >> 16, tx = fx & 0xFFFF;
      // The horizontal fraction splits each vertical weight between the left and right source
      // pixels; taking the remainder keeps each pair's total exact.
      const uint32_t w01 = uint32_t(muldiv(tx, wy0, 65536)), w00 = wy0 - w01;
      const uint32_t w11 = uint32_t(muldiv(tx, wy1, 65536)), w10 = wy1 - w11;
      for (int b = 0; b < 3; ++b)
        out[size_t(y) * pitch + x * 3 + b] =
            uint8_t((r0[sx * 3 + b] * w00 + r0[sx * 3 + 3 + b] * w01 + r1[sx * 3 + b] * w10 +
                     r1[sx * 3 + 3 + b] * w11) >>
                    16);
    }
  }
  return out;
}

TEST(StretchRGB24, MatchesTheFixedPointFormulaBitForBit) {
  struct Case {
    int sw, sh, dw, dh;
  };
  for (Case c : {Case{7, 5, 3, 2}, Case{4, 3, 13, 9}, Case{720, 576, 1024, 576},
                 Case{640, 480, 1280, 720}, Case{33, 17, 31, 19}}) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    const auto src = Pattern(size_t(c.sw) * c.sh * 3, c.sw);
    // Both buffers start as 0xEE, so padding the scaler leaves alone must match as well. The
    // formula indexes rows at sw·3, which fits the packed source passed here with a stride of 0.
    std::vector<uint8_t> out(size_t(AlignedStride(c.dw * 3)) * c.dh, 0xEE);
    StretchRGB24(src.data(), 0, out.data(), c.sw, c.sh, c.dw, c.dh, c.dw * 3);
    EXPECT_EQ(out, FormulaStretch(src, c.sw, c.sh, c.dw, c.dh));
  }
}

TEST(StretchRGB24, SameSizeCopiesRowsHonouringBothStrides) {
  const int w = 5, h = 3, srcStride = 20;  // 15 bytes of pixels, 5 of padding
  const auto src = Pattern(size_t(srcStride) * h, 7);
  std::vector<uint8_t> out(size_t(AlignedStride(w * 3)) * h, 0);
  StretchRGB24(src.data(), srcStride, out.data(), w, h, w, h, w * 3);
  for (int r = 0; r < h; ++r)
    for (int i = 0; i < w * 3; ++i) ASSERT_EQ(out[r * 16 + i], src[r * srcStride + i]);
}

// A large upscale of a tiny picture rounds its step up far enough to carry the last columns
// past the final source interval; the neighbour must come from inside the row.
TEST(StretchRGB24, LargeUpscaleOfTinySourceStaysInsideTheRow) {
  const std::vector<uint8_t> src = {10, 20, 30, 200, 210, 220};  // 2 x 1, exact size for ASan
  const int dw = 1000;
  std::vector<uint8_t> out(size_t(AlignedStride(dw * 3)), 0);
  // The step is (2·65536 + 1000)/2000 = 66. From x = 993 on, where 993·66 = 65538, the source
  // index reaches 1, the last pixel, whose right neighbour would lie outside the row.
  StretchRGB24(src.data(), 0, out.data(), 2, 1, dw, 1, dw * 3);
  for (int x = 0; x < dw; ++x) {
    ASSERT_GE(out[x * 3], 9) << x;  // weights may total 1/65536 short of one
    ASSERT_LE(out[x * 3], 200) << x;
  }
  EXPECT_EQ(out[(dw - 1) * 3 + 2], 220 * 65537u >> 16);  // clamped: the last pixel itself
}

TEST(CopyNV12, CopiesLumaAndEveryChromaRowFromPaddedRows) {
  // Odd height: 5 luma rows and 3 chroma rows; odd width: 3 U/V pairs per chroma row.
  const int w = 5, h = 5, stride = 8, pitch = 6;
  const size_t need = Nv12BytesNeeded(w, h, stride);
  // Five luma rows and three chroma rows make eight. The last row needs only its six chroma bytes,
  // not a full stride.
  EXPECT_EQ(need, size_t(stride) * 7 + 6);
  const auto src = Pattern(need, 3);  // exactly as large as needed: ASan catches overruns
  std::vector<uint8_t> dst(size_t(pitch) * Nv12Rows(h), 0);
  CopyNV12(src.data(), stride, dst.data(), w, h, pitch);
  for (int r = 0; r < h; ++r)
    for (int i = 0; i < w; ++i) ASSERT_EQ(dst[r * pitch + i], src[r * stride + i]);
  for (int r = h; r < Nv12Rows(h); ++r)
    for (int i = 0; i < Nv12ChromaRowBytes(w); ++i)
      ASSERT_EQ(dst[r * pitch + i], src[r * stride + i]) << "chroma row " << r - h;
}

TEST(FlipCopyRGB32, ReversesRowOrderWithStrides) {
  const int w = 3, h = 4, srcStride = 16, pitch = 20;
  const auto src = Pattern(size_t(srcStride) * h, 9);
  std::vector<uint8_t> dst(size_t(pitch) * h, 0);
  FlipCopyRGB32(src.data(), srcStride, dst.data(), w, h, pitch);
  for (int r = 0; r < h; ++r)
    for (int i = 0; i < w * 4; ++i) ASSERT_EQ(dst[r * pitch + i], src[(h - 1 - r) * srcStride + i]);
  // Byte 19 lies past the 12 pixel bytes of the first row.
  EXPECT_EQ(dst[pitch - 1], 0) << "padding untouched";
}

}  // namespace
}  // namespace tessaro::video

#include "video/software_path.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "video/frame_copy.h"

namespace tessaro::video {
namespace {

// A bottom-up B, G, R frame whose every byte differs from its neighbours, rows `stride` apart.
std::vector<uint8_t> Frame(int w, int h, int stride) {
  std::vector<uint8_t> f(size_t(stride) * h, 0xCD);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 3; ++x) f[size_t(y) * stride + x] = uint8_t(y * 37 + x * 11 + 5);
  return f;
}

// The image must be the scaler's bottom-up B, G, R output turned top-down, for window widths
// whose rows need padding to a multiple of four bytes as well as those that do not.
TEST(ScaleToWindow, IsTheScaledFrameTopDownInRgbOrder) {
  struct Case {
    int fw, fh, stride, ww, wh;
  };
  for (Case c : {Case{5, 3, 15, 5, 3}, Case{5, 3, 20, 5, 3}, Case{7, 5, 0, 13, 9},
                 Case{40, 30, 124, 33, 17}, Case{16, 9, 48, 8, 4}, Case{3, 2, 0, 1, 1}}) {
    SCOPED_TRACE(testing::Message() << c.fw << "x" << c.fh << " stride " << c.stride << " -> "
                                    << c.ww << "x" << c.wh);
    const int stride = c.stride ? c.stride : c.fw * 3;
    const auto f = Frame(c.fw, c.fh, stride);
    const QImage img = ScaleToWindow(f.data(), int32_t(f.size()), c.stride, c.fw, c.fh, c.ww, c.wh);
    ASSERT_EQ(img.size(), QSize(c.ww, c.wh));

    const int pitch = AlignedStride(c.ww * 3);
    std::vector<uint8_t> want(size_t(pitch) * c.wh);
    StretchRGB24(f.data(), stride, want.data(), c.fw, c.fh, c.ww, c.wh, c.ww * 3);
    int bad = 0;
    for (int y = 0; y < c.wh; ++y)
      for (int x = 0; x < c.ww; ++x) {
        const uint8_t* o = &want[size_t(c.wh - 1 - y) * pitch + x * 3];
        bad += img.pixel(x, y) != qRgb(o[2], o[1], o[0]);
      }
    EXPECT_EQ(bad, 0);
    if (c.fw == c.ww && c.fh == c.wh) {
      // At the same size the picture is the frame itself: the top row is the last one stored.
      const uint8_t* top = &f[size_t(c.fh - 1) * stride];
      EXPECT_EQ(img.pixel(0, 0), qRgb(top[2], top[1], top[0]));
    }
  }
}

TEST(ScaleToWindow, RefusesFramesItCannotRead) {
  const int w = 4, h = 3, stride = 16;
  const auto f = Frame(w, h, stride);
  const int32_t need = int32_t(PlaneBytesNeeded(w * 3, h, stride));  // 44: no padding after
  struct Case {
    const char* name;
    const uint8_t* sample;
    int32_t size, stride, fw, fh, ww, wh;
    bool drawn;
  };
  const Case cases[] = {
      {"exactly the bytes needed", f.data(), need, stride, w, h, 9, 7, true},
      {"one byte short", f.data(), need - 1, stride, w, h, 9, 7, false},
      {"tight rows need fewer bytes", f.data(), w * 3 * h, 0, w, h, 9, 7, true},
      {"tight rows, one byte short", f.data(), w * 3 * h - 1, 0, w, h, 9, 7, false},
      {"rows narrower than the pixels", f.data(), need, w * 3 - 1, w, h, 9, 7, false},
      {"no sample", nullptr, need, stride, w, h, 9, 7, false},
      {"empty frame", f.data(), need, stride, 0, h, 9, 7, false},
      {"window without width", f.data(), need, stride, w, h, 0, 7, false},
      {"window without height", f.data(), need, stride, w, h, 9, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QImage img = ScaleToWindow(c.sample, c.size, c.stride, c.fw, c.fh, c.ww, c.wh);
    EXPECT_EQ(!img.isNull(), c.drawn);
  }
}

}  // namespace
}  // namespace tessaro::video

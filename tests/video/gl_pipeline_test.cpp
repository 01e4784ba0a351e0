// The staging copy the GL pipeline uploads from; made on the caller's thread, no GL needed.
#include "video/gl_pipeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "video/frame_copy.h"

namespace tessaro::video {
namespace {

TEST(StageFrame, AcceptsExactlyTheFramesItCanRead) {
  std::vector<uint8_t> big(4096, 0x5A);
  struct Case {
    const char* name;
    bool nv12;
    int32_t w, h, stride;
    size_t size;
    bool staged;
  };
  const Case cases[] = {
      // NV12 needs rows as wide as a chroma row: an odd width needs one byte of padding.
      {"nv12 tight, even width", true, 4, 4, 0, Nv12BytesNeeded(4, 4, 4), true},
      {"nv12 tight, one byte short", true, 4, 4, 0, Nv12BytesNeeded(4, 4, 4) - 1, false},
      {"nv12 odd width, padded rows", true, 5, 5, 6, Nv12BytesNeeded(5, 5, 6), true},
      {"nv12 odd width, padded, short", true, 5, 5, 6, Nv12BytesNeeded(5, 5, 6) - 1, false},
      {"nv12 odd width, tight rows", true, 5, 5, 0, 1000, false},
      {"rgb32 tight", false, 3, 2, 0, 24, true},
      {"rgb32 tight, one byte short", false, 3, 2, 0, 23, false},
      {"rgb32 padded: last row unpadded", false, 3, 2, 16, 28, true},
      {"rgb32 padded, one byte short", false, 3, 2, 16, 27, false},
      {"rgb32 rows narrower than pixels", false, 3, 2, 11, 1000, false},
      {"no width", false, 0, 2, 0, 1000, false},
      {"no height", true, 4, 0, 0, 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> staging;
    EXPECT_EQ(StageFrame(big.data(), int32_t(c.size), c.stride, c.w, c.h, c.nv12, staging),
              c.staged);
  }
  std::vector<uint8_t> staging;
  EXPECT_FALSE(StageFrame(nullptr, 1000, 0, 4, 4, true, staging)) << "no sample";
}

// Upload reads NV12 at the chroma row width and RGB32 top-down with tight rows.
TEST(StageFrame, LaysOutRowsAsTheUploadReadsThem) {
  std::vector<uint8_t> src(256);
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i);
  std::vector<uint8_t> staging;

  ASSERT_TRUE(StageFrame(src.data(), int32_t(src.size()), 8, 5, 3, true, staging));
  ASSERT_EQ(staging.size(), 6u * 5);  // 3 luma + 2 chroma rows of 6 bytes
  EXPECT_EQ(staging[6], 8) << "second luma row";
  EXPECT_EQ(staging[3 * 6 + 5], 3 * 8 + 5) << "last byte of the first chroma row";

  ASSERT_TRUE(StageFrame(src.data(), int32_t(src.size()), 16, 3, 2, false, staging));
  ASSERT_EQ(staging.size(), 3u * 2 * 4);
  EXPECT_EQ(staging[0], 16) << "the top row is the last one stored";
  EXPECT_EQ(staging[12], 0);
}

}  // namespace
}  // namespace tessaro::video

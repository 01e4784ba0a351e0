// The preview's size, the positions its requests seek to, the picture it makes from a frame,
// and the renderer's type checks and report.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/dshow/allocator.h"
#include "platform/dshow/media_type.h"
#include "preview/bmp_render.h"
#include "preview/previewer.h"

namespace tessaro::preview {
namespace {

using namespace dshow;

TEST(PreviewSize, HeightFollowsTheSinglePrecisionAspectRatio) {
  struct Case {
    const char* name;
    int32_t x, y;
    double ar;
    int32_t height;
  };
  // The expected heights are 180 divided by the ratio, rounded down, for example 180 / 1.7777778 =
  // 101.25 gives 101. A ratio of 0 or NaN falls back to the frame's own shape: 180 * 180 / 320 =
  // 101.25 gives 101, and 640 by 480 gives 135. The last two cases are held between 1 and
  // kMaxPreviewHeight.
  const Case cases[] = {
      {"16:9", 1920, 1080, float(16.0 / 9.0), 101},
      {"4:3 (180 / 1.3333334 is just below 135)", 640, 480, float(4.0 / 3.0), 134},
      {"2.35:1", 470, 200, float(2.35), 76},
      {"square", 200, 200, 1.0, 180},
      {"no ratio: the picture's own", 320, 180, 0.0, 101},
      {"a ratio that is not a number", 640, 480, std::nan(""), 135},
      {"far too narrow", 10, 4000, 0.01, kMaxPreviewHeight},
      {"far too wide", 4000, 10, 1000.0, 1},
  };
  for (const Case& c : cases) {
    TPreviewSize s = PreviewSize(c.x, c.y, c.ar);
    EXPECT_EQ(s.width, 180) << c.name;
    EXPECT_EQ(s.height, c.height) << c.name;
  }
  // With no frame size and no ratio, the height is 0.
  EXPECT_EQ(PreviewSize(0, 0, 0.0).height, 0) << "no picture at all";
}

TEST(PreviewPosition, ClampsToTheFileAndPassesItsLengthUnchanged) {
  struct Case {
    int32_t requested, expected;
  };
  // Below 0 goes to 0, exactly the length passes, and anything past it becomes length - 1, so 6001
  // and INT32_MAX both give 5999.
  const int32_t lengths = 6000;
  const Case cases[] = {{-1, 0},          {-100000, 0},      {0, 0},
                        {2999, 2999},     {5999, 5999},      {6000, 6000},
                        {6001, 5999},     {INT32_MAX, 5999}};
  for (const Case& c : cases)
    EXPECT_EQ(ClampPreviewPosition(c.requested, lengths), c.expected) << c.requested;
}

// A bottom-up RGB24 frame whose rows are padded to 4 bytes, each row one grey level.
std::vector<uint8_t> RowRamp(int32_t w, int32_t h) {
  // Rounds the row bytes up to a multiple of 4: 322 * 3 = 966 becomes 968.
  const int32_t stride = (w * 3 + 3) & ~3;
  // Padding bytes stay 0xEE, so a picture that read them would show 0xEEEEEE grey.
  std::vector<uint8_t> f(static_cast<size_t>(stride) * h, 0xEE);  // padding marked
  for (int32_t row = 0; row < h; ++row)
    for (int32_t i = 0; i < w * 3; ++i) f[size_t(row) * stride + i] = uint8_t(row * 255 / (h - 1));
  return f;
}

TEST(PreviewBitmap, ReadsOnlyTheFrameAndIsTopDown) {
  const int32_t w = 322, h = 180;  // 966-byte rows, padded to 968
  std::vector<uint8_t> frame = RowRamp(w, h);
  const auto exact = static_cast<int32_t>(frame.size());

  // The last two arguments are the aspect ratio and the scale factor.
  QImage img = MakePreviewBitmap(frame.data(), exact, w, h, 16.0 / 9.0, 1.0);
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.size(), QSize(180, 101));
  // The frame's bottom row (first in memory) is black, its top row white: the picture's top
  // is bright and its bottom dark, and the padding never shows.
  EXPECT_GT(qGray(img.pixel(90, 0)), 240);
  EXPECT_LT(qGray(img.pixel(90, 100)), 15);
  // The mask drops alpha before comparing against the padding's grey.
  for (int x = 0; x < img.width(); ++x) EXPECT_NE(img.pixel(x, 50) & 0xFFFFFF, 0xEEEEEEu) << x;

  // A sample larger than the frame: the same picture (what lies beyond is not read).
  std::vector<uint8_t> larger = frame;
  larger.resize(frame.size() * 2, 0x55);
  EXPECT_EQ(MakePreviewBitmap(larger.data(), int32_t(larger.size()), w, h, 16.0 / 9.0, 1.0), img);

  // The last row's padding may be missing; one pixel byte less, or nothing: no picture.
  std::vector<uint8_t> shorter(frame.begin(), frame.end() - 3);
  EXPECT_FALSE(MakePreviewBitmap(shorter.data(), exact - 2, w, h, 16.0 / 9.0, 1.0).isNull());
  EXPECT_TRUE(MakePreviewBitmap(shorter.data(), exact - 3, w, h, 16.0 / 9.0, 1.0).isNull());
  // Null data or a zero width gives a null image.
  EXPECT_TRUE(MakePreviewBitmap(nullptr, exact, w, h, 16.0 / 9.0, 1.0).isNull());
  EXPECT_TRUE(MakePreviewBitmap(frame.data(), exact, 0, h, 16.0 / 9.0, 1.0).isNull());
}

TEST(PreviewBitmap, DevicePixelsForAScaleFactor) {
  std::vector<uint8_t> frame = RowRamp(320, 180);
  struct Case {
    double scale;
    QSize device;
    double ratio;
  };
  // The device size is the logical 180 by 101 times the scale, for example 270 by 152 at 1.5;
  // scales below 1 and NaN act as 1.
  const Case cases[] = {{1.0, {180, 101}, 1.0},
                        {2.0, {360, 202}, 2.0},
                        {1.5, {270, 152}, 1.5},
                        {0.5, {180, 101}, 1.0},  // never below one device pixel per pixel
                        {std::nan(""), {180, 101}, 1.0}};
  for (const Case& c : cases) {
    QImage img = MakePreviewBitmap(frame.data(), int32_t(frame.size()), 320, 180, 16.0 / 9.0,
                                   c.scale);
    EXPECT_EQ(img.size(), c.device) << c.scale;
    EXPECT_DOUBLE_EQ(img.devicePixelRatio(), c.ratio) << c.scale;
  }
}

MediaType VideoType(const GUID& subtype, int32_t w, int32_t h, uint32_t ax, uint32_t ay) {
  return MakeVideoInfo2Type(subtype, w, h, ax, ay, 400000);
}

TEST(Render2BMP, TypeChecks) {
  // An empty callback is enough here, since only type checks are made.
  ComPtr<TRender2BMP> r(new TRender2BMP({}));
  MediaType audio = MakePcmType(48000, 2, 16, false);
  MediaType streamRgb;
  streamRgb.majortype = MEDIATYPE_Stream;
  streamRgb.subtype = MEDIASUBTYPE_RGB24;
  MediaType audioInVih2 = VideoType(MEDIASUBTYPE_PCM, 320, 180, 16, 9);
  audioInVih2.majortype = MEDIATYPE_Audio;
  struct Case {
    const char* name;
    MediaType type;
    HRESULT check;
  };
  // A type is accepted here when it has a video major type, an RGB24 subtype or a VIDEOINFOHEADER2
  // format block; plain PCM audio has none of these and is refused.
  const Case cases[] = {
      {"RGB24 video", VideoType(MEDIASUBTYPE_RGB24, 320, 180, 16, 9), S_OK},
      {"any video", VideoType(MEDIASUBTYPE_NV12, 320, 180, 16, 9), S_OK},
      {"RGB24 of another major type", streamRgb, S_OK},
      {"a VIDEOINFOHEADER2 block", audioInVih2, S_OK},
      {"audio", audio, E_INVALIDARG},
  };
  for (const Case& c : cases) EXPECT_EQ(r->CheckMediaType(c.type), c.check) << c.name;
}

TEST(Render2BMP, ReportsTheConnectedPictureWithTheFirstSample) {
  struct Seen {
    IMediaSample* sample = nullptr;
    int32_t x = 0, y = 0;
    double ar = 0;
    int calls = 0;
  } seen;
  ComPtr<TRender2BMP> r(new TRender2BMP([&](IMediaSample* s, int32_t x, int32_t y, double ar) {
    seen = {s, x, y, ar, seen.calls + 1};
  }));

  MediaType shortBlock = VideoType(MEDIASUBTYPE_RGB24, 320, 180, 16, 9);
  // A format block one byte short of a VIDEOINFOHEADER2 is refused with E_UNEXPECTED, a different
  // result from the subtype and width refusals below.
  shortBlock.format.resize(sizeof(VIDEOINFOHEADER2) - 1);
  EXPECT_EQ(r->SetMediaType(shortBlock), E_UNEXPECTED);
  EXPECT_EQ(r->SetMediaType(VideoType(MEDIASUBTYPE_NV12, 320, 180, 16, 9)), E_INVALIDARG)
      << "only RGB24 can be read as a picture";
  EXPECT_EQ(r->SetMediaType(VideoType(MEDIASUBTYPE_RGB24, 0, 180, 16, 9)), E_INVALIDARG);
  // 47:20 is the 2.35:1 ratio, and this accepted type is the one reported with the first sample.
  ASSERT_EQ(r->SetMediaType(VideoType(MEDIASUBTYPE_RGB24, 470, 200, 47, 20)), S_OK);

  ComPtr<CMemAllocator> alloc(new CMemAllocator());
  // One buffer of 1024 bytes, alignment 1, no prefix; the callback only records the sample
  // pointer.
  ALLOCATOR_PROPERTIES want{1, 1024, 1, 0}, got{};
  ASSERT_EQ(alloc->SetProperties(want, &got), S_OK);
  ASSERT_EQ(alloc->Commit(), S_OK);
  ComPtr<IMediaSample> sample;
  ASSERT_EQ(alloc->GetBuffer(sample.ReleaseAndGetAddressOf(), nullptr, nullptr, 0), S_OK);
  // The callback receives the sample together with the width, height and ratio from the type set
  // at 759.
  r->OnReceiveFirstSample(sample.Get());
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.sample, sample.Get());
  EXPECT_EQ(seen.x, 470);
  EXPECT_EQ(seen.y, 200);
  // The ratio passes through a float, so it equals double(2.35f) and not 2.35.
  EXPECT_EQ(seen.ar, double(2.35f)) << "the ratio travels as a single";

  // A callback that throws costs its picture, not the streaming thread.
  ComPtr<TRender2BMP> throwing(new TRender2BMP(
      [](IMediaSample*, int32_t, int32_t, double) { throw std::runtime_error("bitmap"); }));
  EXPECT_NO_THROW(throwing->OnReceiveFirstSample(sample.Get()));
  // The sample is handed back before the allocator is decommitted.
  sample.Reset();
  alloc->Decommit();
}

}  // namespace
}  // namespace tessaro::preview

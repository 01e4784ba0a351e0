// NV12 frames converted by the presenter must look like the decoder's own RGB conversion of the
// same picture: both honour the stream's range and matrix tags and share one rule for untagged
// pictures.
#include <gtest/gtest.h>

#include <QTest>
#include <QWindow>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "filters/ffmpeg/video_decoder.h"
#include "platform/dshow/allocator.h"
#include "video/video_renderer.h"
#include "wait_for.h"

namespace tessaro::video {
namespace {

using namespace dshow;
using testing_support::LimitMs;
using testing_support::WaitFor;

constexpr int kWinW = 320, kWinH = 180;
// Four flat blocks side by side; the first is near black, where a range mistake shows most.
constexpr uint8_t kBlocks[4][3] = {{12, 128, 128}, {81, 90, 200}, {145, 80, 60}, {200, 150, 110}};

// Builds an NV12 frame of four vertical blocks. The block index x·4/w picks the kBlocks entry, so
// at w = 640, columns 0 to 159 are block 0. Luma fills every row, and the half-height chroma plane
// stores U then V for each pair of columns. Returns null if the buffer cannot be allocated.
ff::FramePtr Nv12Frame(int w, int h) {
  ff::FramePtr f = ff::MakeFrame();
  f->format = AV_PIX_FMT_NV12;
  f->width = w;
  f->height = h;
  if (av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f->data[0][y * f->linesize[0] + x] = kBlocks[x * 4 / w][0];
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w; x += 2) {
      f->data[1][y * f->linesize[1] + x] = kBlocks[x * 4 / w][1];
      f->data[1][y * f->linesize[1] + x + 1] = kBlocks[x * 4 / w][2];
    }
  return f;
}

TEST(ColourPaths, Nv12MatchesTheDecodersRgbConversion) {
  struct Case {
    const char* name;
    int w, h;
    AVColorSpace space;
    AVColorPrimaries primaries;
    AVColorRange range;
  };
  // The last two untagged cases differ only in height, 544 against 720 lines, so the shared rule
  // for untagged pictures is compared on both paths at each height.
  const Case cases[] = {
      {"full range, BT.601", 640, 480, AVCOL_SPC_BT470BG, AVCOL_PRI_UNSPECIFIED, AVCOL_RANGE_JPEG},
      {"full range, untagged matrix", 320, 240, AVCOL_SPC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED,
       AVCOL_RANGE_JPEG},
      {"full range, BT.709", 1280, 720, AVCOL_SPC_BT709, AVCOL_PRI_UNSPECIFIED, AVCOL_RANGE_JPEG},
      {"BT.709 tagged, 360 lines", 640, 360, AVCOL_SPC_BT709, AVCOL_PRI_UNSPECIFIED,
       AVCOL_RANGE_MPEG},
      {"BT.601 tagged, 720 lines", 1280, 720, AVCOL_SPC_SMPTE170M, AVCOL_PRI_UNSPECIFIED,
       AVCOL_RANGE_MPEG},
      {"BT.709 primaries only, 360 lines", 640, 360, AVCOL_SPC_UNSPECIFIED, AVCOL_PRI_BT709,
       AVCOL_RANGE_UNSPECIFIED},
      {"untagged, wide but 544 lines", 1280, 544, AVCOL_SPC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED,
       AVCOL_RANGE_UNSPECIFIED},
      {"untagged, 720 lines", 1280, 720, AVCOL_SPC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED,
       AVCOL_RANGE_UNSPECIFIED},
  };

  QWindow window;
  window.resize(kWinW, kWinH);
  auto renderer = com::MakeCom<TVideoRenderer>(&window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, LimitMs(5000)));
  TfrmRenderer& presenter = renderer->Presenter();
  // The comparison needs the GL presenter with NV12 input. A fallback to GDI, or a presenter
  // without NV12, fails here instead of comparing some other path.
  ASSERT_FALSE(presenter.useGDI()) << "no OpenGL under this display";
  ASSERT_FALSE(presenter.noNV12());
  presenter.SetCapture(true);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ff::FramePtr frame = Nv12Frame(c.w, c.h);
    ASSERT_TRUE(frame);
    frame->colorspace = c.space;
    frame->color_primaries = c.primaries;
    frame->color_range = c.range;

    // The RGB path: the decoder's conversion to bottom-up B, G, R, X rows.
    AVCodecParameters par{};
    par.codec_type = AVMEDIA_TYPE_VIDEO;
    par.codec_id = AV_CODEC_ID_RAWVIDEO;
    par.format = AV_PIX_FMT_NV12;
    par.width = c.w;
    par.height = c.h;
    std::string err;
    // A raw-video decoder built from these parameters is used only for its Convert, which produces
    // both the RGB reference and the NV12 sample bytes.
    auto decoder = ff::VideoDecoderCore::Create(par, 1, &err);
    ASSERT_TRUE(decoder) << err;
    const ff::ImageLayout rgbLayout = ff::LayoutOf(ff::PixelOut::RGB32, c.w, c.h);
    std::vector<uint8_t> rgb(rgbLayout.size);
    ASSERT_TRUE(decoder->Convert(*frame, ff::PixelOut::RGB32, rgb.data()));

    // The NV12 path: the type the decoder announces, a frame in its layout, the presenter.
    const ff::ImageLayout nv12Layout = ff::LayoutOf(ff::PixelOut::NV12, c.w, c.h);
    MediaType type = MakeVideoInfo2Type(MEDIASUBTYPE_NV12, c.w, c.h, 0, 0, 40 * kUnitsPerMs);
    // The colour tags resolved from the frame are written into the media type's control flags.
    // Through these the presenter gets the range and matrix that the decoder applied.
    reinterpret_cast<VIDEOINFOHEADER2*>(type.format.data())->dwControlFlags =
        ff::ColourControlFlags(ff::ResolveColour(*frame));
    ASSERT_EQ(renderer->SetMediaType(type), com::S_OK);
    auto alloc = com::MakeCom<CMemAllocator>();
    ALLOCATOR_PROPERTIES want{1, int32_t(nv12Layout.size), 1, 0}, got;
    ASSERT_EQ(alloc->SetProperties(want, &got), com::S_OK);
    ASSERT_EQ(alloc->Commit(), com::S_OK);
    ComPtr<IMediaSample> sample;
    ASSERT_EQ(alloc->GetBuffer(sample.ReleaseAndGetAddressOf(), nullptr, nullptr, 0), com::S_OK);
    uint8_t* p = nullptr;
    sample->GetPointer(&p);
    ASSERT_TRUE(decoder->Convert(*frame, ff::PixelOut::NV12, p));
    sample->SetActualDataLength(int32_t(nv12Layout.size));
    // Read before rendering, so the wait below sees this frame's presentation and not an earlier
    // one.
    const uint64_t before = presenter.GetStats().presented;
    ASSERT_EQ(renderer->DoRenderSample(sample.Get()), com::S_OK);
    ASSERT_TRUE(WaitFor([&] { return presenter.GetStats().presented > before; }));
    ASSERT_TRUE(presenter.WaitIdle(LimitMs(1000)));
    const QImage img = presenter.LastPicture().convertToFormat(QImage::Format_RGB32);
    // The sample is released and the allocator decommitted before the next case sets a new media
    // type.
    sample.Reset();
    alloc->Decommit();
    ASSERT_EQ(img.size(), QSize(kWinW, kWinH));

    // The picture keeps its shape, centred: the middle of each block in both pictures.
    const double shown = std::min<double>(kWinW, double(kWinH) * c.w / c.h);
    for (int b = 0; b < 4; ++b) {
      // The middle of block b across the shown width: for b = 0 and a width of 240, 160 −
      // 0.375·240 = 70.
      const QRgb shownPx = img.pixel(int(kWinW / 2 + ((b + 0.5) / 4 - 0.5) * shown), kWinH / 2);
      // The RGB rows are bottom-up, so row h − 1 − h/2 is the picture's middle line. Column (2b +
      // 1)·w/8 is the middle of block b, at four bytes per pixel in B, G, R order.
      const uint8_t* ref =
          &rgb[size_t(c.h - 1 - c.h / 2) * rgbLayout.stride + size_t((b * 2 + 1) * c.w / 8) * 4];
      const int d = std::max({std::abs(qRed(shownPx) - ref[2]), std::abs(qGreen(shownPx) - ref[1]),
                              std::abs(qBlue(shownPx) - ref[0])});
      EXPECT_LE(d, 2) << "block " << b << ": NV12 path " << qRed(shownPx) << "," << qGreen(shownPx)
                      << "," << qBlue(shownPx) << ", RGB path " << int(ref[2]) << "," << int(ref[1])
                      << "," << int(ref[0]);
    }
  }
}

}  // namespace
}  // namespace tessaro::video

// Draws known frames through the presenter into a real window under Xvfb/Mesa and compares the
// pixels read back with the CPU reference of the adjustment.
#include "video/presenter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "video/frame_copy.h"
#include "video/geometry.h"
#include "wait_for.h"

namespace tessaro::video {
namespace {

using testing_support::LimitMs;
using testing_support::WaitFor;

constexpr int kW = 320, kH = 180;

// A top-down 8-bit RGB picture and its bottom-up B, G, R, X frame.
struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;  // top-down, 3 bytes a pixel
  const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * w + x) * 3]; }
  std::vector<uint8_t> Rgb32() const {
    std::vector<uint8_t> f(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* o = &f[(size_t(h - 1 - y) * w + x) * 4];
        const uint8_t* p = at(x, y);
        o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = 0x7F;  // X byte must be ignored
      }
    return f;
  }
};

// Colour bars over the upper part, a hard black/white edge and a weakly coloured patch below.
Picture Bars(int w, int h) {
  static const uint8_t bars[][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                    {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
  Picture p{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* o = &p.rgb[(size_t(y) * w + x) * 3];
      const uint8_t* c;
      static const uint8_t white[3] = {255, 255, 255}, black[3] = {0, 0, 0},
                           weak[3] = {150, 128, 120};
      if (y < h / 2)
        c = bars[x * 8 / w];
      else if (x < w / 2)
        c = x < w / 4 ? black : white;
      else
        c = weak;
      std::copy(c, c + 3, o);
    }
  return p;
}

// Bilinear sampling of an 8-bit texture with clamped edges, texel centres at (i + 0.5) / size.
Rgba SampleLinear(const Picture& p, float u, float v) {
  const float x = u * p.w - 0.5f, y = v * p.h - 0.5f;
  const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
  const float fx = x - x0, fy = y - y0;
  auto px = [&](int xi, int yi, int c) {
    xi = std::clamp(xi, 0, p.w - 1);
    yi = std::clamp(yi, 0, p.h - 1);
    return p.at(xi, yi)[c] / 255.0f;
  };
  float out[3];
  for (int c = 0; c < 3; ++c)
    out[c] = (px(x0, y0, c) * (1 - fx) + px(x0 + 1, y0, c) * fx) * (1 - fy) +
             (px(x0, y0 + 1, c) * (1 - fx) + px(x0 + 1, y0 + 1, c) * fx) * fy;
  return {out[0], out[1], out[2], 1.0f};
}

uint8_t To8(float v) {
  return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
}

// Counts pixels of `img` further than `tol` from `want(x, y)` in any channel.
int Mismatches(const QImage& img, const std::function<Rgba(int, int)>& want, int tol,
               std::string* first) {
  int bad = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QRgb got = img.pixel(x, y);
      const Rgba w = want(x, y);
      const int d = std::max({std::abs(qRed(got) - To8(w.r)), std::abs(qGreen(got) - To8(w.g)),
                              std::abs(qBlue(got) - To8(w.b))});
      if (d > tol && bad++ == 0 && first)
        *first = "(" + std::to_string(x) + "," + std::to_string(y) + ") got " +
                 std::to_string(qRed(got)) + "," + std::to_string(qGreen(got)) + "," +
                 std::to_string(qBlue(got)) + " want " + std::to_string(To8(w.r)) + "," +
                 std::to_string(To8(w.g)) + "," + std::to_string(To8(w.b));
    }
  return bad;
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (value) setenv(name, value, 1);
  }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

class Presenter {
 public:
  explicit Presenter(int w = kW, int h = kH) {
    window.resize(w, h);
    r = std::make_unique<TfrmRenderer>(&window);
    window.show();
    exposed = QTest::qWaitForWindowExposed(&window, LimitMs(5000));
    r->SetCapture(true);
  }
  ~Presenter() { r.reset(); }
  // Hands a frame over and waits until it is on screen and the draw is over (a draw counts as
  // presented just before it lets go, and a frame handed over before that would be dropped);
  // false if it was not presented.
  bool Show(const uint8_t* frame, int size, bool repeats = false, int stride = 0) {
    const uint64_t before = r->GetStats().presented;
    r->DoRenderSample(frame, size, 0, 1, repeats, stride);
    return WaitPresented(before + 1) && r->WaitIdle(LimitMs(1000));
  }
  bool Show(const std::vector<uint8_t>& f, bool repeats = false) {
    return Show(f.data(), int(f.size()), repeats);
  }
  bool WaitPresented(uint64_t n) {
    return WaitFor([&] { return r->GetStats().presented >= n; });
  }
  void ResetConstants() {
    const auto init = InitialConstants();
    for (int i = kFirstConstant; i <= kLastConstant; ++i)
      r->SetPSConstant(i, init[i - kFirstConstant].value);
  }
  QImage Grab() const { return r->LastPicture().convertToFormat(QImage::Format_RGB32); }

  QWindow window;
  std::unique_ptr<TfrmRenderer> r;
  bool exposed = false;
};

// ---- OpenGL path, both shader variants ----

class GlPresenter : public testing::TestWithParam<const char*> {
 protected:
  ScopedEnv env{"TESSARO_VIDEO_GLSL", GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Variants, GlPresenter, testing::Values("330", "120"),
                         [](const auto& param_info) {
                           return std::string("glsl") + param_info.param;
                         });

TEST_P(GlPresenter, AdjustmentMatchesTheCpuReference) {
  Presenter p;
  ASSERT_TRUE(p.exposed);
  ASSERT_FALSE(p.r->useGDI()) << "no OpenGL under this display";
  EXPECT_EQ(p.r->Variant(),
            std::string(GetParam()) == "120" ? GlslVariant::k120 : GlslVariant::k330);
  const Picture pic = Bars(kW, kH);
  EXPECT_EQ(p.r->ResetDevice(kW, kH, 16.0 / 9, false), kPathOpenGL);
  const auto frame = pic.Rgb32();
  ASSERT_TRUE(p.Show(frame));

  struct Case {
    const char* name;
    std::vector<std::pair<int, float>> constants;
  };
  const Case cases[] = {
      {"initial", {}},
      {"saturation 0", {{6, 0.0f}}},
      {"contrast -1, brightness 0.2", {{4, -1.0f}, {3, 0.2f}}},
      {"hue 120", {{5, 120.0f}}},
      {"brightness 0.5", {{3, 0.5f}}},
      {"sharpening", {{8, 1.0f}}},
      {"vibrance", {{7, 0.8f}}},
      {"negative boosts", {{8, -1.0f}, {7, -1.0f}}},
      {"everything", {{3, -0.1f}, {4, 0.3f}, {5, -40.0f}, {6, 1.4f}, {7, 0.5f}, {8, 0.7f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p.ResetConstants();
    AdjustParams params;
    for (auto [idx, v] : c.constants) {
      p.r->SetPSConstant(idx, v);
      float* field[] = {&params.brightness, &params.contrast, &params.hue,
                        &params.saturation, &params.vibrance, &params.sharp_strength};
      *field[idx - kFirstConstant] = v;
    }
    // A repeat re-runs only the adjustment over what was uploaded: the constants show at once.
    ASSERT_TRUE(p.Show(nullptr, 0, true));
    const QImage img = p.Grab();
    ASSERT_EQ(img.size(), QSize(kW, kH));
    std::string first;
    const int bad = Mismatches(
        img,
        [&](int x, int y) {
          return Adjust([&](float u, float v) { return SampleLinear(pic, u, v); }, (x + 0.5f) / kW,
                        (y + 0.5f) / kH, params);
        },
        3, &first);
    EXPECT_EQ(bad, 0) << "first: " << first;
  }

  // Plain facts the reference comparison rests on, read off the window directly.
  p.ResetConstants();
  p.r->SetPSConstant(5, 120);
  ASSERT_TRUE(p.Show(nullptr, 0, true));
  const QRgb red = p.Grab().pixel(kW * 5 / 8 + 10, 10);  // the red bar
  EXPECT_LT(qRed(red), 20);
  EXPECT_GT(qGreen(red), 220);
  EXPECT_LT(qBlue(red), 20);
  p.ResetConstants();
  p.r->SetPSConstant(3, 0.5f);
  ASSERT_TRUE(p.Show(nullptr, 0, true));
  EXPECT_EQ(p.Grab().pixel(kW * 3 / 8, kH * 3 / 4), qRgb(255, 255, 255)) << "white stays white";
  EXPECT_NEAR(qGreen(p.Grab().pixel(10, kH * 3 / 4)), 128, 1) << "black lifted by half";
}

TEST_P(GlPresenter, Nv12UsesBt601ForSdAndBt709ForHd) {
  Presenter p;
  ASSERT_TRUE(p.exposed);
  ASSERT_EQ(p.r->SetVideoWindow(&p.window), kPathOpenGL);
  // Four flat blocks of strong colour, where the two matrices differ by far more than tolerance.
  const uint8_t blocks[4][3] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {170, 166, 16}};
  for (auto [w, h, stride] : {std::tuple{320, 180, 320}, std::tuple{1280, 720, 1344}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    std::vector<uint8_t> f(size_t(stride) * (h + h / 2), 0xAB);  // padding bytes are junk
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) f[size_t(y) * stride + x] = blocks[x * 4 / w][0];
    for (int y = 0; y < h / 2; ++y)
      for (int x = 0; x < w; x += 2) {
        f[size_t(h + y) * stride + x] = blocks[x * 4 / w][1];
        f[size_t(h + y) * stride + x + 1] = blocks[x * 4 / w][2];
      }
    p.r->ResetDevice(w, h, 16.0 / 9, true);
    ASSERT_TRUE(p.Show(f.data(), int(f.size()), false, stride));
    const QImage img = p.Grab();
    const bool hd = h >= 720;
    for (int b = 0; b < 4; ++b) {
      const Rgba want = YuvToRgb(blocks[b][0], blocks[b][1], blocks[b][2], hd);
      const Rgba other = YuvToRgb(blocks[b][0], blocks[b][1], blocks[b][2], !hd);
      ASSERT_GT(std::abs(To8(want.r) - To8(other.r)) + std::abs(To8(want.g) - To8(other.g)), 10);
      std::string first;
      const int bad = Mismatches(
          img.copy(b * kW / 4 + 4, 4, kW / 4 - 8, kH - 8), [&](int, int) { return want; }, 3,
          &first);
      EXPECT_EQ(bad, 0) << "block " << b << ": " << first;
    }
  }
  // A buffer shorter than the frame needs is not read, and not drawn.
  const uint64_t drawn = p.r->GetStats().presented;
  std::vector<uint8_t> shortFrame(320 * 180);
  p.r->ResetDevice(320, 180, 16.0 / 9, true);
  p.r->DoRenderSample(shortFrame.data(), int(shortFrame.size()), 0, 1, false);
  ASSERT_TRUE(p.r->WaitIdle(LimitMs(1000)));
  EXPECT_EQ(p.r->GetStats().presented, drawn);
  EXPECT_EQ(p.r->GetStats().dropped_other, 1u);
}

// A frame whose owner lets the presenter hold it is read in place instead of copied: the same
// picture, the buffer given back once uploaded, and repaints drawn without it. Frames whose rows
// the textures cannot read in place (odd row length) are copied and not held.
TEST_P(GlPresenter, HeldFrameIsReadInPlaceThenGivenBack) {
  Presenter p;
  ASSERT_TRUE(p.exposed);
  for (auto [w, h, stride] : {std::tuple{1280, 720, 1344}, std::tuple{320, 180, 320}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h << " stride " << stride);
    std::vector<uint8_t> f(size_t(stride) * (h + h / 2), 0xAB);  // padding bytes are junk
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) f[size_t(y) * stride + x] = uint8_t(16 + (x * 7 + y * 3) % 220);
    for (int y = 0; y < h / 2; ++y)
      for (int x = 0; x < w; ++x) f[size_t(h + y) * stride + x] = uint8_t(40 + (x * 5 + y) % 180);
    p.r->ResetDevice(w, h, 16.0 / 9, true);
    ASSERT_TRUE(p.Show(f.data(), int(f.size()), false, stride));
    const QImage copied = p.Grab();

    auto buf = std::make_shared<std::vector<uint8_t>>(f);
    const std::weak_ptr<const void> watch = buf;
    const uint64_t before = p.r->GetStats().presented;
    p.r->DoRenderSample(buf->data(), int(buf->size()), 0, 1, false, stride, buf);
    buf.reset();  // from here only the presenter can keep it alive
    ASSERT_TRUE(p.WaitPresented(before + 1));
    ASSERT_TRUE(p.r->WaitIdle(LimitMs(1000)));
    EXPECT_TRUE(watch.expired()) << "the buffer is given back once uploaded";
    EXPECT_EQ(p.Grab(), copied);
    p.r->SetPSConstant(6, 1.0f);  // something changed: the repaint draws
    ASSERT_TRUE(p.Show(nullptr, 0, true));
    EXPECT_EQ(p.Grab(), copied) << "a repaint needs no bytes while the textures hold the frame";
  }
  // Rows an odd number of bytes apart cannot be read in place: the frame is copied before the
  // call returns.
  constexpr int w = 320, h = 180, stride = 321;
  auto odd = std::make_shared<std::vector<uint8_t>>(Nv12BytesNeeded(w, h, stride), uint8_t(128));
  const std::weak_ptr<const void> watch = odd;
  p.r->ResetDevice(w, h, 16.0 / 9, true);
  const uint64_t before = p.r->GetStats().presented;
  p.r->DoRenderSample(odd->data(), int(odd->size()), 0, 1, false, stride, odd);
  odd.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(p.WaitPresented(before + 1));
}

// Column of the first non-black pixel and of the first non-red pixel in the middle row.
std::pair<int, int> Edges(const QImage& img) {
  int firstLit = -1, firstBlue = -1;
  for (int x = 0; x < img.width(); ++x) {
    const QRgb c = img.pixel(x, img.height() / 2);
    if (firstLit < 0 && (qRed(c) > 60 || qBlue(c) > 60)) firstLit = x;
    if (firstBlue < 0 && qBlue(c) > qRed(c)) firstBlue = x;
  }
  return {firstLit, firstBlue};
}

// Red up to a quarter of the width, blue after it.
std::vector<uint8_t> QuarterRed(int w, int h) {
  Picture pic{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* o = &pic.rgb[(size_t(y) * w + x) * 3];
      o[0] = x < w / 4 ? 255 : 0;
      o[2] = x < w / 4 ? 0 : 255;
    }
  return pic.Rgb32();
}

TEST_P(GlPresenter, PlacementWarpAndPendingParameters) {
  Presenter p;
  ASSERT_TRUE(p.exposed);
  const auto f43 = QuarterRed(64, 48);

  // 4:3 in 320 x 180: bars of round((320 - 240) / 2) = 40 columns. The refresh that
  // SetVideoWindow makes must not overwrite the pending 4:3 parameters.
  p.r->ResetDevice(64, 48, 4.0 / 3, false);
  EXPECT_EQ(p.r->SetVideoWindow(&p.window), kPathOpenGL);
  EXPECT_DOUBLE_EQ(p.r->NewAspect(), 4.0 / 3);
  ASSERT_TRUE(p.Show(f43));
  EXPECT_EQ(Edges(p.Grab()), std::make_pair(40, 100));
  EXPECT_EQ(p.Grab().pixel(280, 90), qRgb(0, 0, 0));
  EXPECT_NE(p.Grab().pixel(279, 90), qRgb(0, 0, 0));

  // Forced 16:9 fills the window; a 4:3 picture is warped, its red quarter growing past the
  // quarter of the window, while an exactly 1.6 picture is not warped.
  p.r->SetDisplayMode(dm16x9forced);
  p.r->ResetDevice(64, 48, 4.0 / 3, false);
  ASSERT_TRUE(p.Show(f43));
  auto [lit, blue] = Edges(p.Grab());
  EXPECT_EQ(lit, 0);
  EXPECT_GT(blue, 88);
  const auto f16 = QuarterRed(64, 40);
  p.r->ResetDevice(64, 40, 1.6, false);
  ASSERT_TRUE(p.Show(f16));
  std::tie(lit, blue) = Edges(p.Grab());
  EXPECT_EQ(lit, 0);
  EXPECT_NEAR(blue, 80, 1);

  // Resizing while paused: the next repeat places the uploaded picture at the new size
  // (16:9 in 400 x 300: bars of round(37.5) = 38 rows) without reading the sample.
  p.r->SetDisplayMode(dmKeepAspectRatio);
  p.r->ResetDevice(64, 36, 16.0 / 9, false);
  ASSERT_TRUE(p.Show(QuarterRed(64, 36)));
  p.window.resize(400, 300);
  // The presenter learns the new size when the window system confirms it.
  QImage img;
  bool shown = true;
  WaitFor([&] {
    shown = p.Show(nullptr, 0, true);
    img = p.Grab();
    return !shown || img.size() == QSize(400, 300);
  });
  ASSERT_TRUE(shown);
  ASSERT_EQ(img.size(), QSize(400, 300));
  EXPECT_EQ(img.pixel(200, 37), qRgb(0, 0, 0));
  EXPECT_NE(img.pixel(200, 38), qRgb(0, 0, 0));
  EXPECT_NE(img.pixel(200, 261), qRgb(0, 0, 0));
  EXPECT_EQ(img.pixel(200, 262), qRgb(0, 0, 0));
}

TEST_P(GlPresenter, BusyDrawIsDroppedAndKillStopsEverything) {
  Presenter p;
  ASSERT_TRUE(p.exposed);
  p.r->ResetDevice(kW, kH, 16.0 / 9, false);
  const auto a = QuarterRed(kW, kH);
  std::vector<uint8_t> b(a.size(), 0xFF);  // white

  // The second frame arrives while the first is being drawn, so it is dropped, not queued.
  bool sawDrop = false;
  for (int attempt = 0; attempt < 5 && !sawDrop; ++attempt) {
    const auto before = p.r->GetStats();
    p.r->DoRenderSample(a.data(), int(a.size()), 0, 1, false);
    p.r->DoRenderSample(b.data(), int(b.size()), 0, 1, false);
    ASSERT_TRUE(p.WaitPresented(before.presented + 1));
    ASSERT_TRUE(p.r->WaitIdle(LimitMs(2000)));
    const auto after = p.r->GetStats();
    if (after.dropped_busy == before.dropped_busy) continue;
    sawDrop = true;
    EXPECT_EQ(after.presented, before.presented + 1);
    EXPECT_EQ(p.Grab().pixel(10, 10), qRgb(255, 0, 0)) << "the first frame is on screen";
  }
  ASSERT_TRUE(sawDrop);
  ASSERT_TRUE(p.Show(b)) << "the next frame after the busy one is drawn";
  EXPECT_EQ(p.Grab().pixel(10, 10), qRgb(255, 255, 255));

  p.r->Kill();
  EXPECT_TRUE(p.r->killed());
  const auto killedAt = p.r->GetStats();
  p.r->DoRenderSample(a.data(), int(a.size()), 0, 1, false);
  p.r->DoRenderSample(nullptr, 0, 0, 0, true);
  p.r->ResetDevice(kW, kH, 4.0 / 3, false);
  p.r->DoRenderSample(a.data(), int(a.size()), 0, 1, true);
  // A draw accepted after Kill would hold the draw lock until it had presented, so once the
  // presenter is idle and queued events have run, anything drawn would show in the count.
  ASSERT_TRUE(p.r->WaitIdle(LimitMs(2000)));
  QCoreApplication::processEvents();
  EXPECT_EQ(p.r->GetStats().presented, killedAt.presented);
  EXPECT_EQ(p.Grab().pixel(10, 10), qRgb(255, 255, 255));
}

// A paused seek hands a new frame over while the repaint timer may be redrawing the old one:
// the new frame must follow that redraw, never be dropped, whatever it changes with it.
TEST_P(GlPresenter, NewFrameFollowsARedrawInProgress) {
  Presenter p;
  ASSERT_TRUE(p.exposed);
  p.r->ResetDevice(kW, kH, 16.0 / 9, false);
  const auto quarter = QuarterRed(kW, kH);
  const std::vector<uint8_t> white(quarter.size(), 0xFF);
  ASSERT_TRUE(p.Show(quarter));
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(testing::Message() << "try " << i);
    const bool toWhite = i % 2 == 0;
    const auto before = p.r->GetStats();
    p.r->DoRenderSample(nullptr, 0, 0, 0, true);           // the redraw takes the draw lock at once
    if (i == 4) p.r->ResetDevice(kW, kH, 4.0 / 3, false);  // new parameters ride along
    const auto& next = toWhite ? white : quarter;
    p.r->DoRenderSample(next.data(), int(next.size()), 0, 1, false);
    ASSERT_TRUE(p.r->WaitIdle(LimitMs(2000)));
    EXPECT_EQ(p.r->GetStats().presented, before.presented + 2);
    EXPECT_EQ(p.Grab().pixel(kW / 2, kH / 2), toWhite ? qRgb(255, 255, 255) : qRgb(0, 0, 255));
  }
  // From the 4:3 frame on, the picture has bars.
  EXPECT_EQ(p.Grab().pixel(2, kH / 2), qRgb(0, 0, 0));
}

// The GL driver's own count of fragments drawn: without an adjustment or a warp each picture
// pixel is shaded once (the bars are only cleared); an adjustment adds one pass over the window,
// and a repaint with new constants runs only that pass.
TEST_P(GlPresenter, ShadesEachPixelOncePerFrameWithoutAnAdjustment) {
  Presenter p;
  ASSERT_TRUE(p.exposed);
  p.r->SetCountFragments(true);
  const auto f43 = QuarterRed(64, 48);
  const uint64_t picture = 240 * kH, window = uint64_t(kW) * kH;  // 4:3 in 320 x 180
  struct Case {
    const char* name;
    std::function<void()> set;
    bool newFrame;
    int passes;
    uint64_t fragments;
  };
  const Case cases[] = {
      {"initial", [] {}, true, 1, picture},
      {"repaint", [] {}, false, 1, picture},
      {"brightness", [&] { p.r->SetPSConstant(3, 0.1f); }, true, 2, picture + window},
      {"repaint with new constants", [&] { p.r->SetPSConstant(4, 0.2f); }, false, 1, window},
      {"back to neutral", [&] { p.ResetConstants(); }, false, 1, picture},
      {"sharpening alone", [&] { p.r->SetPSConstant(8, 0.5f); }, true, 2, picture + window},
      {"non-positive boosts", [&] {
         p.r->SetPSConstant(8, 0.0f);
         p.r->SetPSConstant(7, -1.0f);
       }, true, 1, picture},
      // The window-sized texture still holds an older frame: it must be placed again.
      {"adjusted while paused", [&] { p.r->SetPSConstant(3, 0.1f); }, false, 2, picture + window},
  };
  p.r->ResetDevice(64, 48, 4.0 / 3, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.set();
    ASSERT_TRUE(p.Show(f43, !c.newFrame));
    EXPECT_EQ(p.r->GetStats().last_passes, c.passes);
    EXPECT_EQ(p.r->GetStats().last_fragments, c.fragments);
    EXPECT_EQ(Edges(p.Grab()), std::make_pair(40, 100)) << "placement kept";
  }
  // A warped picture needs the strip, so the second pass runs even without an adjustment.
  p.r->SetDisplayMode(dm16x9forced);
  p.r->ResetDevice(64, 48, 4.0 / 3, false);
  ASSERT_TRUE(p.Show(f43));
  EXPECT_EQ(p.r->GetStats().last_passes, 2);
  EXPECT_EQ(p.r->GetStats().last_fragments, window + window);
}

// Redrawing is needed only after something shown changed, and a resize is such a change.
TEST_P(GlPresenter, NeedsRedrawOnlyAfterAChange) {
  Presenter p;
  ASSERT_TRUE(p.exposed);
  p.r->ResetDevice(kW, kH, 16.0 / 9, false);
  const auto frame = QuarterRed(kW, kH);
  // The window system may confirm the window's showing late (more so on a busy machine), and
  // such an expose rightly asks for a redraw: a picture is shown again until one leaves nothing
  // to redraw. A draw that never clears the need still fails.
  const auto showSettles = [&](bool repeat) {
    for (int shown = 0; shown < 5; ++shown) {
      if (!p.Show(frame, repeat) || !p.r->WaitIdle(LimitMs(2000))) return false;
      QCoreApplication::processEvents();
      if (!p.r->NeedsRedraw()) return true;
    }
    return false;
  };
  EXPECT_TRUE(showSettles(false));
  const std::function<void()> changes[] = {
      [&] { p.r->SetPSConstant(3, 0.1f); },
      [&] { p.r->SetDisplayMode(dm16x9forced); },
      [&] { p.r->ResetDevice(0, 0, 0, false); },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    SCOPED_TRACE(testing::Message() << "change " << i);
    changes[i]();
    EXPECT_TRUE(p.r->NeedsRedraw());
    EXPECT_TRUE(showSettles(true));  // new parameters read the frame again
  }
  p.window.resize(kW + 40, kH + 20);
  EXPECT_TRUE(WaitFor([&] { return p.r->NeedsRedraw(); })) << "once the window system confirms";
}

// Without a compositor, only swaps synchronised to the vertical blank keep pictures from
// tearing: a window the presenter sets up asks for them.
TEST(GlPresenterPaths, WindowsItSetsUpSwapOnTheVerticalBlank) {
  Presenter p;
  ASSERT_FALSE(p.r->useGDI()) << "no OpenGL under this display";
  EXPECT_EQ(p.window.format().swapInterval(), 1);
  QWindow other;
  p.r->SetVideoWindow(&other);
  EXPECT_EQ(other.format().swapInterval(), 1);
  p.r->SetVideoWindow(&p.window);
}

TEST(GlPresenterPaths, SetVideoWindowReportsThePath) {
  {
    Presenter p;
    EXPECT_EQ(p.r->SetVideoWindow(&p.window), kPathOpenGL);
    EXPECT_FALSE(p.r->noNV12());
  }
  {
    ScopedEnv env("TESSARO_VIDEO_NO_NV12", "1");
    Presenter p;
    EXPECT_EQ(p.r->SetVideoWindow(&p.window), kPathOpenGLNoNV12);
    EXPECT_TRUE(p.r->noNV12());
  }
  {
    ScopedEnv env("TESSARO_VIDEO_SOFTWARE", "1");
    Presenter p;
    EXPECT_EQ(p.r->SetVideoWindow(&p.window), kPathSoftware);
    EXPECT_TRUE(p.r->useGDI());
  }
}

// ---- software path ----

TEST(SoftwarePresenter, ScalesRgb24ToFillTheWholeWindow) {
  ScopedEnv env("TESSARO_VIDEO_SOFTWARE", "1");
  Presenter p;
  ASSERT_TRUE(p.exposed);
  ASSERT_TRUE(p.r->useGDI());
  // A 4:3 bottom-up RGB24 frame with padded rows; the 16:9 window is filled, aspect ignored.
  const int w = 40, h = 30, stride = 124;
  std::vector<uint8_t> frame(size_t(stride) * h, 0xCD);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* o = &frame[size_t(y) * stride + x * 3];
      o[0] = uint8_t(x * 6), o[1] = uint8_t(y * 8), o[2] = uint8_t(255 - x * 3);  // B, G, R
    }
  p.r->ResetDevice(w, h, 4.0 / 3, false);
  p.r->SetPSConstant(6, 0.0f);  // no adjustment on this path
  ASSERT_TRUE(p.Show(frame.data(), int(frame.size()), false, stride));

  std::vector<uint8_t> want(size_t(AlignedStride(kW * 3)) * kH);
  StretchRGB24(frame.data(), stride, want.data(), w, h, kW, kH, kW * 3);
  const QImage img = p.Grab();
  ASSERT_EQ(img.size(), QSize(kW, kH));
  int bad = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint8_t* o = &want[size_t(kH - 1 - y) * AlignedStride(kW * 3) + x * 3];
      bad += img.pixel(x, y) != qRgb(o[2], o[1], o[0]);
    }
  EXPECT_EQ(bad, 0);
  EXPECT_NE(img.pixel(0, kH / 2), qRgb(0, 0, 0)) << "no bars";
}

// A UI thread that cannot keep up gets the newest picture only, never a backlog of them.
TEST(SoftwarePresenter, BusyUiThreadPaintsOnlyTheNewestPicture) {
  ScopedEnv env("TESSARO_VIDEO_SOFTWARE", "1");
  Presenter p;
  ASSERT_TRUE(p.exposed);
  const int w = 8, h = 8;
  p.r->ResetDevice(w, h, 1.0, false);
  const auto before = p.r->GetStats();
  // This thread is the UI thread: no picture can be painted until its events run.
  std::vector<uint8_t> frame(size_t(AlignedStride(w * 3)) * h);
  for (uint8_t shade : {40, 80, 120, 160, 200}) {
    std::fill(frame.begin(), frame.end(), shade);
    p.r->DoRenderSample(frame.data(), int(frame.size()), 0, 1, false);
  }
  ASSERT_TRUE(p.WaitPresented(before.presented + 1));
  WaitFor([] { return false; }, 100);  // any further queued paint would run now
  const auto after = p.r->GetStats();
  EXPECT_EQ(after.presented, before.presented + 1);
  EXPECT_EQ(after.dropped_busy, before.dropped_busy + 4);
  EXPECT_EQ(p.Grab().pixel(kW / 2, kH / 2), qRgb(200, 200, 200));
}

// A paused or stopped player sends no new frame, so the window itself must keep its picture
// through a resize.
TEST(SoftwarePresenter, PictureSurvivesAResize) {
  ScopedEnv env("TESSARO_VIDEO_SOFTWARE", "1");
  Presenter p;
  ASSERT_TRUE(p.exposed);
  const int w = 8, h = 8;
  std::vector<uint8_t> frame(size_t(AlignedStride(w * 3)) * h, 0);
  for (int i = 0; i < w * h; ++i) frame[size_t(i / w) * AlignedStride(w * 3) + i % w * 3 + 2] = 200;
  p.r->ResetDevice(w, h, 1.0, false);
  ASSERT_TRUE(p.Show(frame.data(), int(frame.size())));
  p.window.resize(kW + 80, kH + 60);
  QImage shot;
  EXPECT_TRUE(WaitFor([&] {
    shot = p.window.screen()->grabWindow(p.window.winId()).toImage();
    return shot.size() == QSize(kW + 80, kH + 60) &&
           shot.pixel(kW + 70, kH + 50) == qRgb(200, 0, 0);
  })) << "the resized window shows "
      << std::hex << shot.pixel(shot.width() - 10, shot.height() - 10);
}

}  // namespace
}  // namespace tessaro::video

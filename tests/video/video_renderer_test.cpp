// The renderer filter in real graphs: a synthetic source of solid-colour frames feeds it, and
// the pictures the presenter puts into a window under Xvfb/Mesa are read back.
#include "video/video_renderer.h"

#include "platform/dshow/allocator.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "engine/filter_names.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/source.h"
#include "video/pictures.h"
#include "wait_for.h"

namespace tessaro::video {
namespace {

using namespace dshow;
using namespace std::chrono_literals;
using testing_support::WaitFor;

using Rgb = std::array<uint8_t, 3>;
constexpr Rgb kColours[] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {200, 200, 40}};
constexpr Rgb kScribble = {255, 0, 255};
constexpr Rgb kBlack = {0, 0, 0};

MediaType Rgb32Type(int w = 64, int h = 36, uint32_t ax = 16, uint32_t ay = 9) {
  return MakeVideoInfo2Type(MEDIASUBTYPE_RGB32, w, h, ax, ay, 40 * kUnitsPerMs);
}

struct SourceOptions {
  MediaType type = Rgb32Type();
  int count = 3;
  REFERENCE_TIME period = 40 * kUnitsPerMs;
  bool lastLastsNoTime = false;  // the last frame's start equals its end
  bool scribble = false;         // after the last frame, overwrites every free buffer
};

void Fill(IMediaSample* sample, Rgb c) {
  uint8_t* p = nullptr;
  sample->GetPointer(&p);
  const int32_t n = sample->GetSize();
  for (int32_t i = 0; i + 4 <= n; i += 4)
    p[i] = c[2], p[i + 1] = c[1], p[i + 2] = c[0], p[i + 3] = 0;
  sample->SetActualDataLength(n);
}

// Frame n is a picture of kColours[n % 4] (bottom-up B, G, R, X), lasting [n, n + 1) periods.
class ColourStream final : public CSourceStream {
 public:
  ColourStream(CBaseFilter* filter, const SourceOptions& o) : CSourceStream(filter, "Out"), o_(o) {}

  HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override {
    return type == o_.type ? S_OK : S_FALSE;
  }
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) override {
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *type = o_.type;
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = 2;
    request->cbBuffer = std::max<int32_t>(int32_t(o_.type.lSampleSize), 64);
    ALLOCATOR_PROPERTIES actual;
    return allocator->SetProperties(*request, &actual);
  }
  HRESULT OnThreadStartPlay() override { return DeliverNewSegment(0, o_.count * o_.period, 1.0); }
  HRESULT FillBuffer(IMediaSample* sample) override {
    if (next_ >= o_.count) {
      if (o_.scribble) {
        Fill(sample, kScribble);
        ComPtr<IMediaSample> other;
        if (GetDeliveryBuffer(other.ReleaseAndGetAddressOf(), nullptr, nullptr, AM_GBF_NOWAIT) ==
            S_OK)
          Fill(other.Get(), kScribble);
      }
      return S_FALSE;
    }
    Fill(sample, kColours[next_ % 4]);
    REFERENCE_TIME start = next_ * o_.period, stop = start + o_.period;
    if (o_.lastLastsNoTime && next_ == o_.count - 1) stop = start;
    sample->SetTime(&start, &stop);
    ++next_;
    return S_OK;
  }

 private:
  SourceOptions o_;
  int next_ = 0;
};

class ColourSource final : public CSource {
 public:
  explicit ColourSource(const SourceOptions& o = {})
      : CSource("Colour source", "{0B7C1E64-2D35-4F1A-9E58-6C7D8E9FA001}"_guid) {
    AddPin(std::make_unique<ColourStream>(this, o));
  }
  ~ColourSource() override { Stop(); }
  IPin* Out() { return GetPin(0); }
};

// A subtitle stream: many samples of a colour that must never reach the picture.
SourceOptions Subtitles() {
  SourceOptions o;
  o.type.majortype = MEDIATYPE_Subtitle;
  o.type.subtype = GUID_NULL;
  o.count = 30;
  o.period = 5 * kUnitsPerMs;
  return o;
}

bool Near(QRgb got, Rgb want) {
  return std::abs(qRed(got) - want[0]) <= 6 && std::abs(qGreen(got) - want[1]) <= 6 &&
         std::abs(qBlue(got) - want[2]) <= 6;
}

std::vector<uint8_t> FrameBytes(Rgb c, size_t size) {
  std::vector<uint8_t> f(size);
  for (size_t i = 0; i + 4 <= size; i += 4) f[i] = c[2], f[i + 1] = c[1], f[i + 2] = c[0];
  return f;
}

// A video window, the renderer drawing into it and a graph holding both.
class RendererGraph {
 public:
  explicit RendererGraph(bool join = true) {
    window.resize(160, 90);
    renderer = com::MakeCom<TVideoRenderer>(&window);
    window.show();
    exposed = QTest::qWaitForWindowExposed(&window);
    renderer->Presenter().SetCapture(true);
    if (join) graph->AddFilter(renderer.Get(), kVideoRendererFilterName);
  }
  ~RendererGraph() { graph.As<IMediaControl>()->Stop(); }
  HRESULT Add(const SourceOptions& o, IPin* to) {
    auto source = com::MakeCom<ColourSource>(o);
    sources.push_back(source);
    graph->AddFilter(source.Get(), "");
    return graph->ConnectDirect(source->Out(), to, &o.type);
  }
  IPin* SubIn() {
    ComPtr<IPin> pin;
    renderer->FindPin("SubIn", pin.ReleaseAndGetAddressOf());
    return pin.Get();
  }
  uint64_t Presented() const { return renderer->Presenter().GetStats().presented; }
  // Waits until `n` more pictures than now are on screen, then returns the latest.
  QImage NextPictures(int n = 2) {
    const uint64_t target = Presented() + uint64_t(n);
    WaitFor([&] { return Presented() >= target; });
    renderer->Presenter().WaitIdle(1000);
    return renderer->Presenter().LastPicture();
  }
  QRgb Centre() {
    renderer->Presenter().WaitIdle(1000);
    const QImage img = renderer->Presenter().LastPicture();
    return img.isNull() ? 0 : img.pixel(img.width() / 2, img.height() / 2);
  }
  bool RunToEnd() {
    if (FAILED(graph.As<IMediaControl>()->Run())) return false;
    int32_t code = 0;
    return graph.As<IMediaEventEx>()->WaitForCompletion(5000, &code) == S_OK;
  }

  QWindow window;
  ComPtr<TVideoRenderer> renderer;
  ComPtr<IFilterGraph2> graph = CreateFilterGraph();
  std::vector<ComPtr<ColourSource>> sources;
  bool exposed = false;
};

template <class M>
int Slot(M method) {
  static_assert(sizeof(M) == 2 * sizeof(void*));
  uintptr_t ptr;
  std::memcpy(&ptr, &method, sizeof ptr);
  return static_cast<int>((ptr - 1) / sizeof(void*));  // a virtual member: 1 + vtable offset
}

TEST(VideoRenderer, IdentityInterfacesAndPins) {
  EXPECT_EQ(Slot(&ID2R2::SetVideoWindow), 3);
  EXPECT_EQ(Slot(&ID2R2::SetSubtitleWindow), 4);
  EXPECT_EQ(Slot(&ID2R2::SetPSConstant), 5);
  EXPECT_EQ(Slot(&ID2R2::GetVideoParams), 6);
  EXPECT_EQ(Slot(&ID2R2::GetVideoSize), 7);
  EXPECT_EQ(Slot(&ID2R2::GetAspectRatio), 8);
  EXPECT_EQ(Slot(&ID2R2::SetDisplayMode), 9);
  EXPECT_EQ(Slot(&ID2R2::Clear), 10);
  EXPECT_EQ(Slot(&ID2R2::SetLogo), 11);
  EXPECT_EQ(Slot(&ID2R2::Kill), 12);

  RendererGraph g(false);
  ComPtr<IBaseFilter> filter(g.renderer.Get());
  CLSID clsid{};
  EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, "{ED80BE10-6EE9-4D1B-8C59-E0BC94A20455}"_guid);
  EXPECT_EQ(g.renderer->Name(), "D2U2 Video Renderer");
  auto flags = filter.As<IAMFilterMiscFlags>();
  ASSERT_TRUE(flags);
  EXPECT_EQ(flags->GetMiscFlags(), 1u);
  auto d2r2 = filter.As<ID2R2>();
  ASSERT_TRUE(d2r2);
  EXPECT_EQ(d2r2.As<IBaseFilter>().Get(), filter.Get());  // one object behind every interface

  ComPtr<IPin> in, sub;
  ASSERT_EQ(filter->FindPin("In", in.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(in.Get(), static_cast<IPin*>(g.renderer->InputPin()));
  ASSERT_EQ(filter->FindPin("SubIn", sub.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_NE(sub.Get(), in.Get());
  PIN_INFO info;
  sub->QueryPinInfo(&info);
  EXPECT_EQ(info.achName, "SubIn");
  EXPECT_EQ(info.dir, PINDIR_INPUT);
  ComPtr<IBaseFilter> owner = ComPtr<IBaseFilter>::Attach(info.pFilter);
  EXPECT_EQ(owner.Get(), filter.Get());
  ComPtr<IPin> none(in);
  EXPECT_EQ(filter->FindPin("Out", none.ReleaseAndGetAddressOf()), VFW_E_NOT_FOUND);
  EXPECT_EQ(none.Get(), nullptr);
  std::vector<ComPtr<IPin>> pins;
  filter->EnumPins(&pins);
  EXPECT_EQ(pins.size(), 2u);

  // Unconnected: no size or parameters, and the outputs stay as they were.
  TSize size{7, 7};
  VIDEOINFOHEADER2 params{};
  params.dwBitRate = 7;
  EXPECT_EQ(d2r2->GetVideoSize(&size), E_FAIL);
  EXPECT_EQ(d2r2->GetVideoParams(&params), E_FAIL);
  EXPECT_EQ(size.cx, 7);
  EXPECT_EQ(params.dwBitRate, 7u);
}

TEST(VideoRenderer, MediaTypesAndVideoSize) {
  RendererGraph g;
  TVideoRenderer& r = *g.renderer;

  MediaType audio = MakePcmType(48000, 2, 16, false);
  EXPECT_EQ(r.CheckMediaType(audio), E_INVALIDARG);
  MediaType odd;
  odd.majortype = MEDIATYPE_Video;  // any video type is accepted; the player picks the formats
  EXPECT_EQ(r.CheckMediaType(odd), S_OK);
  EXPECT_EQ(r.CheckMediaType(Rgb32Type()), S_OK);
  EXPECT_EQ(r.SetMediaType(odd), E_UNEXPECTED);

  // A VIDEOINFOHEADER block is shorter than the VIDEOINFOHEADER2 the filter reads: refused
  // without reading past it (ASan would notice), and the pin stays unconnected.
  MediaType shortBlock = Rgb32Type();
  VIDEOINFOHEADER vih{};
  vih.bmiHeader.biWidth = 64;
  vih.bmiHeader.biHeight = 36;
  shortBlock.SetFormat(FORMAT_VideoInfo, vih);
  EXPECT_EQ(r.SetMediaType(shortBlock), E_INVALIDARG);
  SourceOptions shortSource;
  shortSource.type = shortBlock;
  EXPECT_TRUE(FAILED(g.Add(shortSource, r.InputPin())));
  TSize size{};
  EXPECT_EQ(r.GetVideoSize(&size), E_FAIL);

  struct Case {
    int w, h;
    uint32_t ax, ay;
    int32_t cx;
    double aspect;
  } cases[] = {
      {720, 576, 16, 9, 1024, 16.0 / 9},
      {720, 576, 4, 3, 768, 4.0 / 3},
      {64, 5, 1, 2, 2, 0.5},               // 2.5 rounds to even
      {64, 7, 1, 2, 4, 0.5},               // 3.5 rounds to even
      {720, 576, 0, 0, 720, 720.0 / 576},  // no aspect ratio: the picture's own
      {720, 576, 16, 0, 720, 720.0 / 576},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.ax << ":" << c.ay);
    SourceOptions o;
    o.type = Rgb32Type(c.w, c.h, c.ax, c.ay);
    ASSERT_EQ(g.Add(o, r.InputPin()), S_OK);
    ASSERT_EQ(r.GetVideoSize(&size), S_OK);
    EXPECT_EQ(size.cx, c.cx);
    EXPECT_EQ(size.cy, c.h);
    VIDEOINFOHEADER2 params{};
    ASSERT_EQ(r.GetVideoParams(&params), S_OK);
    EXPECT_EQ(std::memcmp(&params, o.type.pbFormat(), sizeof params), 0);
    double ar = 0;
    r.GetAspectRatio(&ar);
    EXPECT_DOUBLE_EQ(ar, c.aspect);
    g.graph->Disconnect(g.sources.back()->Out());
    g.graph->Disconnect(r.InputPin());
  }
}

// Playing, pausing and stopping, with a subtitle stream on SubIn that must leave no trace.
TEST(VideoRenderer, PausedRepaintsAndStopTurnsBlackUnlessSwitching) {
  RendererGraph g;
  ASSERT_TRUE(g.exposed);
  TVideoRenderer& r = *g.renderer;
  SourceOptions video;
  video.count = 4;
  video.period = 100 * kUnitsPerMs;
  video.lastLastsNoTime = true;
  ASSERT_EQ(g.Add(video, r.InputPin()), S_OK);
  ASSERT_EQ(g.Add(Subtitles(), g.SubIn()), S_OK);

  ASSERT_TRUE(g.RunToEnd());  // both streams must end, SubIn's included
  EXPECT_FALSE(r.RepaintEnabled());
  // Frame 3 lasts no time: frame 2 stays the last frame. (The presenter may have dropped
  // frames while busy, so the screen shows one of frames 0-2.)
  EXPECT_EQ(r.LastSample(), FrameBytes(kColours[2], video.type.lSampleSize));
  const QRgb shownPixel = g.Centre();
  const Rgb shown = {uint8_t(qRed(shownPixel)), uint8_t(qGreen(shownPixel)),
                     uint8_t(qBlue(shownPixel))};
  EXPECT_TRUE(std::any_of(kColours, kColours + 3, [&](Rgb c) { return Near(shownPixel, c); }))
      << std::hex << shownPixel;
  const uint64_t played = g.Presented();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(g.Presented(), played) << "no repaint while playing";

  // Paused from running: the last frame is redrawn, also at a new window size.
  ASSERT_TRUE(SUCCEEDED(g.graph.As<IMediaControl>()->Pause()));
  EXPECT_TRUE(r.RepaintEnabled());
  g.window.resize(200, 100);
  ASSERT_TRUE(WaitFor([&] { return g.NextPictures(1).width() == 200; }));
  EXPECT_TRUE(Near(g.Centre(), shown));

  // A stop during a stream switch keeps the picture and the repaint.
  {
    TStreamSwitch switching(&r);
    EXPECT_TRUE(r.InStreamSwitch());
    ASSERT_EQ(g.graph.As<IMediaControl>()->Stop(), S_OK);
  }
  EXPECT_FALSE(r.InStreamSwitch());
  EXPECT_TRUE(r.RepaintEnabled());
  EXPECT_TRUE(Near(g.NextPictures().pixel(100, 50), shown));

  // Any other stop turns the window black within a repaint period or two.
  ASSERT_EQ(g.graph.As<IMediaControl>()->Stop(), S_OK);
  EXPECT_TRUE(r.RepaintEnabled());
  EXPECT_TRUE(Near(g.NextPictures().pixel(100, 50), kBlack));
  EXPECT_EQ(r.LastSample(), MakeBlackPicture());
  double ar = 0;
  r.GetAspectRatio(&ar);
  EXPECT_DOUBLE_EQ(ar, 16.0 / 9);
}

TEST(VideoRenderer, PauseFromStoppedShowsTheFirstFrameOnce) {
  RendererGraph g;
  ASSERT_TRUE(g.exposed);
  TVideoRenderer& r = *g.renderer;
  ASSERT_EQ(g.Add({}, r.InputPin()), S_OK);
  const uint64_t before = g.Presented();
  g.graph.As<IMediaControl>()->Pause();
  ASSERT_TRUE(WaitFor([&] { return g.Presented() > before; }));
  EXPECT_TRUE(Near(g.Centre(), kColours[0]));
  EXPECT_FALSE(r.RepaintEnabled());
  const uint64_t shown = g.Presented();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(g.Presented(), shown) << "no timer repaint after a preroll";
}

// The decoder reuses its buffers once a frame is rendered; the repaint must still show the frame
// when the presenter has lost its own copy (here: the video window is set again).
TEST(VideoRenderer, LastSampleSurvivesTheSourceReusingItsBuffers) {
  RendererGraph g;
  ASSERT_TRUE(g.exposed);
  TVideoRenderer& r = *g.renderer;
  ASSERT_EQ(g.graph.As<IMediaFilter>()->SetSyncSource(nullptr), S_OK);
  SourceOptions video;
  video.count = 2;
  video.scribble = true;
  ASSERT_EQ(g.Add(video, r.InputPin()), S_OK);
  ASSERT_TRUE(g.RunToEnd());
  ASSERT_TRUE(SUCCEEDED(g.graph.As<IMediaControl>()->Pause()));
  {
    TStreamSwitch switching(&r);  // keeps the frame through the stop that decommits the buffers
    g.graph.As<IMediaControl>()->Stop();
  }

  const int32_t path = r.SetVideoWindow(&g.window);
  EXPECT_TRUE(path == kPathOpenGL || path == kPathOpenGLNoNV12) << path;
  EXPECT_TRUE(Near(g.NextPictures().pixel(80, 45), kColours[1]));
  EXPECT_EQ(r.LastSample(), FrameBytes(kColours[1], video.type.lSampleSize));
}

TEST(VideoRenderer, LogoClearAndKill) {
  RendererGraph g;
  ASSERT_TRUE(g.exposed);
  TVideoRenderer& r = *g.renderer;
  EXPECT_FALSE(r.RepaintEnabled());
  EXPECT_EQ(r.LastSample(), MakeSplashPicture());  // pending until something asks for it

  ASSERT_EQ(r.SetLogo(), S_OK);
  EXPECT_TRUE(r.RepaintEnabled());
  const QImage splash = g.NextPictures().convertToFormat(QImage::Format_RGB32);
  int lit = 0;
  for (int y = 0; y < splash.height(); ++y)
    for (int x = 0; x < splash.width(); ++x) lit += !Near(splash.pixel(x, y), kBlack);
  EXPECT_GT(lit, splash.width() * splash.height() / 50) << "the artwork shows";

  ASSERT_EQ(r.Clear(), S_OK);
  EXPECT_FALSE(r.RepaintEnabled());
  EXPECT_TRUE(Near(g.NextPictures(1).pixel(80, 45), kBlack));
  const uint64_t cleared = g.Presented();
  std::this_thread::sleep_for(120ms);
  EXPECT_EQ(g.Presented(), cleared) << "black is drawn once";

  ASSERT_EQ(r.Kill(), S_OK);
  r.SetLogo();
  r.Clear();
  ASSERT_EQ(g.Add({}, r.InputPin()), S_OK);
  ASSERT_TRUE(g.RunToEnd());
  std::this_thread::sleep_for(120ms);
  EXPECT_EQ(g.Presented(), cleared) << "nothing is drawn after Kill";
}

TEST(VideoRenderer, SoftwarePathHasNoTimerRepaint) {
  setenv("TESSARO_VIDEO_SOFTWARE", "1", 1);
  RendererGraph g;
  unsetenv("TESSARO_VIDEO_SOFTWARE");
  TVideoRenderer& r = *g.renderer;
  EXPECT_EQ(r.SetVideoWindow(&g.window), kPathSoftware);
  r.SetLogo();
  const uint64_t before = g.Presented();
  std::this_thread::sleep_for(150ms);
  QCoreApplication::processEvents();
  EXPECT_EQ(g.Presented(), before);
}

// A decoder pads an odd-width NV12 picture to an even stride, declares that stride as biWidth
// and the picture's width in rcSource: the padding column must not reach the screen.
TEST(VideoRenderer, OddWidthNv12ShowsOnlyThePicture) {
  RendererGraph g(false);
  ASSERT_TRUE(g.exposed);
  const int w = 5, stride = 6, h = 4;
  MediaType type = MakeVideoInfo2Type(MEDIASUBTYPE_NV12, stride, h, 0, 0, 40 * kUnitsPerMs);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER2*>(type.format.data());
  vih->rcSource = {0, 0, w, h};
  ASSERT_EQ(g.renderer->SetMediaType(type), S_OK);  // no aspect given: the picture's own

  // White picture, black padding column; neutral chroma.
  auto alloc = com::MakeCom<CMemAllocator>();
  ALLOCATOR_PROPERTIES want{1, stride * h * 3 / 2, 1, 0}, got;
  ASSERT_EQ(alloc->SetProperties(want, &got), S_OK);
  ASSERT_EQ(alloc->Commit(), S_OK);
  ComPtr<IMediaSample> sample;
  ASSERT_EQ(alloc->GetBuffer(sample.ReleaseAndGetAddressOf(), nullptr, nullptr, 0), S_OK);
  uint8_t* p = nullptr;
  sample->GetPointer(&p);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < stride; ++x) p[y * stride + x] = x < w ? 235 : 16;
  std::fill(p + stride * h, p + stride * h * 3 / 2, 128);
  sample->SetActualDataLength(stride * h * 3 / 2);
  ASSERT_EQ(g.renderer->DoRenderSample(sample.Get()), S_OK);
  const QImage img = g.NextPictures(1);
  ASSERT_FALSE(img.isNull());
  // The picture keeps its 5:4 shape centred in the window; its right edge is white.
  const int right = img.width() / 2 + img.height() * w / h / 2 - 2;
  EXPECT_GT(qGray(img.pixel(right, img.height() / 2)), 200);
  sample.Reset();
  alloc->Decommit();
}

}  // namespace
}  // namespace tessaro::video

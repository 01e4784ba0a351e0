#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>

#include "support/wait.h"
#include "synthetic_filters.h"

namespace tessaro::dshow::test {
namespace {

using tessaro::test::WallClockLimit;
constexpr uint32_t kNotifyMessage = 0x8001;  // any number: the graph posts back what it is given

// source -> [pass-through] -> renderer, for each of the source's pins.
struct Playback {
  explicit Playback(const SourceOptions& options = {}, bool transform = false,
                    std::chrono::milliseconds renderTime = 0ms)
      : source(new NumberedSource(options)) {
    graph->AddFilter(source.Get(), "source");
    for (int i = 0; i < options.pins; ++i) {
      ComPtr<CountingRenderer> r(new CountingRenderer(MEDIASUBTYPE_RGB32, renderTime));
      graph->AddFilter(r.Get(), "renderer " + std::to_string(i));
      IPin* from = source->OutPin(i);
      if (transform) {
        ComPtr<PassThrough> x(new PassThrough());
        graph->AddFilter(x.Get(), "pass-through " + std::to_string(i));
        EXPECT_EQ(graph->Connect(from, x->InputPin()), S_OK);
        from = x->OutputPin();
        transforms.push_back(x);
      }
      EXPECT_EQ(graph->Connect(from, r->InputPin()), S_OK);
      renderers.push_back(r);
    }
  }
  ~Playback() { control->Stop(); }

  CountingRenderer& renderer(int i = 0) { return *renderers[static_cast<size_t>(i)].Get(); }
  FILTER_STATE State(uint32_t ms = 0, HRESULT* result = nullptr) {
    FILTER_STATE s;
    HRESULT hr = graph.As<IMediaFilter>()->GetState(ms, &s);
    if (result) *result = hr;
    return s;
  }
  HRESULT Seek(REFERENCE_TIME position) {
    return seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                 AM_SEEKING_NoPositioning);
  }

  ComPtr<IFilterGraph2> graph = CreateFilterGraph();
  ComPtr<IMediaControl> control = graph.As<IMediaControl>();
  ComPtr<IMediaSeeking> seeking = graph.As<IMediaSeeking>();
  ComPtr<IMediaEventEx> events = graph.As<IMediaEventEx>();
  ComPtr<NumberedSource> source;
  std::vector<ComPtr<CountingRenderer>> renderers;
  std::vector<ComPtr<PassThrough>> transforms;
};

constexpr REFERENCE_TIME kMs = kUnitsPerMs;

TEST(Playback, PauseCuesExactlyOneFirstSampleAndRunPresentsInOrder) {
  Playback p({.count = 20}, /*transform=*/true);
  // Cueing and order are the subject, not timing: without a clock no frame can be late, so
  // every one must be presented however busy the machine is.
  ASSERT_EQ(p.graph.As<IMediaFilter>()->SetSyncSource(nullptr), S_OK);
  ASSERT_TRUE(SUCCEEDED(p.control->Pause()));
  HRESULT hr;
  EXPECT_EQ(p.State(5000, &hr), State_Paused);
  EXPECT_EQ(hr, S_OK);
  // The source is held back: nothing more arrives.
  EXPECT_FALSE(
      p.renderer().WaitFor([](auto& r, auto& f) { return !r.empty() || f.size() > 1; }, 50ms))
      << p.renderer().Describe();
  EXPECT_EQ(p.renderer().Firsts(), std::vector<int>{0});

  ASSERT_EQ(p.control->Run(), S_OK);
  ASSERT_TRUE(p.renderer().WaitRendered(20)) << p.renderer().Describe();
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[static_cast<size_t>(i)] = i;
  EXPECT_EQ(p.renderer().Rendered(), expected);
  EXPECT_EQ(p.renderer().Firsts(), std::vector<int>{0});
  EXPECT_EQ(p.renderer().FramesDropped(), 0);
}

TEST(Playback, PausedRendererWithoutDataStaysIntermediate) {
  Playback p({.count = 0});  // ends at once: end of stream completes the transition
  EXPECT_TRUE(SUCCEEDED(p.control->Pause()));
  HRESULT hr;
  EXPECT_EQ(p.State(5000, &hr), State_Paused);
  EXPECT_EQ(hr, S_OK);

  Playback blocked;
  ASSERT_TRUE(SUCCEEDED(blocked.control->Pause()));
  blocked.control->Stop();
  // A source that is never started leaves the renderer waiting for its preroll.
  ASSERT_EQ(blocked.renderer().Pause(), S_OK);
  FILTER_STATE s;
  EXPECT_EQ(blocked.renderer().GetState(20, &s), VFW_S_STATE_INTERMEDIATE);
  blocked.renderer().Stop();
}

TEST(Playback, StopWhenReadyCuesOneSampleAndStops) {
  Playback p({.count = 20});
  ASSERT_EQ(p.control->StopWhenReady(), S_OK);
  EXPECT_EQ(p.State(), State_Stopped);
  EXPECT_EQ(p.renderer().Firsts(), std::vector<int>{0});
  EXPECT_TRUE(p.renderer().Rendered().empty());

  // A cue after a seek shows the frame at the new position.
  ASSERT_EQ(p.Seek(75 * kMs), S_OK);
  ASSERT_EQ(p.control->StopWhenReady(), S_OK);
  EXPECT_EQ(p.renderer().Firsts(), (std::vector<int>{0, 8}));
}

// Every sample the renderer received was presented or dropped as late, in order, from `first`.
void ExpectNothingLost(CountingRenderer& renderer, int first = 0) {
  auto rendered = renderer.Rendered();
  EXPECT_TRUE(std::adjacent_find(rendered.begin(), rendered.end(), std::greater_equal<>()) ==
              rendered.end())
      << "out of order or repeated: " << renderer.Describe();
  auto handled = renderer.Handled();
  for (size_t i = 0; i < handled.size(); ++i)
    if (handled[i] != first + static_cast<int>(i)) {
      ADD_FAILURE() << "sample " << first + static_cast<int>(i)
                    << " neither presented nor dropped: " << renderer.Describe();
      break;
    }
}

TEST(Playback, PauseFromRunKeepsThePosition) {
  Playback p({.count = 100});
  ASSERT_EQ(p.control->Run(), S_OK);
  ASSERT_TRUE(p.renderer().WaitRendered(10)) << p.renderer().Describe();
  ASSERT_TRUE(SUCCEEDED(p.control->Pause()));
  int64_t paused = 0, later = 0;
  p.seeking->GetCurrentPosition(&paused);
  size_t shown = p.renderer().Rendered().size();
  // Pause returned after the renderer finished deciding on its current sample, so the next one
  // is the sample it holds (or will be handed) across the pause.
  int held = static_cast<int>(p.renderer().Handled().size());
  // At most the one being presented arrives while paused.
  EXPECT_FALSE(p.renderer().WaitFor([shown](auto& r, auto&) { return r.size() > shown + 1; }, 60ms))
      << p.renderer().Describe();
  p.seeking->GetCurrentPosition(&later);
  EXPECT_EQ(paused, later);
  EXPECT_GE(paused, 9 * 10 * kMs);

  ASSERT_EQ(p.control->Run(), S_OK);
  ASSERT_TRUE(p.renderer().WaitRendered(shown + 5)) << p.renderer().Describe();
  // A loaded machine may drop late frames, but never the one held across the pause.
  auto r = p.renderer().Rendered();
  EXPECT_EQ(r.front(), 0) << p.renderer().Describe();
  EXPECT_NE(std::find(r.begin(), r.end(), held), r.end())
      << "sample " << held << " held across the pause was lost: " << p.renderer().Describe();
  ExpectNothingLost(p.renderer());
  EXPECT_EQ(static_cast<int64_t>(p.renderer().Dropped().size()), p.renderer().FramesDropped());

  // Stop keeps the position too, and the next run resumes there.
  p.control->Stop();
  int64_t stopped = 0;
  p.seeking->GetCurrentPosition(&stopped);
  EXPECT_GT(stopped, paused);
  p.renderer().Clear();
  ASSERT_TRUE(SUCCEEDED(p.control->Pause()));
  ASSERT_TRUE(p.renderer().WaitFor([](auto&, auto& f) { return !f.empty(); }));
  EXPECT_EQ(p.renderer().Firsts().front(), (stopped + 10 * kMs - 1) / (10 * kMs));
}

TEST(Playback, CompletionIsPostedOnceWhenEveryStreamEnded) {
  Playback p({.count = 10, .pins = 2}, /*transform=*/true);
  CountingTarget target;
  p.events->SetNotifyWindow(&target, kNotifyMessage, 42);
  ASSERT_EQ(p.control->Run(), S_OK);
  int32_t code = 0;
  ASSERT_EQ(p.events->WaitForCompletion(5000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(CountEvents(p.events.Get(), EC_COMPLETE, /*msTimeout=*/30), 1);  // no late second one
  // Each stream ended after all its samples (a busy machine may drop some as late).
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(p.renderer(i).Handled().size(), 10u) << p.renderer(i).Describe();
    ExpectNothingLost(p.renderer(i));
    EXPECT_EQ(static_cast<int64_t>(p.renderer(i).Dropped().size()), p.renderer(i).FramesDropped());
  }
  EXPECT_EQ(target.Posts(), 1);
  EXPECT_EQ(target.LastMessage(), kNotifyMessage);
  EXPECT_EQ(target.LastParam(), 42);

  // A seek re-arms it: the streams end again and it is posted once more.
  ASSERT_EQ(p.Seek(50 * kMs), S_OK);
  ASSERT_EQ(p.events->WaitForCompletion(5000, &code), S_OK);
  EXPECT_EQ(CountEvents(p.events.Get(), EC_COMPLETE, /*msTimeout=*/30), 1);

  p.events->SetNotifyWindow(nullptr, 0, 0);
  int before = target.Posts();
  p.control->Stop();
  p.Seek(0);
  p.control->Run();
  ASSERT_EQ(p.events->WaitForCompletion(5000, &code), S_OK);
  EXPECT_EQ(target.Posts(), before);
  int32_t c;
  intptr_t p1, p2;
  EXPECT_EQ(p.events->GetEvent(&c, &p1, &p2, 0), S_OK);
  EXPECT_EQ(p.events->GetEvent(&c, &p1, &p2, 10), E_ABORT);
}

TEST(Playback, SeekWhilePausedFlushesAndShowsTheNewFrame) {
  Playback p({.count = 100}, /*transform=*/true);
  ASSERT_TRUE(SUCCEEDED(p.control->Pause()));
  ASSERT_TRUE(p.renderer().WaitFor([](auto&, auto& f) { return f.size() == 1; }));
  ASSERT_EQ(p.Seek(425 * kMs), S_OK);
  ASSERT_TRUE(p.renderer().WaitFor([](auto&, auto& f) { return f.size() == 2; }));
  EXPECT_EQ(p.renderer().Firsts(), (std::vector<int>{0, 43}));
  int64_t pos = 0;
  p.seeking->GetCurrentPosition(&pos);
  EXPECT_EQ(pos, 425 * kMs);

  // Key-frame seeks snap to the sample start, and the source reports where it went.
  int64_t target = 518 * kMs;
  ASSERT_EQ(p.seeking->SetPositions(
                &target,
                AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame | AM_SEEKING_ReturnTime,
                nullptr, AM_SEEKING_NoPositioning),
            S_OK);
  EXPECT_EQ(target, 510 * kMs);
  ASSERT_TRUE(p.renderer().WaitFor([](auto&, auto& f) { return f.size() == 3; }));
  EXPECT_EQ(p.renderer().Firsts().back(), 51);

  ASSERT_EQ(p.control->Run(), S_OK);
  ASSERT_TRUE(p.renderer().WaitRendered(5));
  EXPECT_EQ(p.renderer().Rendered().front(), 51);
  EXPECT_TRUE(p.renderer().Rendered().size() < 49);  // nothing from before the seek
}

TEST(Playback, SeekWhileRunningDeliversFromTheNewPosition) {
  Playback p({.count = 400});
  ASSERT_EQ(p.control->Run(), S_OK);
  ASSERT_TRUE(p.renderer().WaitRendered(3)) << p.renderer().Describe();
  ASSERT_EQ(p.Seek(3000 * kMs), S_OK);
  // Frames after the first may be dropped as late on a busy machine.
  ASSERT_TRUE(p.renderer().WaitFor([](auto& r, auto&) { return !r.empty() && r.back() >= 305; }))
      << p.renderer().Describe();
  auto r = p.renderer().Rendered();
  // The first sample of the new segment is a discontinuity: it is never dropped.
  auto jump = std::find(r.begin(), r.end(), 300);
  ASSERT_NE(jump, r.end()) << p.renderer().Describe();
  ASSERT_NE(jump, r.begin());
  EXPECT_LT(*(jump - 1), 50) << p.renderer().Describe();  // straight from the old position
  EXPECT_TRUE(std::is_sorted(jump, r.end())) << p.renderer().Describe();
  auto d = p.renderer().Discontinuities();
  EXPECT_NE(std::find(d.begin(), d.end(), 300), d.end()) << p.renderer().Describe();
  int64_t pos = 0;
  p.seeking->GetCurrentPosition(&pos);
  EXPECT_GE(pos, 3000 * kMs);
}

// Refuses the samples from the fourth on, as a decoder does when it cannot take a frame.
class FailingTransform final : public CTransformFilter {
 public:
  explicit FailingTransform(HRESULT failure)
      : CTransformFilter("Failing", CLSID{}), failure_(failure) {}
  HRESULT CheckInputType(const AM_MEDIA_TYPE&) override { return S_OK; }
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    if (++count_ > 3) return failure_;
    uint8_t *src = nullptr, *dst = nullptr;
    in->GetPointer(&src);
    out->GetPointer(&dst);
    std::memcpy(dst, src, sizeof(int32_t));
    return out->SetActualDataLength(sizeof(int32_t));
  }

 private:
  HRESULT failure_;
  int count_ = 0;
};

// A stream that fails downstream ends with an error and end of stream, never in silence; one
// refused for a flush or a stop just ends.
TEST(Playback, DeliveryFailureAbortsTheStream) {
  struct Case {
    HRESULT failure;
    bool aborts;
  } cases[] = {{VFW_E_BUFFER_OVERFLOW, true}, {E_OUTOFMEMORY, true}, {VFW_E_WRONG_STATE, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    ComPtr<IFilterGraph2> graph = CreateFilterGraph();
    ComPtr<NumberedSource> source(new NumberedSource({.count = 10}));
    ComPtr<FailingTransform> x(new FailingTransform(c.failure));
    ComPtr<CountingRenderer> r(new CountingRenderer());
    graph->AddFilter(source.Get(), "source");
    graph->AddFilter(x.Get(), "failing");
    graph->AddFilter(r.Get(), "renderer");
    ASSERT_EQ(graph->Connect(source->OutPin(), x->InputPin()), S_OK);
    ASSERT_EQ(graph->Connect(x->OutputPin(), r->InputPin()), S_OK);
    ASSERT_EQ(graph.As<IMediaControl>()->Run(), S_OK);
    ASSERT_TRUE(r->WaitRendered(3));
    auto events = graph.As<IMediaEventEx>();
    int aborts = 0, completes = 0;
    int32_t code;
    intptr_t p1, p2;
    while (events->GetEvent(&code, &p1, &p2, /*msTimeout=*/300) == S_OK) {
      aborts += code == EC_ERRORABORT;
      completes += code == EC_COMPLETE;  // the end of stream after the error reaches the renderer
      events->FreeEventParams(code, p1, p2);
    }
    EXPECT_EQ(aborts, c.aborts ? 1 : 0);
    EXPECT_EQ(completes, c.aborts ? 1 : 0);
    EXPECT_EQ(r->Rendered().size(), 3u);
    graph.As<IMediaControl>()->Stop();
  }
}

TEST(Playback, StopReleasesABlockedRendererPromptly) {
  // Samples due far apart: the renderer's streaming thread waits for the second one.
  Playback p({.count = 5, .period = 10 * kUnitsPerSecond});
  ASSERT_EQ(p.control->Run(), S_OK);
  ASSERT_TRUE(p.renderer().WaitRendered(1));
  std::this_thread::sleep_for(20ms);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(p.control->Stop(), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - start, WallClockLimit(50ms));

  // Paused with the next sample held: the streaming thread waits inside the renderer.
  ASSERT_TRUE(SUCCEEDED(p.control->Pause()));
  ASSERT_TRUE(p.renderer().WaitFor([](auto&, auto& f) { return !f.empty() && f.back() == 1; }));
  std::this_thread::sleep_for(20ms);
  start = std::chrono::steady_clock::now();
  ASSERT_EQ(p.control->Stop(), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - start, WallClockLimit(50ms));
}

TEST(Playback, LateFramesAreDroppedAndCounted) {
  // Presenting takes 25 ms while frames are due every 5 ms.
  Playback p({.count = 60, .period = 5 * kMs}, false, 25ms);
  ASSERT_EQ(p.control->Run(), S_OK);
  int32_t code;
  ASSERT_EQ(p.events->WaitForCompletion(10000, &code), S_OK);
  auto& r = p.renderer();
  EXPECT_GT(r.FramesDropped(), 20);
  EXPECT_EQ(r.FramesDrawn() + r.FramesDropped(), 60);
  auto shown = r.Rendered();
  EXPECT_EQ(static_cast<int64_t>(shown.size()), r.FramesDrawn());
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
}

// A clock that only moves when told to.
class ManualClock final : public com::ComObject<IReferenceClock> {
 public:
  HRESULT GetTime(REFERENCE_TIME* time) override {
    *time = now_.load();
    return S_OK;
  }
  void Set(REFERENCE_TIME time) { now_ = time; }

 private:
  std::atomic<REFERENCE_TIME> now_{0};
};

// A late frame is dropped only while it continues what was just shown: the frame held across a
// pause and the first frame of a new segment are presented however late they are.
TEST(Playback, LateFrameAfterAResumeOrANewSegmentIsStillPresented) {
  struct Case {
    const char* name;
    bool seekSource;                   // seek the source alone, the graph's timing unchanged
    int first, due;                    // the late sample that must be shown; the first one on time
    std::vector<int> discontinuities;  // from the resume or the seek on
  };
  const Case cases[] = {
      // Resumed with a start 100 ms in the past: sample 1, held across the pause, is late,
      // as are 2-9; sample 10 is due now.
      {"held across a pause", false, 1, 10, {}},
      // Sample 30 starts a segment at stream time 0, 100 ms late; 31-39 are late too.
      {"first of a new segment", true, 30, 40, {30}},
  };
  for (const Case& c : cases)
    [&] {
      SCOPED_TRACE(c.name);
      Playback p({.count = 50});
      ComPtr<ManualClock> clock(new ManualClock());
      ASSERT_EQ(p.graph.As<IMediaFilter>()->SetSyncSource(clock.Get()), S_OK);
      ASSERT_EQ(p.control->Run(), S_OK);  // stream time 0 is clock time 0
      ASSERT_TRUE(p.renderer().WaitRendered(1)) << p.renderer().Describe();
      EXPECT_EQ(p.renderer().Discontinuities(), std::vector<int>{0});  // the first of the run
      if (c.seekSource) {
        clock->Set(100 * kMs);
        ASSERT_TRUE(p.renderer().WaitFor([](auto& r, auto&) { return r.back() == 10; }))
            << p.renderer().Describe();
        p.renderer().Clear();
        REFERENCE_TIME position = 300 * kMs;
        ASSERT_EQ(p.source->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                         AM_SEEKING_NoPositioning),
                  S_OK);
      } else {
        ASSERT_TRUE(SUCCEEDED(p.control->Pause()));
        p.renderer().Clear();
        clock->Set(100 * kMs);
        ASSERT_EQ(p.graph.As<IMediaFilter>()->Run(0), S_OK);
      }
      int due = c.due;
      ASSERT_TRUE(p.renderer().WaitFor([due](auto& r, auto&) {
        return !r.empty() && r.back() >= due;
      })) << p.renderer().Describe();
      auto r = p.renderer().Rendered();
      EXPECT_EQ(r.front(), c.first) << p.renderer().Describe();
      EXPECT_EQ(r.back(), c.due) << p.renderer().Describe();
      ExpectNothingLost(p.renderer(), c.first);
      // The rest of the late ones were dropped (one more may be shown when the renderer's
      // thread was still waiting for the held sample's time and never saw the pause).
      EXPECT_GE(p.renderer().Dropped().size(), static_cast<size_t>(c.due - c.first - 2))
          << p.renderer().Describe();
      EXPECT_EQ(p.renderer().Discontinuities(), c.discontinuities) << p.renderer().Describe();
    }();
}

TEST(Playback, WithoutClockOrTimeStampsSamplesArePresentedAtOnce) {
  // One second per sample: with a clock this would take 30 s.
  Playback noClock({.count = 30, .period = kUnitsPerSecond});
  ASSERT_EQ(noClock.graph.As<IMediaFilter>()->SetSyncSource(nullptr), S_OK);
  Playback noTimes({.count = 30, .period = kUnitsPerSecond, .timestamps = false});
  for (Playback* p : {&noClock, &noTimes}) {
    ASSERT_EQ(p->control->Run(), S_OK);
    int32_t code;
    EXPECT_EQ(p->events->WaitForCompletion(5000, &code), S_OK);
    EXPECT_EQ(p->renderer().Rendered().size(), 30u);
    EXPECT_EQ(p->renderer().FramesDropped(), 0);
  }
}

TEST(Playback, SeekingInterfacesAndTimeFormats) {
  Playback p({.count = 30}, /*transform=*/true);
  int64_t duration = 0;
  ASSERT_EQ(p.seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 300 * kMs);
  // The pass-through on the transform's output and on the renderer reach the source.
  auto viaTransform = ComPtr<IPin>(p.transforms[0]->OutputPin()).As<IMediaSeeking>();
  auto viaRenderer = p.renderers[0].As<IMediaSeeking>();
  for (auto& s : {viaTransform, viaRenderer}) {
    ASSERT_TRUE(s);
    duration = 0;
    EXPECT_EQ(s->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 300 * kMs);
  }
  uint32_t caps = 0;
  ASSERT_EQ(p.seeking->GetCapabilities(&caps), S_OK);
  EXPECT_TRUE(caps & AM_SEEKING_CanSeekAbsolute);
  double rate = 0;
  EXPECT_EQ(p.seeking->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 1.0);

  EXPECT_EQ(p.seeking->IsFormatSupported(TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(p.seeking->IsFormatSupported(TIME_FORMAT_FRAME), S_FALSE);
  EXPECT_EQ(p.seeking->SetTimeFormat(TIME_FORMAT_FRAME), E_INVALIDARG);
  Playback frames({.frames = true});
  EXPECT_EQ(frames.seeking->IsFormatSupported(TIME_FORMAT_FRAME), S_OK);

  // A graph with nothing to seek.
  auto empty = CreateFilterGraph().As<IMediaSeeking>();
  EXPECT_EQ(empty->GetDuration(&duration), E_NOTIMPL);
  EXPECT_EQ(empty->IsFormatSupported(TIME_FORMAT_FRAME), S_FALSE);
}

TEST(Playback, DefaultClockPrefersAFilterThatOffersOne) {
  struct ClockRenderer final : com::ComExtend<CountingRenderer, IReferenceClock> {
    HRESULT GetTime(REFERENCE_TIME* t) override {
      *t = 12345;
      return S_OK;
    }
  };
  Playback p;
  ComPtr<IReferenceClock> clock;
  ASSERT_EQ(p.graph->SetDefaultSyncSource(), S_OK);
  p.renderer().GetSyncSource(clock.ReleaseAndGetAddressOf());
  ASSERT_TRUE(clock);
  EXPECT_FALSE(clock.As<IBaseFilter>());  // the system clock

  ComPtr<ClockRenderer> audio(new ClockRenderer());
  p.graph->AddFilter(audio.Get(), "audio");
  ASSERT_EQ(p.graph->SetDefaultSyncSource(), S_OK);
  p.renderer().GetSyncSource(clock.ReleaseAndGetAddressOf());
  EXPECT_EQ(clock.Get(), static_cast<IReferenceClock*>(audio.Get()));
  p.control->Run();
  EXPECT_EQ(p.graph->SetDefaultSyncSource(), VFW_E_NOT_STOPPED);
}

}  // namespace
}  // namespace tessaro::dshow::test

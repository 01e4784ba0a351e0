#include <gtest/gtest.h>

#include <future>
#include <random>

#include "synthetic_filters.h"

namespace tessaro::dshow::test {
namespace {

// 1000 random control commands against a running two-stream graph (one stream through a
// transform) must neither deadlock nor leave the graph inconsistent.
TEST(Stress, RandomCommandsAgainstARunningGraph) {
  const SourceOptions options{.count = 200, .period = 5 * kUnitsPerMs, .pins = 2, .buffers = 3};
  auto graph = CreateFilterGraph();
  ComPtr<NumberedSource> source(new NumberedSource(options));
  ComPtr<PassThrough> xf(new PassThrough());
  ComPtr<CountingRenderer> r0(new CountingRenderer()), r1(new CountingRenderer());
  graph->AddFilter(source.Get(), "source");
  graph->AddFilter(xf.Get(), "xf");
  graph->AddFilter(r0.Get(), "r0");
  graph->AddFilter(r1.Get(), "r1");
  ASSERT_EQ(graph->Connect(source->OutPin(0), xf->InputPin()), S_OK);
  ASSERT_EQ(graph->Connect(xf->OutputPin(), r0->InputPin()), S_OK);
  ASSERT_EQ(graph->Connect(source->OutPin(1), r1->InputPin()), S_OK);
  auto control = graph.As<IMediaControl>();
  auto seeking = graph.As<IMediaSeeking>();
  auto events = graph.As<IMediaEventEx>();
  auto filterState = graph.As<IMediaFilter>();
  const REFERENCE_TIME duration = options.count * options.period;

  auto commands = std::async(std::launch::async, [&] {
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> pick(0, 6);
    std::uniform_int_distribution<REFERENCE_TIME> where(0, duration + duration / 10);
    ASSERT_EQ(control->Run(), S_OK);
    for (int i = 0; i < 1000; ++i) {
      switch (pick(rng)) {
        case 0:
          EXPECT_TRUE(SUCCEEDED(control->Run()));
          break;
        case 1:
          EXPECT_TRUE(SUCCEEDED(control->Pause()));
          break;
        case 2:
          EXPECT_EQ(control->Stop(), S_OK);
          break;
        case 3:
        case 4: {
          int64_t pos = where(rng);
          EXPECT_EQ(seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr,
                                          AM_SEEKING_NoPositioning),
                    S_OK);
          break;
        }
        case 5:
          EXPECT_EQ(control->StopWhenReady(), S_OK);
          break;
        case 6: {
          int64_t pos = 0;
          EXPECT_EQ(seeking->GetCurrentPosition(&pos), S_OK);
          EXPECT_GE(pos, 0);
          EXPECT_LE(pos, duration);
          break;
        }
      }
      if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
    }
  });
  if (commands.wait_for(120s) != std::future_status::ready) {
    ADD_FAILURE() << "deadlock: the commands did not finish";
    std::_Exit(1);  // the blocked threads cannot be joined
  }
  commands.get();

  // Consistent afterwards: a clean play-through of the last second ends once, in order.
  ASSERT_EQ(control->Stop(), S_OK);
  CountEvents(events.Get(), EC_COMPLETE);
  int64_t pos = duration - 100 * kUnitsPerMs;
  ASSERT_EQ(seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr,
                                  AM_SEEKING_NoPositioning),
            S_OK);
  r0->Clear();
  r1->Clear();
  // Without a clock every frame is presented however busy the machine is: a late frame dropped
  // under load would say nothing about the graph's consistency.
  ASSERT_EQ(filterState->SetSyncSource(nullptr), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  int32_t code = 0;
  ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(CountEvents(events.Get(), EC_COMPLETE, /*msTimeout=*/30), 1);  // no late second one
  std::vector<int> expected;
  for (int n = options.count - 20; n < options.count; ++n) expected.push_back(n);
  EXPECT_EQ(r0->Rendered(), expected);
  EXPECT_EQ(r1->Rendered(), expected);
  ASSERT_EQ(control->Stop(), S_OK);
  FILTER_STATE state;
  EXPECT_EQ(filterState->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  for (CBaseFilter* f :
       std::initializer_list<CBaseFilter*>{source.Get(), xf.Get(), r0.Get(), r1.Get()})
    EXPECT_EQ(f->State(), State_Stopped);
}

}  // namespace
}  // namespace tessaro::dshow::test

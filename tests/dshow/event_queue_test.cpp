/*
 * Checks GraphEventQueue, which holds graph events for the application and counts stream
 * completions. Notify queues an event and posts a message to the notify target, if one is set.
 * GetEvent takes events off in order, and Drain reads them all with a zero timeout. Arm sets how
 * many rendered streams must end before the graph's own EC_COMPLETE is queued. WaitForCompletion
 * and ClearFinished track that finished state. The last test shows that blocked waits on other
 * threads are woken by Notify.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "platform/dshow/graph_events.h"
#include "synthetic_filters.h"

namespace tessaro::dshow::test {
namespace {

// One queued event, with defaulted equality so that whole drained lists compare in a single
// expectation.
struct Queued {
  int32_t code;
  intptr_t param1, param2;
  friend bool operator==(const Queued&, const Queued&) = default;
};

std::vector<Queued> Drain(GraphEventQueue& q) {
  std::vector<Queued> out;
  Queued e{};
  while (q.GetEvent(&e.code, &e.param1, &e.param2, 0) == S_OK) out.push_back(e);
  return out;
}

TEST(GraphEventQueue, DeliversEventsInOrderAndPostsEachToTheTarget) {
  GraphEventQueue q;
  q.Notify(EC_VIDEO_SIZE_CHANGED, 1, 2);
  CountingTarget target;
  // Events already waiting are announced as soon as a target is set.
  ASSERT_EQ(q.SetNotifyWindow(&target, 0x8001, 7), S_OK);
  EXPECT_EQ(target.Posts(), 1);
  q.Notify(EC_USER + 1, 3, 4);
  q.Notify(EC_PAUSED, S_OK, 0);
  // Each Notify after the target is set posts once more: one post for the waiting event plus two
  // new ones makes 3.
  EXPECT_EQ(target.Posts(), 3);
  EXPECT_EQ(target.LastMessage(), 0x8001u);
  // Every post carries the message and parameter given to SetNotifyWindow, here 0x8001 and 7.
  EXPECT_EQ(target.LastParam(), 7);

  EXPECT_EQ(Drain(q),
            (std::vector<Queued>{
                {EC_VIDEO_SIZE_CHANGED, 1, 2}, {EC_USER + 1, 3, 4}, {EC_PAUSED, S_OK, 0}}));
  int32_t code;
  intptr_t p1, p2;
  EXPECT_EQ(q.GetEvent(&code, &p1, &p2, 0), E_ABORT);
  // A null code pointer is refused with E_POINTER rather than written through.
  EXPECT_EQ(q.GetEvent(nullptr, &p1, &p2, 0), E_POINTER);
}

// Completion is counted per rendered stream, keyed by the sender in param2.
TEST(GraphEventQueue, CompletionIsQueuedOnceEveryRenderedStreamEnded) {
  // End sends a stream's EC_COMPLETE, Restart sends EC_TESSARO_STREAM_RESTARTED for that stream,
  // and Forget calls ForgetEndedStreams.
  enum Op { End, Restart, Forget };
  struct Step {
    Op op;
    intptr_t stream;
  };
  struct Case {
    std::string name;
    size_t streams;
    std::vector<Step> steps;
    int completes;
  };
  // Tracing "restarted stream ends again": End 1 and End 2 complete the set (1). Restart 1 marks
  // stream 1 running again, and End 1 completes the set again (2). In "restarted before the other
  // ended", stream 1 is no longer ended when stream 2 ends, so nothing is queued.
  const std::vector<Case> cases = {
      {"both ended", 2, {{End, 1}, {End, 2}}, 1},
      {"one stream twice", 2, {{End, 1}, {End, 1}}, 0},
      {"ends repeated", 2, {{End, 1}, {End, 2}, {End, 1}, {End, 2}}, 1},
      {"restarted stream ends again", 2, {{End, 1}, {End, 2}, {Restart, 1}, {End, 1}}, 2},
      {"restarted before the other ended", 2, {{End, 1}, {Restart, 1}, {End, 2}}, 0},
      {"restart of a running stream", 2, {{Restart, 1}, {End, 1}, {End, 2}}, 1},
      {"stop forgets ended streams", 1, {{End, 1}, {Forget, 0}, {End, 1}}, 2},
      {"stop before the last ended", 2, {{End, 1}, {Forget, 0}, {End, 2}}, 0},
      {"nothing rendered", 0, {{End, 1}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphEventQueue q;
    // Arm gives the number of rendered streams; with 0, even an EC_COMPLETE from a stream queues
    // nothing.
    q.Arm(c.streams);
    for (const Step& s : c.steps) {
      if (s.op == Forget)
        q.ForgetEndedStreams();
      else
        q.Notify(s.op == End ? EC_COMPLETE : EC_TESSARO_STREAM_RESTARTED, S_OK, s.stream);
    }
    // Only the graph's own EC_COMPLETE reaches the application, never a filter's.
    EXPECT_EQ(Drain(q),
              std::vector<Queued>(static_cast<size_t>(c.completes), Queued{EC_COMPLETE, S_OK, 0}));
  }
}

TEST(GraphEventQueue, WaitForCompletionEndsOnCompletionOrAbortAndTimesOut) {
  struct Case {
    std::string name;
    int32_t code;  // what a filter reports
    HRESULT result;
    int32_t finished;
  };
  const std::vector<Case> cases = {
      {"complete", EC_COMPLETE, S_OK, EC_COMPLETE},
      {"error abort", EC_ERRORABORT, S_OK, EC_ERRORABORT},
      {"user abort", EC_USERABORT, S_OK, EC_USERABORT},
      {"other event", EC_PAUSED, E_ABORT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphEventQueue q;
    q.Arm(1);
    // The filter's HRESULT is E_FAIL in every case, yet the aborts and completion still finish the
    // wait with S_OK and report their own code. EC_PAUSED leaves the wait unfinished, so it
    // returns E_ABORT with code 0.
    q.Notify(c.code, E_FAIL, 0);
    int32_t code = -1;
    EXPECT_EQ(q.WaitForCompletion(0, &code), c.result);
    EXPECT_EQ(code, c.finished);
  }

  GraphEventQueue q;
  q.Arm(1);
  int32_t code = -1;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(q.WaitForCompletion(20, &code), E_ABORT);
  // A 20 ms timeout must really wait out the 20 ms before returning E_ABORT.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  EXPECT_EQ(code, 0);

  // A reposition or a new run waits for the streams to end again.
  q.Notify(EC_COMPLETE, S_OK, 1);
  ASSERT_EQ(q.WaitForCompletion(0, &code), S_OK);
  // ClearFinished drops the finished state, so a zero-timeout wait times out again until a new
  // completion or abort.
  q.ClearFinished();
  EXPECT_EQ(q.WaitForCompletion(0, &code), E_ABORT);
  // An error abort finishes the wait with no stream sender at all.
  q.Notify(EC_ERRORABORT, E_FAIL, 0);
  ASSERT_EQ(q.WaitForCompletion(0, &code), S_OK);
  // Re-arming also resets the finished state.
  q.Arm(1);
  EXPECT_EQ(q.WaitForCompletion(0, &code), E_ABORT);
}

TEST(GraphEventQueue, BlockedWaitsWakeWhenTheirEventArrives) {
  GraphEventQueue q;
  q.Arm(2);
  auto completion = std::async(std::launch::async, [&q] {
    int32_t code = 0;
    // A timeout of -1 blocks without limit until completion.
    HRESULT hr = q.WaitForCompletion(-1, &code);
    return std::pair(hr, code);
  });
  auto event = std::async(std::launch::async, [&q] {
    Queued e{};
    HRESULT hr = q.GetEvent(&e.code, &e.param1, &e.param2, -1);
    return std::pair(hr, e);
  });
  q.Notify(EC_COMPLETE, S_OK, 1);
  // Only after the second armed stream ends do both the completion wait and the event wait wake.
  q.Notify(EC_COMPLETE, S_OK, 2);
  if (completion.wait_for(10s) != std::future_status::ready ||
      event.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "a blocked wait was not woken";
    std::_Exit(1);  // the blocked threads cannot be joined
  }
  EXPECT_EQ(completion.get(), std::pair(S_OK, int32_t{EC_COMPLETE}));
  // The application sees the graph's EC_COMPLETE with param2 0, not either stream's sender value.
  EXPECT_EQ(event.get(), std::pair(S_OK, Queued{EC_COMPLETE, S_OK, 0}));
}

}  // namespace
}  // namespace tessaro::dshow::test

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "filters/splitter/packet_queue.h"
#include "support/wait.h"

namespace tessaro::filters {
namespace {

using namespace std::chrono_literals;

// Guards a wait that must end; a wake-up that never comes fails here instead of hanging.
// Sanitizer builds run several times slower.
#if defined(TESSARO_TEST_ASAN) || defined(TESSARO_TEST_TSAN)
constexpr auto kMustEnd = 50s;
#else
constexpr auto kMustEnd = 10s;
#endif

ff::PacketPtr Packet(int size, int64_t pts = 0) {
  ff::PacketPtr p = ff::MakePacket();
  EXPECT_EQ(av_new_packet(p.get(), size), 0);
  p->pts = pts;
  return p;
}

// The future's value. A wait that does not end in time fails the test, and `release` then
// frees the waiting thread by other means so that the test still ends.
template <class T, class Release>
T Get(std::future<T>& f, Release release) {
  if (f.wait_for(kMustEnd) != std::future_status::ready) {
    ADD_FAILURE() << "a waiting thread was not woken";
    release();
  }
  return f.get();
}

constexpr size_t kVideo = 0, kAudio = 1, kSubtitle = 2;
constexpr size_t MB = size_t{1} << 20;

// Three lanes as the splitter has them: video and audio counted, subtitles counted but sparse.
struct SplitterLike : PacketQueues {
  SplitterLike(size_t packetsPerLane, size_t byteLimit) : PacketQueues(3, packetsPerLane) {
    SetLane(kVideo, true, false);
    SetLane(kAudio, true, false);
    SetLane(kSubtitle, true, true);
    SetByteLimit(byteLimit);
  }
};

TEST(PacketQueues, ReadAheadPolicy) {
  struct Case {
    const char* what;
    int videoPackets, videoBytesEach, audioPackets, subtitlePackets;
    bool room;
  };
  // Bound: 4 packets per lane, 1 MB in all; a starving lane lifts the packet bound only.
  const Case cases[] = {
      {"both lanes have some, below every bound", 2, 1000, 2, 0, true},
      {"an empty subtitle lane does not starve", 4, 1000, 2, 0, false},
      {"a full lane stops reading", 4, 1000, 1, 1, false},
      {"byte limit stops reading", 2, 600'000, 2, 0, false},
      {"an empty audio lane reads past the packet bound", 10, 1000, 0, 0, true},
      {"but never past the byte limit", 11, 100'000, 0, 0, false},
      {"however large the packets", 2, 1'000'000, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SplitterLike q(4, 1 * MB);
    for (int i = 0; i < c.videoPackets; ++i) q.Push(kVideo, Packet(c.videoBytesEach));
    for (int i = 0; i < c.audioPackets; ++i) q.Push(kAudio, Packet(100));
    for (int i = 0; i < c.subtitlePackets; ++i) q.Push(kSubtitle, Packet(10));
    EXPECT_EQ(q.HasRoom(), c.room);
  }
}

TEST(PacketQueues, UncountedLanesDoNotHoldReadingBack) {
  PacketQueues q(3, 4);
  q.SetByteLimit(1 * MB);
  q.SetLane(kVideo, true, false);
  // Audio not counted (no stream on it): empty, it must not let video run past its bound.
  for (int i = 0; i < 4; ++i) q.Push(kVideo, Packet(100));
  EXPECT_FALSE(q.HasRoom());
  // Nor does a raised byte limit lift the packet bound.
  q.SetByteLimit(100 * MB);
  EXPECT_FALSE(q.HasRoom());
}

TEST(PacketQueues, ALaneStarvesOnlyWhileReadingIsCloseBehindIt) {
  // Video read from 0 up to `videoUntil` seconds; audio's last packet at `audioLast` (none when
  // negative), then drained or ended.
  struct Case {
    const char* what;
    int videoUntil, audioLast;
    bool audioEnded, room;
  };
  const Case cases[] = {
      {"audio just drained: starving", 8, 7, false, true},
      {"audio pausing within the window: starving", 8, 4, false, true},
      {"audio stopped long before (ended or in a gap): not", 30, 2, false, false},
      {"audio marked at its end: not", 8, 7, true, false},
      {"no audio yet, reading just began: starving", 4, -1, false, true},
      {"no audio after reading far: not", 30, -1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SplitterLike q(4, 1 * MB);
    if (c.audioLast >= 0) {
      q.Push(kAudio, Packet(100, c.audioLast * kUnitsPerSecond));
      ASSERT_TRUE(q.Pop(kAudio));
    }
    if (c.audioEnded) q.SetEnd(kAudio);
    // Beyond the packet bound, well under the byte limit.
    for (int i = 0; i <= 5; ++i)
      q.Push(kVideo, Packet(100, int64_t{c.videoUntil} * kUnitsPerSecond * i / 5));
    EXPECT_EQ(q.HasRoom(), c.room);
  }
}

TEST(PacketQueues, QueuedBytesStayWithinTheLimitWhenAStreamEnds) {
  // A minute of video read while its audio stopped after 2 s: the producer stops at the limit.
  SplitterLike q(400, 1 * MB);
  for (int i = 0; i < 100; ++i) q.Push(kAudio, Packet(400, i * kUnitsPerSecond / 50));
  while (q.Pop(kAudio) && q.Packets(kAudio) > 0) {
  }
  int64_t t = 0;
  while (q.HasRoom() && t < 60 * kUnitsPerSecond) {
    q.Push(kVideo, Packet(20'000, t));
    t += kUnitsPerSecond / 25;
  }
  EXPECT_LE(q.Bytes(), 1 * MB + 20'000);
  EXPECT_LT(t, 60 * kUnitsPerSecond);
}

TEST(PacketQueues, ProducerAndConsumersAcrossThreads) {
  constexpr int kCount = 500;
  SplitterLike q(8, 1 * MB);
  auto consume = [&q](size_t lane) {
    std::vector<int64_t> got;
    while (ff::PacketPtr p = q.Pop(lane)) got.push_back(p->pts);
    return got;
  };
  auto video = std::async(std::launch::async, consume, kVideo);
  auto audio = std::async(std::launch::async, consume, kAudio);
  auto producer = std::async(std::launch::async, [&q] {
    for (int i = 0; i < kCount; ++i) {
      if (!q.WaitForRoom()) return false;
      q.Push(i % 3 ? kAudio : kVideo, Packet(1000, i));
    }
    q.SetEnd(kVideo);
    q.SetEnd(kAudio);
    return true;
  });
  auto endLanes = [&q] {
    q.StopLane(kVideo);
    q.StopLane(kAudio);
  };
  EXPECT_TRUE(Get(producer, [&q] { q.StopProducer(); }));
  std::vector<int64_t> v = Get(video, endLanes), a = Get(audio, endLanes);
  ASSERT_EQ(v.size() + a.size(), static_cast<size_t>(kCount));
  // Each lane keeps its packets in order and gets only its own.
  for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i], static_cast<int64_t>(i) * 3);
  for (size_t i = 1; i < a.size(); ++i) EXPECT_LT(a[i - 1], a[i]);
  for (int64_t pts : a) EXPECT_NE(pts % 3, 0);
  EXPECT_EQ(q.Bytes(), 0u);
}

TEST(PacketQueues, EndIsReachedOnlyAfterTheLaneDrains) {
  SplitterLike q(8, 1 * MB);
  q.Push(kAudio, Packet(10, 7));
  q.SetEnd(kAudio);
  ff::PacketPtr p = q.Pop(kAudio);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->pts, 7);
  EXPECT_FALSE(q.Pop(kAudio));
}

TEST(PacketQueues, StoppingALaneWakesItsConsumerOnly) {
  SplitterLike q(8, 1 * MB);
  auto blocked = std::async(std::launch::async, [&q] { return q.Pop(kVideo); });
  auto other = std::async(std::launch::async, [&q] { return q.Pop(kAudio); });
  q.StopLane(kVideo);
  EXPECT_FALSE(Get(blocked, [&q] { q.SetEnd(kVideo); }));
  // A stopped lane gives nothing even with packets queued, until the queues are reset.
  q.Push(kVideo, Packet(10));
  EXPECT_FALSE(q.Pop(kVideo));
  // The audio consumer still waits for its packet.
  q.Push(kAudio, Packet(10, 3));
  ff::PacketPtr p = Get(other, [&q] { q.SetEnd(kAudio); });
  ASSERT_TRUE(p);
  EXPECT_EQ(p->pts, 3);
}

TEST(PacketQueues, FullQueuesBlockTheProducerUntilRoomOrStop) {
  struct Case {
    const char* what;
    void (*release)(PacketQueues&);
    bool room;  // what WaitForRoom answers
  };
  const Case cases[] = {
      {"a pop makes room", [](PacketQueues& q) { (void)q.Pop(kVideo); }, true},
      {"a larger byte limit makes room", [](PacketQueues& q) { q.SetByteLimit(2 * MB); }, true},
      {"stopping the producer wakes it", [](PacketQueues& q) { q.StopProducer(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SplitterLike q(4, 1 * MB);
    q.Push(kVideo, Packet(600'000));
    q.Push(kAudio, Packet(600'000));
    ASSERT_FALSE(q.HasRoom());  // so WaitForRoom cannot return before `release`
    auto producer = std::async(std::launch::async, [&q] { return q.WaitForRoom(); });
    c.release(q);
    EXPECT_EQ(Get(producer, [&q] { q.Reset(); }), c.room);
  }
}

TEST(PacketQueues, StoppedProducerStaysStoppedUntilStarted) {
  SplitterLike q(4, 1 * MB);
  q.StopProducer();
  EXPECT_TRUE(q.ProducerStopped());
  EXPECT_FALSE(q.WaitForRoom());  // room enough, but stopped
  // Consumers keep draining what was read.
  q.Push(kVideo, Packet(10, 1));
  EXPECT_TRUE(q.Pop(kVideo));
  q.StartProducer();
  EXPECT_TRUE(q.WaitForRoom());
}

TEST(PacketQueues, ResetEmptiesAndClearsEndAndStops) {
  SplitterLike q(4, 1 * MB);
  q.Push(kVideo, Packet(1000));
  q.Push(kAudio, Packet(2000));
  q.SetEnd(kAudio);
  q.StopLane(kVideo);
  q.StopProducer();
  q.Reset();
  EXPECT_EQ(q.Packets(kVideo), 0u);
  EXPECT_EQ(q.Packets(kAudio), 0u);
  EXPECT_EQ(q.Bytes(), 0u);
  EXPECT_FALSE(q.ProducerStopped());
  // The lanes work again: no stop, and no end reached before new packets.
  q.Push(kVideo, Packet(10, 5));
  ff::PacketPtr p = q.Pop(kVideo);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->pts, 5);
  auto audio = std::async(std::launch::async, [&q] { return q.Pop(kAudio); });
  q.Push(kAudio, Packet(10, 6));
  ff::PacketPtr a = Get(audio, [&q] { q.SetEnd(kAudio); });
  ASSERT_TRUE(a);  // an end mark left over would have given nothing
  EXPECT_EQ(a->pts, 6);
}

}  // namespace
}  // namespace tessaro::filters

// The splitter's packet queues: one lane per output pin, filled by the demux thread and drained
// by each pin's streaming thread. One lock and one condition variable cover every lane and the
// stop flags, so a stop wakes whoever waits, at once.
//
// Read-ahead: the producer may read while all lanes together stay under the byte limit and no
// counted lane holds its packet bound. A starving lane lifts the packet bound, never the byte
// limit (a renderer waiting for its next sample must not be starved by one that is full). A lane
// starves while it is empty and the reading is less than kStarvingWindow past its last packet:
// a stream that ended or pauses (an audio track shorter than the video) does not let the others
// read the rest of the file into memory. An empty sparse lane (subtitles) never starves.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "filters/ffmpeg/av_ptr.h"

namespace tessaro::filters {

class PacketQueues {
 public:
  static constexpr int64_t kStarvingWindow = 5 * kUnitsPerSecond;

  PacketQueues(size_t lanes, size_t packetsPerLane);

  // Which lanes the read-ahead looks at: a `counted` lane carries a stream; a `sparse` one is
  // allowed to be empty. All lanes start uncounted.
  void SetLane(size_t lane, bool counted, bool sparse);
  // The bytes all lanes may hold together; wakes a producer waiting for room.
  void SetByteLimit(size_t bytes);

  // Producer. Blocks until the read-ahead allows one more packet; false once stopped.
  bool WaitForRoom();
  // Whether the read-ahead allows one more packet now.
  bool HasRoom() const;
  // The packet's decode time (else its presentation time), in 100-ns units, tells how far the
  // reading got.
  void Push(size_t lane, ff::PacketPtr pkt);
  // No more packets come to the lane: once it is drained, Pop gives nothing.
  void SetEnd(size_t lane);

  // Consumer. The lane's next packet, waiting for one; nothing at the lane's end or once the
  // lane is stopped.
  ff::PacketPtr Pop(size_t lane);

  // The lane's Pop returns nothing at once, now and until Reset (its consumer is ending).
  void StopLane(size_t lane);
  // WaitForRoom returns false at once, until StartProducer or Reset; consumers keep draining.
  void StopProducer();
  void StartProducer();
  bool ProducerStopped() const;
  // Empties every lane and clears the end marks and every stop.
  void Reset();
  // The same for one lane.
  void ResetLane(size_t lane);

  size_t Packets(size_t lane) const;
  size_t Bytes() const;

 private:
  struct Lane {
    std::deque<ff::PacketPtr> packets;
    bool end = false;
    bool stopped = false;
    int waiting = 0;  // consumers in Pop
    bool counted = false;
    bool sparse = false;
    int64_t last = AV_NOPTS_VALUE;  // the time of the last packet pushed
  };
  bool MayRead() const;                // under mutex_
  bool Starving(const Lane& l) const;  // under mutex_

  const size_t packetsPerLane_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Lane> lanes_;
  size_t bytes_ = 0;
  // The first and the latest time pushed to a dense lane since the last Reset.
  int64_t firstTime_ = AV_NOPTS_VALUE, readTime_ = AV_NOPTS_VALUE;
  size_t byteLimit_ = 0;
  bool producerStopped_ = false;
  // Who waits, so that the frequent Push and Pop wake the others only when it helps them (one
  // condition variable serves every wait).
  bool producerWaiting_ = false;
};

}  // namespace tessaro::filters

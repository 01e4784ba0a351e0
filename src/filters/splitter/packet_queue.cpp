/*
 * A set of bounded per-lane packet queues that one producer (the demux thread) and the lane
 * consumers share under one mutex and condition variable. The producer calls WaitForRoom before
 * each read and hands packets to Push, which also keeps the newest time read. Each consumer's Pop
 * blocks until its lane has a packet, ends or is stopped. Reading pauses at the byte limit, or
 * when a counted lane is full, unless some counted lane is starving; Reset clears every lane and
 * the timing state.
 */
#include "filters/splitter/packet_queue.h"

#include <algorithm>

namespace tessaro::filters {
PacketQueues::PacketQueues(size_t lanes, size_t packetsPerLane)
    : packetsPerLane_(packetsPerLane), lanes_(lanes) {}

void PacketQueues::SetLane(size_t lane, bool counted, bool sparse) {
  std::lock_guard lock(mutex_);
  lanes_[lane].counted = counted;
  lanes_[lane].sparse = sparse;
  cv_.notify_all();
}

void PacketQueues::SetByteLimit(size_t bytes) {
  std::lock_guard lock(mutex_);
  byteLimit_ = bytes;
  cv_.notify_all();
}

bool PacketQueues::Starving(const Lane& l) const {
  // Lanes that are uncounted, sparse, ended or still holding packets never count as starving.
  if (!l.counted || l.sparse || l.end || !l.packets.empty()) return false;
  if (readTime_ == AV_NOPTS_VALUE) return true;  // nothing timed read yet
  // The lane's own newest time is the reference; a lane that has queued nothing timed uses the
  // first time read.
  int64_t since = l.last != AV_NOPTS_VALUE ? l.last : firstTime_;
  return ff::SubTime(readTime_, since) < kStarvingWindow;
}

bool PacketQueues::MayRead() const {
  if (bytes_ >= byteLimit_) return false;
  bool anyFull = false, anyStarving = false;
  for (const Lane& l : lanes_) {
    if (!l.counted) continue;
    anyFull |= l.packets.size() >= packetsPerLane_;
    anyStarving |= Starving(l);
  }
  // Example: Video holds packetsPerLane_ packets and Audio is empty and starving, so reading goes
  // on; the byte limit still stops it.
  return !anyFull || anyStarving;
}

bool PacketQueues::HasRoom() const {
  std::lock_guard lock(mutex_);
  return MayRead();
}

bool PacketQueues::WaitForRoom() {
  std::unique_lock lock(mutex_);
  producerWaiting_ = true;
  // Stopping the producer also ends the wait, and the false return tells the demux thread to
  // leave.
  cv_.wait(lock, [this] { return producerStopped_ || MayRead(); });
  producerWaiting_ = false;
  return !producerStopped_;
}

void PacketQueues::Push(size_t lane, ff::PacketPtr pkt) {
  std::lock_guard lock(mutex_);
  bytes_ += static_cast<size_t>(pkt->size);
  Lane& l = lanes_[lane];
  // dts comes first, then pts; a packet with neither leaves every time unchanged.
  if (int64_t t = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts; t != AV_NOPTS_VALUE) {
    l.last = l.last == AV_NOPTS_VALUE ? t : std::max(l.last, t);
    // Sparse lanes do not move the shared read clock that Starving measures against.
    if (!l.sparse) {
      if (firstTime_ == AV_NOPTS_VALUE) firstTime_ = t;
      readTime_ = readTime_ == AV_NOPTS_VALUE ? t : std::max(readTime_, t);
    }
  }
  l.packets.push_back(std::move(pkt));
  // Only a consumer waiting on this lane needs waking; Push never blocks the producer.
  if (lanes_[lane].waiting > 0) cv_.notify_all();
}

void PacketQueues::SetEnd(size_t lane) {
  std::lock_guard lock(mutex_);
  lanes_[lane].end = true;
  cv_.notify_all();
}

ff::PacketPtr PacketQueues::Pop(size_t lane) {
  std::unique_lock lock(mutex_);
  Lane& l = lanes_[lane];
  ++l.waiting;
  cv_.wait(lock, [&] { return l.stopped || !l.packets.empty() || l.end; });
  --l.waiting;
  // nullptr means stopped, or ended with the queue drained.
  if (l.stopped || l.packets.empty()) return nullptr;
  ff::PacketPtr pkt = std::move(l.packets.front());
  l.packets.pop_front();
  bytes_ -= static_cast<size_t>(pkt->size);
  // The producer is woken only when this pop actually made reading possible again.
  if (producerWaiting_ && MayRead()) cv_.notify_all();
  return pkt;
}

void PacketQueues::StopLane(size_t lane) {
  std::lock_guard lock(mutex_);
  lanes_[lane].stopped = true;
  cv_.notify_all();
}

void PacketQueues::StopProducer() {
  std::lock_guard lock(mutex_);
  producerStopped_ = true;
  cv_.notify_all();
}

void PacketQueues::StartProducer() {
  std::lock_guard lock(mutex_);
  producerStopped_ = false;
}

bool PacketQueues::ProducerStopped() const {
  std::lock_guard lock(mutex_);
  return producerStopped_;
}

void PacketQueues::Reset() {
  std::lock_guard lock(mutex_);
  for (Lane& l : lanes_) {
    l.packets.clear();
    l.end = l.stopped = false;
    l.last = AV_NOPTS_VALUE;
  }
  bytes_ = 0;
  firstTime_ = readTime_ = AV_NOPTS_VALUE;
  producerStopped_ = false;
  cv_.notify_all();  // the producer has room again
}

void PacketQueues::ResetLane(size_t lane) {
  std::lock_guard lock(mutex_);
  Lane& l = lanes_[lane];
  // Unlike Reset, the lane's newest time and the shared clock stay, and the other lanes keep their
  // bytes.
  for (const auto& pkt : l.packets) bytes_ -= static_cast<size_t>(pkt->size);
  l.packets.clear();
  l.end = l.stopped = false;
  cv_.notify_all();
}

size_t PacketQueues::Packets(size_t lane) const {
  std::lock_guard lock(mutex_);
  return lanes_[lane].packets.size();
}

size_t PacketQueues::Bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace tessaro::filters

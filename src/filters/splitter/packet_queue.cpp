#include "filters/splitter/packet_queue.h"

#include <algorithm>

namespace tessaro::filters {
namespace {

// However starved a lane is, the queues stay below this many bytes, or four byte limits.
constexpr size_t kStarvingCap = size_t{64} << 20;

}  // namespace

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

bool PacketQueues::MayRead() const {
  bool anyFull = false, anyEmpty = false;
  for (const Lane& l : lanes_) {
    if (!l.counted) continue;
    anyFull |= l.packets.size() >= packetsPerLane_;
    if (!l.sparse) anyEmpty |= l.packets.empty();
  }
  if (anyEmpty) return bytes_ < std::max(byteLimit_ * 4, kStarvingCap);
  return bytes_ < byteLimit_ && !anyFull;
}

bool PacketQueues::HasRoom() const {
  std::lock_guard lock(mutex_);
  return MayRead();
}

bool PacketQueues::WaitForRoom() {
  std::unique_lock lock(mutex_);
  producerWaiting_ = true;
  cv_.wait(lock, [this] { return producerStopped_ || MayRead(); });
  producerWaiting_ = false;
  return !producerStopped_;
}

void PacketQueues::Push(size_t lane, ff::PacketPtr pkt) {
  std::lock_guard lock(mutex_);
  bytes_ += static_cast<size_t>(pkt->size);
  lanes_[lane].packets.push_back(std::move(pkt));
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
  if (l.stopped || l.packets.empty()) return nullptr;
  ff::PacketPtr pkt = std::move(l.packets.front());
  l.packets.pop_front();
  bytes_ -= static_cast<size_t>(pkt->size);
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
  }
  bytes_ = 0;
  producerStopped_ = false;
  cv_.notify_all();  // the producer has room again
}

void PacketQueues::ResetLane(size_t lane) {
  std::lock_guard lock(mutex_);
  Lane& l = lanes_[lane];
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

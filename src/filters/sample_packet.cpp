/*
 * Copies a graph sample's bytes into a freshly allocated libavcodec packet and carries its times
 * and sync flag across.
 */
#include "filters/sample_packet.h"

#include <cstring>

namespace tessaro::filters {

ff::PacketPtr PacketFromSample(dshow::IMediaSample* sample) {
  uint8_t* data = nullptr;
  sample->GetPointer(&data);
  // A negative length counts as empty.
  const int32_t length = std::max(0, sample->GetActualDataLength());
  ff::PacketPtr pkt = ff::MakePacket();
  if (!pkt || av_new_packet(pkt.get(), length) < 0) return nullptr;
  if (length > 0) std::memcpy(pkt->data, data, static_cast<size_t>(length));
  dshow::REFERENCE_TIME start = 0, stop = 0;
  com::HRESULT th = sample->GetTime(&start, &stop);
  pkt->pts = com::SUCCEEDED(th) ? start : AV_NOPTS_VALUE;
  // A success code other than S_OK keeps the start time but sets no duration.
  if (th == com::S_OK && stop > start) pkt->duration = stop - start;
  int64_t mstart = 0, mstop = 0;
  pkt->dts = com::SUCCEEDED(sample->GetMediaTime(&mstart, &mstop)) ? mstart : AV_NOPTS_VALUE;
  if (sample->IsSyncPoint() == com::S_OK) pkt->flags |= AV_PKT_FLAG_KEY;
  return pkt;
}

}  // namespace tessaro::filters

// Between the graph's samples and libavcodec's packets, for the decoder filters.
#pragma once

#include <atomic>

#include "filters/ffmpeg/av_ptr.h"
#include "platform/dshow/interfaces.h"

namespace tessaro::filters {

// The packet a sample carries: its bytes, its start time as the presentation time, its media
// time as the decode time, its length as the duration and its sync point as the key flag.
// Nothing when memory runs out.
ff::PacketPtr PacketFromSample(dshow::IMediaSample* sample);

// Sends the packet; when the decoder's output is full, `deliver` takes what is ready first and
// the packet is sent again. A packet the decoder refuses (corrupt data) is counted in `errors`
// and skipped, so playback goes on. Ends by delivering what the packet produced.
template <class Decoder, class Deliver>
com::HRESULT DecodePacket(Decoder& decoder, const AVPacket* pkt, std::atomic<int64_t>& errors,
                          Deliver deliver) {
  int err = decoder.Send(pkt);
  if (err == AVERROR(EAGAIN)) {
    if (com::HRESULT hr = deliver(); com::FAILED(hr)) return hr;
    err = decoder.Send(pkt);
  }
  if (err < 0 && err != AVERROR(EAGAIN)) ++errors;
  return deliver();
}

}  // namespace tessaro::filters

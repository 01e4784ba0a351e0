// Between the graph's samples and libavcodec's packets, for the decoder filters.
#pragma once

#include "filters/ffmpeg/av_ptr.h"
#include "platform/dshow/interfaces.h"

namespace tessaro::filters {

// The packet a sample carries: its bytes, its start time as the presentation time, its media
// time as the decode time, its length as the duration and its sync point as the key flag.
// Nothing when memory runs out.
ff::PacketPtr PacketFromSample(dshow::IMediaSample* sample);

}  // namespace tessaro::filters

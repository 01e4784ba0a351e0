// Translation of the audio media types the renderer accepts into PulseAudio's sample format
// and channel map.
#pragma once

#include <pulse/channelmap.h>
#include <pulse/sample.h>
#include <pulse/volume.h>

#include "platform/dshow/media_type.h"

namespace tessaro::audio {

struct PulseFormat {
  pa_sample_spec sample{};  // sample format, rate and channel count
  pa_channel_map map{};
  uint32_t frameBytes = 0;  // bytes of one sample of every channel
  uint32_t bytesPerSec = 0;
};

// Integer PCM of 8 (unsigned), 16, 24 (packed) and 32 bits (24 valid bits in 32 included) and
// 32-bit float, as WAVEFORMATEX or WAVEFORMATEXTENSIBLE. The channel mask, when there is one,
// names the channels in order; without one the Windows default order for the count applies.
// False for anything else, including a block alignment that disagrees with the sample size.
bool ToPulseFormat(const dshow::AM_MEDIA_TYPE& type, PulseFormat* out);

// Volumes and balances are in hundredths of a decibel; this one and below is silence.
inline constexpr int32_t kSilentLevel = -10000;

// The stream volume per channel of `map`: `volume`, less `balance` on the side the balance
// turns away from (negative turns to the left).
pa_cvolume ChannelVolumes(const pa_channel_map& map, int32_t volume, int32_t balance);

}  // namespace tessaro::audio

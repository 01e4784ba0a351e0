/*
 * Translates the renderer's accepted media types into a PulseAudio sample spec, frame size and
 * channel map, and builds per-channel stream volumes from a volume and a balance. ToPulseFormat
 * checks the wave format tag and, for the extensible form, the sub-format, valid bits and channel
 * mask. SampleFormat picks the Pulse sample format and MapChannels turns the mask into positions.
 * ChannelVolumes reads the same channel map to find which channels lie to the left or right.
 */
#include "filters/audio_renderer/pulse_format.h"

#include <algorithm>
#include <bit>

namespace tessaro::audio {
namespace {

using namespace dshow;

// WAVEFORMATEXTENSIBLE speaker bits, lowest first.
constexpr pa_channel_position_t kSpeakerPositions[] = {
    PA_CHANNEL_POSITION_FRONT_LEFT,
    PA_CHANNEL_POSITION_FRONT_RIGHT,
    PA_CHANNEL_POSITION_FRONT_CENTER,
    PA_CHANNEL_POSITION_LFE,
    PA_CHANNEL_POSITION_REAR_LEFT,
    PA_CHANNEL_POSITION_REAR_RIGHT,
    PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER,
    PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER,
    PA_CHANNEL_POSITION_REAR_CENTER,
    PA_CHANNEL_POSITION_SIDE_LEFT,
    PA_CHANNEL_POSITION_SIDE_RIGHT,
    PA_CHANNEL_POSITION_TOP_CENTER,
    PA_CHANNEL_POSITION_TOP_FRONT_LEFT,
    PA_CHANNEL_POSITION_TOP_FRONT_CENTER,
    PA_CHANNEL_POSITION_TOP_FRONT_RIGHT,
    PA_CHANNEL_POSITION_TOP_REAR_LEFT,
    PA_CHANNEL_POSITION_TOP_REAR_CENTER,
    PA_CHANNEL_POSITION_TOP_REAR_RIGHT,
};

// Float is accepted only at 32 bits. A 32-bit integer container with 24 valid bits uses Pulse's
// 24-in-32 format.
pa_sample_format_t SampleFormat(bool isFloat, uint16_t bits, uint16_t validBits) {
  if (isFloat) return bits == 32 ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_INVALID;
  switch (bits) {
    case 8:
      return PA_SAMPLE_U8;
    case 16:
      return PA_SAMPLE_S16LE;
    case 24:
      return PA_SAMPLE_S24LE;
    case 32:
      return validBits == 24 ? PA_SAMPLE_S24_32LE : PA_SAMPLE_S32LE;
    default:
      return PA_SAMPLE_INVALID;
  }
}

// Channels named by the mask take its positions in bit order; channels beyond the mask are
// auxiliary. A mask with no bits means the default order.
void MapChannels(uint32_t mask, uint8_t channels, pa_channel_map* map) {
  if (mask == 0) {
    pa_channel_map_init_extend(map, channels, PA_CHANNEL_MAP_WAVEEX);
    return;
  }
  map->channels = channels;
  int aux = 0;
  for (uint8_t i = 0; i < channels; ++i) {
    if (mask != 0) {
      // Each channel takes the lowest remaining mask bit. For example, mask 0x3F with 8 channels
      // gives front left, front right, front center, LFE, rear left, rear right, then AUX0 and
      // AUX1.
      int bit = std::countr_zero(mask);
      // Clears the lowest set bit, so a mask bit beyond the table is used up and its channel
      // becomes auxiliary.
      mask &= mask - 1;
      if (bit < static_cast<int>(std::size(kSpeakerPositions))) {
        map->map[i] = kSpeakerPositions[bit];
        continue;
      }
    }
    map->map[i] = static_cast<pa_channel_position_t>(PA_CHANNEL_POSITION_AUX0 + aux++);
  }
}

bool IsLeft(pa_channel_position_t p) {
  return p == PA_CHANNEL_POSITION_FRONT_LEFT || p == PA_CHANNEL_POSITION_REAR_LEFT ||
         p == PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER || p == PA_CHANNEL_POSITION_SIDE_LEFT ||
         p == PA_CHANNEL_POSITION_TOP_FRONT_LEFT || p == PA_CHANNEL_POSITION_TOP_REAR_LEFT;
}

bool IsRight(pa_channel_position_t p) {
  return p == PA_CHANNEL_POSITION_FRONT_RIGHT || p == PA_CHANNEL_POSITION_REAR_RIGHT ||
         p == PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER || p == PA_CHANNEL_POSITION_SIDE_RIGHT ||
         p == PA_CHANNEL_POSITION_TOP_FRONT_RIGHT || p == PA_CHANNEL_POSITION_TOP_REAR_RIGHT;
}

}  // namespace

bool ToPulseFormat(const AM_MEDIA_TYPE& type, PulseFormat* out) {
  if (type.majortype != MEDIATYPE_Audio || type.formattype != FORMAT_WaveFormatEx) return false;
  if (type.subtype != MEDIASUBTYPE_PCM && type.subtype != MEDIASUBTYPE_IEEE_FLOAT) return false;
  const auto* wfx = type.FormatAs<WAVEFORMATEX>();
  if (!wfx) return false;

  bool isFloat = false;
  uint16_t validBits = wfx->wBitsPerSample;
  uint32_t mask = 0;
  switch (wfx->wFormatTag) {
    case WAVE_FORMAT_PCM:
      break;
    case WAVE_FORMAT_IEEE_FLOAT:
      isFloat = true;
      break;
    case WAVE_FORMAT_EXTENSIBLE: {
      const auto* ext = type.FormatAs<WAVEFORMATEXTENSIBLE>();
      // The extension bytes must be declared present before its sub-format and mask are read.
      if (!ext || wfx->cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) return false;
      if (ext->SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)
        isFloat = true;
      else if (ext->SubFormat != KSDATAFORMAT_SUBTYPE_PCM)
        return false;
      // Zero valid bits means all of the container's bits are valid.
      if (ext->Samples.wValidBitsPerSample) validBits = ext->Samples.wValidBitsPerSample;
      mask = ext->dwChannelMask;
      break;
    }
    default:
      return false;
  }

  PulseFormat f;
  f.sample.format = SampleFormat(isFloat, wfx->wBitsPerSample, validBits);
  f.sample.rate = wfx->nSamplesPerSec;
  f.sample.channels = static_cast<uint8_t>(wfx->nChannels);
  // The channel count is checked on the 16-bit field, since the uint8_t copy would wrap: 256
  // channels would read as 0.
  if (wfx->nChannels > PA_CHANNELS_MAX || f.sample.format == PA_SAMPLE_INVALID ||
      !pa_sample_spec_valid(&f.sample))
    return false;
  f.frameBytes = static_cast<uint32_t>(pa_frame_size(&f.sample));
  // A block alignment that differs from the frame size rejects the type, so the two are always the
  // same value from here on.
  if (wfx->nBlockAlign != f.frameBytes) return false;
  // For example, 48000 Hz stereo at 16 bits gives 4-byte frames and 192000 bytes per second.
  f.bytesPerSec = f.frameBytes * f.sample.rate;
  MapChannels(mask, f.sample.channels, &f.map);
  *out = f;
  return true;
}

pa_cvolume ChannelVolumes(const pa_channel_map& map, int32_t volume, int32_t balance) {
  pa_cvolume v;
  // An empty map still yields one channel at `volume`.
  v.channels = std::max<uint8_t>(map.channels, 1);
  for (uint8_t i = 0; i < v.channels; ++i) {
    int32_t level = volume;
    // A positive balance lowers the left channels by that many hundredths of a dB, and a negative
    // one lowers the right channels. For example, volume -500 with balance 300 puts the left
    // channels at -800 and the others at -500.
    if (i < map.channels && IsLeft(map.map[i]) && balance > 0) level -= balance;
    if (i < map.channels && IsRight(map.map[i]) && balance < 0) level += balance;
    // A level at or below kSilentLevel mutes the channel; any other level is converted from
    // hundredths of a dB, so -800 becomes -8 dB.
    v.values[i] = level <= kSilentLevel ? PA_VOLUME_MUTED
                                        : pa_sw_volume_from_dB(static_cast<double>(level) / 100);
  }
  return v;
}

}  // namespace tessaro::audio

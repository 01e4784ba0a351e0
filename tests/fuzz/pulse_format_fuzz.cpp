// An audio media type's format block comes from the upstream filter. The first byte picks the
// subtype (PCM or float); the rest is the block. What the renderer accepts must be a valid
// PulseAudio sample spec and channel map whose frame size is the block's alignment.
#include <pulse/channelmap.h>
#include <pulse/sample.h>

#include <cstdint>
#include <cstdlib>

#include "filters/audio_renderer/pulse_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaro::dshow;
  if (size < 1) return 0;
  MediaType mt;
  mt.majortype = MEDIATYPE_Audio;
  mt.subtype = data[0] & 1 ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
  mt.formattype = FORMAT_WaveFormatEx;
  mt.format.assign(data + 1, data + size);

  tessaro::audio::PulseFormat f;
  if (!tessaro::audio::ToPulseFormat(mt, &f)) return 0;
  const auto* wfx = mt.FormatAs<WAVEFORMATEX>();
  if (!wfx || !pa_sample_spec_valid(&f.sample) || !pa_channel_map_valid(&f.map)) std::abort();
  if (f.map.channels != f.sample.channels || f.sample.channels != wfx->nChannels) std::abort();
  if (f.frameBytes != pa_frame_size(&f.sample) || f.frameBytes != wfx->nBlockAlign) std::abort();
  if (f.bytesPerSec != f.frameBytes * f.sample.rate) std::abort();
  return 0;
}

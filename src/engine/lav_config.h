// The fixed call sequences that configure the splitter and the decoders for the player and for
// the seek preview.
#pragma once

#include "filters/lav_settings.h"

namespace tessaro {

// Once, after the audio decoder is created.
void ConfigureAudioDecoder(filters::ILAVAudioSettings* s);
// Every open: run-time configuration, advanced subtitles, Russian first, 300 MB of queues.
void ConfigureSplitter(filters::ILAVFSettings* s);
// Every open. The output formats follow the renderer's path: RGB24 for the software path,
// otherwise NV12 (when the renderer takes it) and RGB32.
void ConfigureVideoDecoder(filters::ILAVVideoSettings* s, bool noDirect3D, bool noNV12);
// The preview graph's splitter and video decoder (small queues, no subtitles, RGB24).
void ConfigurePreviewSplitter(filters::ILAVFSettings* s);
void ConfigurePreviewVideoDecoder(filters::ILAVVideoSettings* s);

}  // namespace tessaro

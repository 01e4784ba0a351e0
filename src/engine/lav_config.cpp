/*
 * Applies fixed sequences of setter calls to the settings interfaces of the splitter and of the
 * video and audio decoders, one function per filter and use. Callers pass an interface already
 * queried from a created filter. None of the functions checks it for null or reads back a result.
 * The video decoder's output formats follow the two flags that describe the renderer's path. The
 * preview functions set up a lighter, software-only variant.
 */
#include "engine/lav_config.h"

namespace tessaro {

using namespace filters;
using com::kComFalse;
using com::kComTrue;

void ConfigureAudioDecoder(ILAVAudioSettings* s) {
  s->SetRuntimeConfig(kComTrue);
  // Every audio format index below kAudioCodecCount is switched on, so the decoder accepts each
  // format it has an index for.
  for (int32_t c = 0; c < kAudioCodecCount; ++c) s->SetFormatConfiguration(c, kComTrue);
  s->SetAutoAVSync(kComTrue);
  s->SetTrayIcon(kComFalse);
}

void ConfigureSplitter(ILAVFSettings* s) {
  s->SetRuntimeConfig(kComTrue);
  s->SetSubtitleMode(LAVSubtitleMode_Advanced);
  s->SetPreferredLanguages("rus");
  s->SetPreferHighQualityAudioStreams(kComFalse);
  s->SetTrayIcon(kComFalse);
  s->SetMaxQueueMemSize(300);
}

namespace {

void PixelFormats(ILAVVideoSettings* s, bool noDirect3D, bool noNV12) {
  // Every format is cleared first, so only those enabled below remain. noDirect3D true gives RGB24
  // alone, whatever noNV12 says. noDirect3D false with noNV12 true gives RGB32 alone. Both false
  // give NV12 and RGB32.
  for (int32_t f = 0; f < LAVOutPixFmt_NB; ++f) s->SetPixelFormat(f, kComFalse);
  if (noDirect3D) {
    s->SetPixelFormat(LAVOutPixFmt_RGB24, kComTrue);
  } else {
    if (!noNV12) s->SetPixelFormat(LAVOutPixFmt_NV12, kComTrue);
    s->SetPixelFormat(LAVOutPixFmt_RGB32, kComTrue);
  }
}

void HardwareAndCodecs(ILAVVideoSettings* s) {
  for (int32_t h = 0; h < kHWCodecCount; ++h) s->SetHWAccelCodec(h, kComTrue);
  for (int32_t c = 0; c < kVideoCodecCount; ++c) s->SetFormatConfiguration(c, kComTrue);
}

}  // namespace

void ConfigureVideoDecoder(ILAVVideoSettings* s, bool noDirect3D, bool noNV12) {
  s->SetRuntimeConfig(kComTrue);
  s->SetNumThreads(0);
  s->SetStreamAR(0);
  s->SetRGBOutputRange(2);
  s->SetDeintFieldOrder(0);
  s->SetDeintForce(kComTrue);
  s->SetTrayIcon(kComFalse);
  s->SetSWDeintMode(1);
  s->SetSWDeintOutput(0);
  s->SetDVDVideoSupport(kComFalse);
  s->SetUseMSWMV9Decoder(kComTrue);
  PixelFormats(s, noDirect3D, noNV12);
  s->SetHWAccelResolutionFlags(7);
  s->SetHWAccel(3);
  HardwareAndCodecs(s);
  // The same again with run-time configuration off, as the decoder is configured for good.
  s->SetRuntimeConfig(kComFalse);
  s->SetDVDVideoSupport(kComFalse);
  s->SetHWAccel(3);
  PixelFormats(s, noDirect3D, noNV12);
  s->SetHWAccelResolutionFlags(7);
  HardwareAndCodecs(s);
}

void ConfigurePreviewSplitter(ILAVFSettings* s) {
  s->SetRuntimeConfig(kComTrue);
  s->SetTrayIcon(kComFalse);
  s->SetMaxQueueMemSize(1);
  s->SetSubtitleMode(LAVSubtitleMode_NoSubs);
}

void ConfigurePreviewVideoDecoder(ILAVVideoSettings* s) {
  s->SetRuntimeConfig(kComTrue);
  s->SetNumThreads(1);
  s->SetRGBOutputRange(1);
  s->SetDVDVideoSupport(kComFalse);
  s->SetUseMSWMV9Decoder(kComTrue);
  // The same clearing as in PixelFormats, but the preview always ends with RGB24 alone, with
  // hardware acceleration set to 0 and a single decoding thread.
  for (int32_t f = 0; f < LAVOutPixFmt_NB; ++f) s->SetPixelFormat(f, kComFalse);
  s->SetPixelFormat(LAVOutPixFmt_RGB24, kComTrue);
  s->SetHWAccel(0);
  for (int32_t c = 0; c < kVideoCodecCount; ++c) s->SetFormatConfiguration(c, kComTrue);
}

}  // namespace tessaro

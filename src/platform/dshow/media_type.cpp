/*
 * Matches media types partially and builds complete video (VIDEOINFOHEADER2) and PCM or float
 * audio types, deriving the sample sizes from the frame dimensions or the channel layout and
 * storing the format block through SetFormat.
 */
#include "platform/dshow/media_type.h"

namespace tessaro::dshow {

bool AM_MEDIA_TYPE::MatchesPartial(const AM_MEDIA_TYPE& other) const {
  if (majortype != GUID_NULL && majortype != other.majortype) return false;
  if (subtype != GUID_NULL && subtype != other.subtype) return false;
  if (formattype != GUID_NULL) {
    if (formattype != other.formattype) return false;
    // An empty format block on this side accepts any block of the same format type; a non-empty
    // one must equal the other's bytes exactly.
    if (!format.empty() && format != other.format) return false;
  }
  return true;
}

MediaType MakeVideoInfo2Type(const GUID& subtype, int32_t width, int32_t height, uint32_t aspectX,
                             uint32_t aspectY, REFERENCE_TIME avgTimePerFrame) {
  VIDEOINFOHEADER2 vih{};
  vih.rcSource = {0, 0, width, height};
  vih.rcTarget = vih.rcSource;
  vih.AvgTimePerFrame = avgTimePerFrame;
  vih.dwPictAspectRatioX = aspectX;
  vih.dwPictAspectRatioY = aspectY;
  auto& bih = vih.bmiHeader;
  bih.biSize = sizeof(BITMAPINFOHEADER);
  bih.biWidth = width;
  bih.biHeight = height;
  bih.biPlanes = 1;
  uint32_t stride = 0;
  if (subtype == MEDIASUBTYPE_NV12) {
    bih.biBitCount = 12;
    bih.biCompression = subtype.Data1;  // the FOURCC
    stride = static_cast<uint32_t>(width);
    // NV12 is a full luma plane plus half as many chroma bytes, so 1920x1080 gives 1920*1080*3/2 =
    // 3110400 bytes.
    bih.biSizeImage = stride * static_cast<uint32_t>(height) * 3 / 2;
  } else {
    // Any subtype other than NV12 or RGB24 gets 32 bits per pixel.
    bih.biBitCount = subtype == MEDIASUBTYPE_RGB24 ? 24 : 32;
    bih.biCompression = BI_RGB;
    // For example, a width of 641 at 24 bits is 1923 bytes, which rounds up to 1924.
    stride = (static_cast<uint32_t>(width) * bih.biBitCount / 8 + 3) & ~3u;  // rows pad to 4 bytes
    bih.biSizeImage = stride * static_cast<uint32_t>(height);
  }
  MediaType mt;
  mt.majortype = MEDIATYPE_Video;
  mt.subtype = subtype;
  mt.lSampleSize = bih.biSizeImage;
  mt.SetFormat(FORMAT_VideoInfo2, vih);
  return mt;
}

MediaType MakePcmType(uint32_t sampleRate, uint16_t channels, uint16_t bitsPerSample,
                      bool isFloat) {
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
  wfx.nChannels = channels;
  wfx.nSamplesPerSec = sampleRate;
  wfx.wBitsPerSample = bitsPerSample;
  // For example, 2 channels of 16 bits give a 4-byte block, and at 48000 Hz that is 192000 bytes
  // per second.
  wfx.nBlockAlign = static_cast<uint16_t>(channels * bitsPerSample / 8);
  wfx.nAvgBytesPerSec = sampleRate * wfx.nBlockAlign;
  MediaType mt;
  mt.majortype = MEDIATYPE_Audio;
  mt.subtype = isFloat ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
  mt.lSampleSize = wfx.nBlockAlign;
  mt.SetFormat(FORMAT_WaveFormatEx, wfx);
  return mt;
}

}  // namespace tessaro::dshow

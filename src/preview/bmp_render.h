// The preview graph's renderer: it takes the first picture a paused graph cues and hands it to
// a callback together with the picture's size and aspect ratio. The preview graph is only ever
// cued and stopped, never run, so it never presents anything itself.
#pragma once

#include <functional>
#include <mutex>

#include "platform/dshow/renderer.h"

namespace tessaro::preview {

using com::HRESULT;
using com::literals::operator""_guid;

// A cued sample, its picture width and height in pixels and its picture aspect ratio.
using TRenderShowEvent =
    std::function<void(dshow::IMediaSample* smpl, int32_t x, int32_t y, double AR)>;

inline constexpr char kRender2BMPName[] = "R2BMP  Renderer";
inline constexpr com::CLSID CLSID_Render2BMP = "{ED80BE10-6EE9-4D1B-8C59-E0BC94A20456}"_guid;

class TRender2BMP final : public dshow::CBaseRenderer {
 public:
  explicit TRender2BMP(TRenderShowEvent evnt);
  ~TRender2BMP() override;

  // Video, a VIDEOINFOHEADER2 block or RGB24: the decoder of the preview graph offers RGB24 in
  // a VIDEOINFOHEADER2 only.
  HRESULT CheckMediaType(const dshow::AM_MEDIA_TYPE& type) override;
  // Takes the picture size and aspect ratio from the VIDEOINFOHEADER2 block. Samples are read
  // as bottom-up RGB24, so another subtype, or a picture without a size, is refused.
  HRESULT SetMediaType(const dshow::AM_MEDIA_TYPE& type) override;
  HRESULT DoRenderSample(dshow::IMediaSample*) override { return com::S_OK; }
  void OnReceiveFirstSample(dshow::IMediaSample* sample) override;

 private:
  std::mutex formatLock_;  // SetMediaType may come on the streaming thread (a format change)
  int32_t dx = 0;
  int32_t dy = 0;
  float ar = 0;
  TRenderShowEvent fProc;
};

}  // namespace tessaro::preview

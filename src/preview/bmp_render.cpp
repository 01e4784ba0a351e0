/*
 * Implements the preview renderer. SetMediaType records the width, height and aspect ratio under
 * formatLock_. The first cued sample then goes to the constructor's callback with a snapshot of
 * those values, and rendering itself does nothing.
 */
#include "preview/bmp_render.h"

#include <cmath>
#include <cstring>

namespace tessaro::preview {

using namespace dshow;

TRender2BMP::TRender2BMP(TRenderShowEvent evnt)
    : CBaseRenderer(kRender2BMPName, CLSID_Render2BMP), fProc(std::move(evnt)) {}

TRender2BMP::~TRender2BMP() {
  Stop();
}

HRESULT TRender2BMP::CheckMediaType(const AM_MEDIA_TYPE& type) {
  const bool ok = type.majortype == MEDIATYPE_Video || type.formattype == FORMAT_VideoInfo2 ||
                  type.subtype == MEDIASUBTYPE_RGB24;
  return ok ? S_OK : E_INVALIDARG;
}

HRESULT TRender2BMP::SetMediaType(const AM_MEDIA_TYPE& type) {
  const auto* vih = type.FormatAs<VIDEOINFOHEADER2>();
  if (!vih) return E_UNEXPECTED;  // the block cannot be read as a VIDEOINFOHEADER2
  VIDEOINFOHEADER2 f;
  std::memcpy(&f, vih, sizeof f);
  if (type.subtype != MEDIASUBTYPE_RGB24 || f.bmiHeader.biWidth <= 0 ||
      f.bmiHeader.biHeight <= 0)
    return E_INVALIDARG;
  std::lock_guard lock(formatLock_);
  dx = f.bmiHeader.biWidth;
  dy = f.bmiHeader.biHeight;
  // Example: 16 by 9 gives 1.777... A zero Y gives 0, which PreviewSize replaces with the
  // picture's own width over height.
  ar = f.dwPictAspectRatioY != 0
           ? static_cast<float>(double(f.dwPictAspectRatioX) / double(f.dwPictAspectRatioY))
           : 0.0f;
  return S_OK;
}

void TRender2BMP::OnReceiveFirstSample(IMediaSample* sample) {
  if (!fProc) return;
  int32_t x, y;
  float a;
  {
    // The three values are copied under the lock so a format change cannot mix old and new values;
    // the callback then runs outside the lock.
    std::lock_guard lock(formatLock_);
    x = dx;
    y = dy;
    a = ar;
  }
  try {
    fProc(sample, x, y, a);
  } catch (...) {
    // The callback's failure costs that one picture, never the streaming thread.
  }
}

}  // namespace tessaro::preview

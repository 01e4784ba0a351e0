#include "video/video_renderer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "video/pictures.h"

namespace tessaro::video {

using namespace dshow;

namespace {

// The picture's own width: the source rectangle's when it narrows the rows (a decoder pads an
// odd-width NV12 picture to an even stride and says so in biWidth), else biWidth.
int32_t VisibleWidth(const VIDEOINFOHEADER2& f) {
  const int32_t w = f.rcSource.right - f.rcSource.left;
  return w > 0 && w < f.bmiHeader.biWidth ? w : f.bmiHeader.biWidth;
}

// The picture's own width/height ratio stands in for a missing aspect ratio; 0 if even that
// is unknown.
double PictureAspect(const VIDEOINFOHEADER2& f) {
  if (f.dwPictAspectRatioX != 0 && f.dwPictAspectRatioY != 0)
    return double(f.dwPictAspectRatioX) / double(f.dwPictAspectRatioY);
  if (f.bmiHeader.biWidth > 0 && f.bmiHeader.biHeight > 0)
    return double(VisibleWidth(f)) / double(f.bmiHeader.biHeight);
  return 0;
}

// Decoders lay RGB24 rows out as DIB rows, padded to 4 bytes; RGB32 rows are tight, and NV12
// rows are as wide as biWidth says.
int32_t RowStride(const AM_MEDIA_TYPE& type, const VIDEOINFOHEADER2& f) {
  const BITMAPINFOHEADER& bih = f.bmiHeader;
  if (type.subtype == MEDIASUBTYPE_RGB24) return (bih.biWidth * 3 + 3) & ~3;
  if (type.subtype == MEDIASUBTYPE_NV12 && VisibleWidth(f) < bih.biWidth) return bih.biWidth;
  return 0;  // the presenter's default for the picture's width
}

// The YCbCr coding a type's extended-format bits give: its nominal range and transfer matrix,
// else the matrix its primaries imply. Untagged without the colour-information flag.
YuvColour ColourOf(const VIDEOINFOHEADER2& f) {
  constexpr uint32_t kColourInfoPresent = 0x80;
  YuvColour c;
  const uint32_t flags = f.dwControlFlags;
  if (!(flags & kColourInfoPresent)) return c;
  c.fullRange = ((flags >> 12) & 7) == 1;  // nominal range 0-255
  switch ((flags >> 15) & 7) {              // transfer matrix
    case 1: c.matrix = YuvMatrixId::kBt709; return c;
    case 2: c.matrix = YuvMatrixId::kBt601; return c;
    case 3: c.matrix = YuvMatrixId::kSmpte240m; return c;
    case 4: c.matrix = YuvMatrixId::kBt2020; return c;  // our decoder's mark for BT.2020
    default: break;
  }
  switch ((flags >> 22) & 31) {  // primaries
    case 2: c.matrix = YuvMatrixId::kBt709; break;
    case 3:
    case 4:
    case 5: c.matrix = YuvMatrixId::kBt601; break;
    case 6: c.matrix = YuvMatrixId::kSmpte240m; break;
    default: break;
  }
  return c;
}

}  // namespace

TSubPin::TSubPin(TVideoRenderer* owner) : CRenderedInputPin(owner, "SubIn"), host(owner) {}

TVideoRenderer::TVideoRenderer(QWindow* device)
    : ComExtend("D2U2 Video Renderer", CLSID_D2U2),
      fSubPin(std::make_unique<TSubPin>(this)),
      fSplash(MakeSplashStill()),
      fBlack(MakeBlackStill()) {
  last_ = {fSplash.data(), fSplash.size()};
  presenter_ = std::make_unique<TfrmRenderer>(device);
  presenter_->ResetDevice(kPictureWidth, kPictureHeight, kPictureAspect, false);
  timer_ = std::thread([this] { TimerLoop(); });
}

TVideoRenderer::~TVideoRenderer() {
  repaintEnabled_ = false;
  {
    std::lock_guard lk(timerMutex_);
    timerStop_ = true;
  }
  timerCv_.notify_all();
  timer_.join();
  presenter_.reset();
}

void TVideoRenderer::TimerLoop() {
  auto next = std::chrono::steady_clock::now();
  std::unique_lock lk(timerMutex_);
  for (;;) {
    next += std::chrono::milliseconds(kRepaintPeriodMs);
    if (timerCv_.wait_until(lk, next, [this] { return timerStop_; })) return;
    // Only the picture already uploaded is redrawn; the copy is read when the presenter lost it.
    // Checked under the picture lock, so that once Clear or a frame has switched repainting off
    // and taken the lock, no repaint of the old picture starts. An unchanged picture is not
    // redrawn: an idle player costs nothing.
    std::lock_guard last(lastMutex_);
    if (repaintEnabled_ && !presenter_->useGDI() && presenter_->NeedsRedraw())
      presenter_->DoRenderSample(last_.data, int32_t(last_.size), 0, 0, true, lastStride_);
  }
}

void TVideoRenderer::SetLast(const StillPicture* picture, int32_t stride) {
  std::lock_guard lk(lastMutex_);
  last_ = {picture->data(), picture->size()};
  lastHeld_.reset();
  lastStride_ = stride;
}

std::vector<uint8_t> TVideoRenderer::LastSample() const {
  std::lock_guard lk(lastMutex_);
  return {last_.data, last_.data + last_.size};
}

void TVideoRenderer::KeepOwnCopy() {
  if (!lastHeld_) return;
  lastFrame_.assign(last_.data, last_.data + last_.size);
  last_ = {lastFrame_.data(), lastFrame_.size()};
  lastHeld_.reset();
}

// Makes the splash or black the picture of the full-size still parameters.
void TVideoRenderer::ShowStill(const StillPicture* picture) {
  SetLast(picture, 0);
  presenter_->ResetDevice(kPictureWidth, kPictureHeight, kPictureAspect, false);
  stillShown_ = true;
}

// ---------------------------------------------------------------- ID2R2

HRESULT TVideoRenderer::SetVideoWindow(QWindow* owner) {
  const int32_t path = presenter_->SetVideoWindow(owner);
  WaitForDrawEnd();
  return path;
}

HRESULT TVideoRenderer::SetSubtitleWindow(QWindow* subWin) {
  presenter_->SetSubtitleWindow(subWin);
  return S_OK;
}

HRESULT TVideoRenderer::SetPSConstant(int32_t idx, float vl) {
  presenter_->SetPSConstant(idx, vl);
  return S_OK;
}

HRESULT TVideoRenderer::GetVideoParams(VIDEOINFOHEADER2* VParams) {
  if (!VParams) return E_POINTER;
  if (!InputPin()->IsConnected()) return E_FAIL;
  *VParams = Format();
  return S_OK;
}

HRESULT TVideoRenderer::GetVideoSize(TSize* vsz) {
  if (!vsz) return E_POINTER;
  if (!InputPin()->IsConnected()) return E_FAIL;
  const VIDEOINFOHEADER2 f = Format();
  const int32_t h = f.bmiHeader.biHeight;
  vsz->cy = h;
  if (f.dwPictAspectRatioX != 0 && f.dwPictAspectRatioY != 0) {
    const int64_t wide = int64_t(h) * f.dwPictAspectRatioX;
    vsz->cx = int32_t(std::nearbyint(double(wide) / f.dwPictAspectRatioY));  // ties to even
  } else {
    vsz->cx = VisibleWidth(f);
  }
  return S_OK;
}

HRESULT TVideoRenderer::GetAspectRatio(double* AR) {
  if (!AR) return E_POINTER;
  *AR = presenter_->NewAspect();
  return S_OK;
}

HRESULT TVideoRenderer::SetDisplayMode(TDisplayMode dm) {
  presenter_->SetDisplayMode(dm);
  return S_OK;
}

HRESULT TVideoRenderer::Clear() {
  repaintEnabled_ = false;
  ShowStill(&fBlack);
  // A repaint still in progress would make the presenter drop this one draw.
  presenter_->WaitIdle(200);
  std::lock_guard lk(lastMutex_);
  presenter_->DoRenderSample(fBlack.data(), int32_t(fBlack.size()), 0, 0, true);
  return S_OK;
}

HRESULT TVideoRenderer::SetLogo() {
  repaintEnabled_ = false;
  ShowStill(&fSplash);
  repaintEnabled_ = true;
  return S_OK;
}

HRESULT TVideoRenderer::Kill() {
  repaintEnabled_ = false;
  presenter_->Kill();
  WaitForDrawEnd();
  return S_OK;
}

// The presenter gives up waiting for a slow draw after a while, but the caller may destroy the
// old window as soon as we return; a draw started after the switch goes to the new window, so
// an idle presenter no longer uses the old one.
void TVideoRenderer::WaitForDrawEnd() {
  while (!presenter_->WaitIdle(kRepaintPeriodMs)) {
  }
}

// ---------------------------------------------------------------- the base renderer

HRESULT TVideoRenderer::CheckMediaType(const AM_MEDIA_TYPE& type) {
  const bool ok = type.majortype == MEDIATYPE_Video || type.formattype == FORMAT_VideoInfo2 ||
                  (type.subtype == MEDIASUBTYPE_NV12 && !presenter_->noNV12()) ||
                  type.subtype == MEDIASUBTYPE_RGB32;
  return ok ? S_OK : E_INVALIDARG;
}

HRESULT TVideoRenderer::SetMediaType(const AM_MEDIA_TYPE& type) {
  repaintEnabled_ = false;
  if (!type.pbFormat()) return E_UNEXPECTED;
  // The block is read as a VIDEOINFOHEADER2: a shorter one, or one without a picture size,
  // cannot describe the frames.
  const auto* vih = type.FormatAs<VIDEOINFOHEADER2>();
  if (!vih || vih->bmiHeader.biWidth <= 0 || vih->bmiHeader.biHeight <= 0) return E_INVALIDARG;
  VIDEOINFOHEADER2 format;
  std::memcpy(&format, vih, sizeof format);
  {
    std::lock_guard lk(formatMutex_);
    fFormat = format;
    videoNV12_ = type.subtype == MEDIASUBTYPE_NV12;
  }
  stride_ = RowStride(type, format);
  ApplyVideoParameters();
  return S_OK;
}

void TVideoRenderer::SetFrameObserver(FrameObserver observer) {
  std::lock_guard lk(lastMutex_);
  observer_ = std::move(observer);
}

VIDEOINFOHEADER2 TVideoRenderer::Format() const {
  std::lock_guard lk(formatMutex_);
  return fFormat;
}

void TVideoRenderer::ApplyVideoParameters() {
  VIDEOINFOHEADER2 f;
  bool nv12;
  {
    std::lock_guard lk(formatMutex_);
    f = fFormat;
    nv12 = videoNV12_;
  }
  presenter_->SetYuvColour(ColourOf(f));
  presenter_->ResetDevice(VisibleWidth(f), f.bmiHeader.biHeight, PictureAspect(f), nv12);
  stillShown_ = false;
}

HRESULT TVideoRenderer::DoRenderSample(IMediaSample* sample) {
  repaintEnabled_ = false;
  if (!sample) return E_POINTER;
  REFERENCE_TIME start = 0, stop = 0;
  // A sample without times is shown like any untimed sample; one that lasts no time is not.
  if (SUCCEEDED(sample->GetTime(&start, &stop)) && start >= stop) return S_OK;
  uint8_t* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data) return E_POINTER;
  const int32_t size = std::max(sample->GetSize(), 0);
  const int32_t stride = stride_;
  std::lock_guard lk(lastMutex_);
  // A still picture (black after a stop, the splash) changed the presenter's picture size and
  // format; the video's own come back with its next frame.
  if (stillShown_) ApplyVideoParameters();
  // The sample stays the last picture: held rather than copied, so its buffer is not reused
  // while a repaint may need it. The presenter may hold it too, until its upload.
  sample->AddRef();
  std::shared_ptr<const void> held(sample, [](IMediaSample* s) { s->Release(); });
  presenter_->DoRenderSample(data, size, start, stop, false, stride, held);
  if (observer_) observer_(data, size, start);
  last_ = {data, size_t(size)};
  lastHeld_ = std::move(held);
  if (!lastFrame_.empty()) std::vector<uint8_t>().swap(lastFrame_);
  lastStride_ = stride;
  return S_OK;
}

void TVideoRenderer::OnReceiveFirstSample(IMediaSample* sample) {
  DoRenderSample(sample);
}

HRESULT TVideoRenderer::Pause() {
  if (State() != State_Stopped) repaintEnabled_ = true;
  return CBaseVideoRenderer::Pause();
}

HRESULT TVideoRenderer::Stop() {
  HRESULT hr = CBaseVideoRenderer::Stop();
  if (!streamSwitch_) {
    ShowStill(&fBlack);
    repaintEnabled_ = true;
  } else {
    // The picture stays, but the sample goes back: its allocator may be set up afresh.
    std::lock_guard lk(lastMutex_);
    KeepOwnCopy();
  }
  return hr;
}

HRESULT TVideoRenderer::BreakConnect() {
  std::lock_guard lk(lastMutex_);
  KeepOwnCopy();
  return CBaseVideoRenderer::BreakConnect();
}

HRESULT TVideoRenderer::FindPin(const std::string& id, IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = nullptr;
  if (id == "SubIn") {
    *pin = fSubPin.get();
    fSubPin->AddRef();
    return S_OK;
  }
  return CBaseVideoRenderer::FindPin(id, pin);
}

CBasePin* TVideoRenderer::GetPin(int index) {
  return index == 1 ? fSubPin.get() : CBaseVideoRenderer::GetPin(index);
}

}  // namespace tessaro::video

/*
 * Implements the video decoder's settings, output-type negotiation and per-picture delivery on top
 * of TDecoderFilter. Settings calls take settingsMutex_, and GetMediaType and CheckTransform read
 * the enabled formats through EnabledPixelFormats, which returns a copy, so no lock is held while
 * a type is built. OnDecoderOpened records the size, aspect, colour and frame duration that
 * OutputTypeFor turns into a VIDEOINFOHEADER2 type, and DecideBufferSize sizes buffers from that
 * type's lSampleSize. DeliverFrame stamps each picture, renegotiates the type when size, aspect or
 * NV12 colour changes, converts into a delivery buffer and pushes it downstream.
 */
#include "filters/video_decoder/lav_video.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <optional>

namespace tessaro::filters {

using namespace tessaro::dshow;

namespace {

// GetMediaType skips every enabled index for which this gives nothing, while OutputTypeFor
// dereferences the result, so OutputTypeFor must only get an index that maps here.
std::optional<ff::PixelOut> PixelOutOf(int32_t f) {
  switch (f) {
    case LAVOutPixFmt_NV12:
      return ff::PixelOut::NV12;
    case LAVOutPixFmt_RGB32:
      return ff::PixelOut::RGB32;
    case LAVOutPixFmt_RGB24:
      return ff::PixelOut::RGB24;
    default:
      return std::nullopt;  // accepted by the settings, never offered
  }
}

// The reverse of PixelOutOfSubtype for the three outputs; any other PixelOut value falls through
// to RGB24.
const GUID& SubtypeOf(ff::PixelOut p) {
  switch (p) {
    case ff::PixelOut::NV12:
      return MEDIASUBTYPE_NV12;
    case ff::PixelOut::RGB32:
      return MEDIASUBTYPE_RGB32;
    default:
      return MEDIASUBTYPE_RGB24;
  }
}

// Turns the connected output back into a settings index so that DeliverFrame can rebuild the type
// through OutputTypeFor; as in SubtypeOf, the default branch yields RGB24.
int32_t PixFmtIndexOf(ff::PixelOut p) {
  switch (p) {
    case ff::PixelOut::NV12:
      return LAVOutPixFmt_NV12;
    case ff::PixelOut::RGB32:
      return LAVOutPixFmt_RGB32;
    default:
      return LAVOutPixFmt_RGB24;
  }
}

// An unrecognised subtype gives nothing, which CheckTransform refuses and DeliverFrame reports as
// VFW_E_NOT_CONNECTED.
std::optional<ff::PixelOut> PixelOutOfSubtype(const GUID& g) {
  if (g == MEDIASUBTYPE_NV12) return ff::PixelOut::NV12;
  if (g == MEDIASUBTYPE_RGB32) return ff::PixelOut::RGB32;
  if (g == MEDIASUBTYPE_RGB24) return ff::PixelOut::RGB24;
  return std::nullopt;
}

}  // namespace

TLavVideo::TLavVideo() : TDecoderFilter("LAV Video decoder", kCLSID, AVMEDIA_TYPE_VIDEO) {
  // Until the player says otherwise: NV12, then RGB32.
  pixelFormats_ = {LAVOutPixFmt_NV12, LAVOutPixFmt_RGB32};
  // Every hardware-codec switch starts off.
  hwCodecs_.SetAll(false);
}

// ---------------------------------------------------------------- settings

HRESULT TLavVideo::SetNumThreads(uint32_t threads) {
  std::lock_guard lock(settingsMutex_);
  // Stored as given, zero included; it reaches a decoder only when CreateDecoder next reads it
  // through GetNumThreads.
  threads_ = threads;
  return S_OK;
}

uint32_t TLavVideo::GetNumThreads() {
  std::lock_guard lock(settingsMutex_);
  return threads_;
}

BOOL32 TLavVideo::GetPixelFormat(int32_t pixFmt) {
  std::lock_guard lock(settingsMutex_);
  // The count is 0 or 1 because SetPixelFormat never stores an index twice; true is reported as
  // kComTrue (-1), not 1.
  return std::count(pixelFormats_.begin(), pixelFormats_.end(), pixFmt) ? kComTrue : kComFalse;
}

HRESULT TLavVideo::SetPixelFormat(int32_t pixFmt, BOOL32 enabled) {
  // Out-of-range indices are refused before the lock is taken; an in-range index with no output in
  // PixelOutOf is still stored and reported.
  if (pixFmt < 0 || pixFmt >= LAVOutPixFmt_NB) return E_FAIL;
  std::lock_guard lock(settingsMutex_);
  // Erasing first keeps each index at most once, and re-enabling moves an index to the end: with
  // {NV12, RGB32}, enabling NV12 again gives {RGB32, NV12}, so GetMediaType then offers RGB32
  // first.
  pixelFormats_.erase(std::remove(pixelFormats_.begin(), pixelFormats_.end(), pixFmt),
                      pixelFormats_.end());
  if (enabled) pixelFormats_.push_back(pixFmt);
  return S_OK;
}

std::vector<int32_t> TLavVideo::EnabledPixelFormats() {
  std::lock_guard lock(settingsMutex_);
  // A copy, so callers iterate after settingsMutex_ is released.
  return pixelFormats_;
}

// ---------------------------------------------------------------- types

bool TLavVideo::AcceptsStream(const AVCodecParameters& par) const {
  // Any stream with a positive picture size is accepted whatever its codec; a width or height of 0
  // is refused.
  return par.width > 0 && par.height > 0;
}

AM_MEDIA_TYPE TLavVideo::OutputTypeFor(int32_t pixFmt) const {
  ff::PixelOut out = *PixelOutOf(pixFmt);
  // The picture's shape on screen: its size stretched by the pixel aspect ratio.
  int64_t ax = static_cast<int64_t>(width_) * std::max(sar_.num, 1);
  int64_t ay = static_cast<int64_t>(height_) * std::max(sar_.den, 1);
  // If either SAR term is 0 or negative, the clamped products above are dropped and the pixel size
  // itself is the aspect, as for square pixels.
  if (sar_.num <= 0 || sar_.den <= 0) ax = width_, ay = height_;
  // Reduces the display aspect: 720x576 with SAR 16:15 gives 11520:8640, gcd 2880, so the type
  // declares 4:3.
  int64_t g = std::gcd(ax, ay);
  ff::ImageLayout l = ff::LayoutOf(out, width_, height_);
  // For NV12 the declared width is the layout's row stride rather than width_; rcSource below
  // still gives the visible width.
  int32_t declaredWidth = out == ff::PixelOut::NV12 ? l.stride : width_;
  AM_MEDIA_TYPE mt =
      MakeVideoInfo2Type(SubtypeOf(out), declaredWidth, height_, static_cast<uint32_t>(ax / g),
                         static_cast<uint32_t>(ay / g), frameDuration_);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER2*>(mt.format.data());
  // Both rectangles cover only width_ x height_, not the declared stride width.
  vih->rcSource = {0, 0, width_, height_};
  vih->rcTarget = vih->rcSource;
  if (out == ff::PixelOut::NV12) vih->dwControlFlags = ff::ColourControlFlags(colour_);
  vih->bmiHeader.biSizeImage = static_cast<uint32_t>(l.size);
  // The layout size sets both the bitmap and the sample size; DecideBufferSize takes lSampleSize
  // as the minimum buffer size.
  mt.lSampleSize = static_cast<uint32_t>(l.size);
  return mt;
}

HRESULT TLavVideo::GetMediaType(int position, AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  // Types depend on the input stream, so nothing is offered before the input pin connects.
  if (!InputPin()->IsConnected()) return VFW_E_NOT_CONNECTED;
  if (position < 0) return E_INVALIDARG;
  std::vector<int32_t> offered;
  for (int32_t f : EnabledPixelFormats())
    if (PixelOutOf(f)) offered.push_back(f);
  // Position counts only formats that map; past the last one, VFW_S_NO_MORE_ITEMS, a success code,
  // ends the enumeration and *type is left untouched.
  if (static_cast<size_t>(position) >= offered.size()) return VFW_S_NO_MORE_ITEMS;
  *type = OutputTypeFor(offered[static_cast<size_t>(position)]);
  return S_OK;
}

HRESULT TLavVideo::CheckTransform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) {
  // Width, aspect and colour are not compared: only the subtype, whether that output is enabled,
  // the format block and the height.
  if (!IsOurInput(in) || out.majortype != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
  auto p = PixelOutOfSubtype(out.subtype);
  if (!p) return VFW_E_TYPE_NOT_ACCEPTED;
  bool enabled = false;
  // An enabled index with no output gives nullopt, which never equals p because p holds a value
  // here.
  for (int32_t f : EnabledPixelFormats()) enabled |= PixelOutOf(f) == p;
  if (!enabled) return VFW_E_TYPE_NOT_ACCEPTED;
  const auto* vih = out.FormatAs<VIDEOINFOHEADER2>();
  if (out.formattype != FORMAT_VideoInfo2 || !vih || vih->bmiHeader.biHeight != height_)
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT TLavVideo::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  const AM_MEDIA_TYPE& mt = OutputPin()->CurrentMediaType();
  // At least 4 buffers, each at least one picture of the connected type; larger requests are kept.
  request->cBuffers = std::max(request->cBuffers, 4);
  request->cbBuffer = std::max<int32_t>(request->cbBuffer, static_cast<int32_t>(mt.lSampleSize));
  ALLOCATOR_PROPERTIES actual;
  HRESULT hr = allocator->SetProperties(*request, &actual);
  if (FAILED(hr)) return hr;
  // The allocator may grant less than asked: a buffer smaller than a picture fails here rather
  // than every later delivery failing with VFW_E_BUFFER_OVERFLOW, while a lower buffer count is
  // accepted.
  return actual.cbBuffer >= request->cbBuffer ? S_OK : E_FAIL;
}

std::unique_ptr<ff::VideoDecoderCore> TLavVideo::CreateDecoder(const AVCodecParameters& par) {
  std::string err;
  // The error text from Create is discarded.
  return ff::VideoDecoderCore::Create(par, static_cast<int>(GetNumThreads()), &err);
}

void TLavVideo::OnDecoderOpened(const ff::CodecFormat& f) {
  width_ = f.par->width;
  height_ = f.par->height;
  sar_ = f.par->sample_aspect_ratio;
  colour_ = ff::ResolveColour(f.par->color_space, f.par->color_primaries, f.par->color_range,
                              f.par->format, height_);
  // One frame lasts den/num seconds: at 25/1 that is a 25th of a second, 40 ms, the same as the
  // fallback used when the rate is unknown or invalid.
  frameDuration_ = f.frameRate.num > 0 && f.frameRate.den > 0
                       ? av_rescale(kUnitsPerSecond, f.frameRate.den, f.frameRate.num)
                       : 40 * kUnitsPerMs;
}

// ---------------------------------------------------------------- streaming

void TLavVideo::OnPacket(const AVPacket&, bool discontinuity) {
  // Latched until DeliverFrame marks the next delivered sample; a packet without discontinuity
  // never clears it.
  if (discontinuity) discontinuity_ = true;
}

HRESULT TLavVideo::DeliverFrame(AVFrame& frame) {
  // A picture without a timestamp continues where the previous one stopped.
  REFERENCE_TIME start =
      frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : nextStart_;
  REFERENCE_TIME duration = frame.pkt_duration > 0 ? frame.pkt_duration : frameDuration_;
  // Each repeat_pict unit adds half a frame: 40 ms with repeat_pict 1 becomes 60 ms, with 2 it
  // becomes 80 ms.
  if (frame.repeat_pict > 0) duration += duration * frame.repeat_pict / 2;
  REFERENCE_TIME stop = start + duration;
  // Set before the early return, so skipped pictures still advance the timeline.
  nextStart_ = stop;
  // Pictures before the segment start only lead up to the first one shown.
  if (stop <= 0) return S_OK;

  // Read from the connected type on every picture, so it follows the SetMediaType made below.
  auto fmt = PixelOutOfSubtype(OutputPin()->CurrentMediaType().subtype);
  if (!fmt) return VFW_E_NOT_CONNECTED;
  std::optional<AM_MEDIA_TYPE> newType;
  const ff::YuvColour colour = ff::ResolveColour(frame);
  // Only space and range are compared; other colour differences never trigger a new type, and RGB
  // output never does.
  const bool colourChanged = *fmt == ff::PixelOut::NV12 && (colour.space != colour_.space ||
                                                            colour.fullRange != colour_.fullRange);
  // Unknown pixel aspects count as square, so that a stream that does not state one does not
  // look changed.
  auto square = [](AVRational r) { return r.num > 0 && r.den > 0 ? r : AVRational{1, 1}; };
  const bool shapeChanged = frame.width != width_ || frame.height != height_ ||
                            av_cmp_q(square(frame.sample_aspect_ratio), square(sar_)) != 0;
  if (shapeChanged || colourChanged) {
    // The picture size or shape (or the colour the renderer converts NV12 with) changed
    // mid-stream: the renderer must accept the new type, and the buffers must hold it; the next
    // sample carries the new type.
    width_ = frame.width;
    height_ = frame.height;
    sar_ = frame.sample_aspect_ratio;
    colour_ = colour;
    AM_MEDIA_TYPE mt = OutputTypeFor(PixFmtIndexOf(*fmt));
    IPin* peer = OutputPin()->GetConnected();
    // The peer must accept the new type before any sample carries it; otherwise nothing is
    // delivered.
    if (!peer || peer->QueryAccept(mt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    newType = std::move(mt);
  }
  // Uses the possibly updated width_ and height_.
  ff::ImageLayout l = ff::LayoutOf(*fmt, width_, height_);
  // A larger picture needs larger buffers than the connection chose.
  if (newType) {
    if (HRESULT hr = OutputPin()->GrowBuffers(static_cast<int32_t>(l.size)); FAILED(hr)) return hr;
  }
  ComPtr<IMediaSample> sample;
  HRESULT hr = OutputPin()->GetDeliveryBuffer(sample.ReleaseAndGetAddressOf(), &start, &stop, 0);
  if (FAILED(hr)) return hr;
  uint8_t* dst = nullptr;
  sample->GetPointer(&dst);
  // A buffer smaller than the picture is refused before Convert writes into it.
  if (l.size > static_cast<size_t>(sample->GetSize())) return VFW_E_BUFFER_OVERFLOW;
  // A failed conversion drops only this picture: the new type is not applied and discontinuity_
  // stays set for the next one.
  if (!decoder_->Convert(frame, *fmt, dst)) {
    CountDecodeError();
    return S_OK;
  }
  // The new type rides on this sample and becomes the pin's current type, so later pictures
  // compare against it and carry none.
  if (newType) {
    sample->SetMediaType(&*newType);
    OutputPin()->SetMediaType(*newType);
  }
  sample->SetActualDataLength(static_cast<int32_t>(l.size));
  sample->SetTime(&start, &stop);
  sample->SetSyncPoint(kComTrue);
  sample->SetDiscontinuity(ToComBool(discontinuity_));
  // Cleared only after the flag has gone out on a sample.
  discontinuity_ = false;
  // Anything but S_OK (flushing, stopping) ends the pushing.
  return OutputPin()->Deliver(sample.Get());
}

}  // namespace tessaro::filters

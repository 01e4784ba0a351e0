#include "filters/video_decoder/lav_video.h"

#include "filters/sample_packet.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <optional>

namespace tessaro::filters {
namespace {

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

std::optional<ff::PixelOut> PixelOutOfSubtype(const GUID& g) {
  if (g == MEDIASUBTYPE_NV12) return ff::PixelOut::NV12;
  if (g == MEDIASUBTYPE_RGB32) return ff::PixelOut::RGB32;
  if (g == MEDIASUBTYPE_RGB24) return ff::PixelOut::RGB24;
  return std::nullopt;
}

bool IsOurInput(const AM_MEDIA_TYPE& t) {
  return t.majortype == MEDIATYPE_Video && t.subtype == ff::kSubtypeFFmpegStream &&
         t.formattype == ff::kFormatFFmpegParams;
}

}  // namespace

TLavVideo::TLavVideo() : ComExtend("LAV Video decoder", kCLSID) {
  // Until the player says otherwise: NV12, then RGB32.
  pixelFormats_ = {LAVOutPixFmt_NV12, LAVOutPixFmt_RGB32};
  hwCodecs_.SetAll(false);
}

// ---------------------------------------------------------------- settings

HRESULT TLavVideo::SetNumThreads(uint32_t threads) {
  std::lock_guard lock(settingsMutex_);
  threads_ = threads;
  return S_OK;
}

uint32_t TLavVideo::GetNumThreads() {
  std::lock_guard lock(settingsMutex_);
  return threads_;
}

BOOL32 TLavVideo::GetPixelFormat(int32_t pixFmt) {
  std::lock_guard lock(settingsMutex_);
  return std::count(pixelFormats_.begin(), pixelFormats_.end(), pixFmt) ? kComTrue : kComFalse;
}

HRESULT TLavVideo::SetPixelFormat(int32_t pixFmt, BOOL32 enabled) {
  if (pixFmt < 0 || pixFmt >= LAVOutPixFmt_NB) return E_FAIL;
  std::lock_guard lock(settingsMutex_);
  pixelFormats_.erase(std::remove(pixelFormats_.begin(), pixelFormats_.end(), pixFmt),
                      pixelFormats_.end());
  if (enabled) pixelFormats_.push_back(pixFmt);
  return S_OK;
}

std::vector<int32_t> TLavVideo::EnabledPixelFormats() {
  std::lock_guard lock(settingsMutex_);
  return pixelFormats_;
}

// ---------------------------------------------------------------- types

HRESULT TLavVideo::CheckInputType(const AM_MEDIA_TYPE& type) {
  if (!IsOurInput(type)) return VFW_E_TYPE_NOT_ACCEPTED;
  auto f = ff::ParseCodecFormat(type.pbFormat(), type.cbFormat());
  if (!f || f->par->codec_type != AVMEDIA_TYPE_VIDEO || f->par->width <= 0 || f->par->height <= 0 ||
      !avcodec_find_decoder(f->par->codec_id))
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

AM_MEDIA_TYPE TLavVideo::OutputTypeFor(int32_t pixFmt) const {
  ff::PixelOut out = *PixelOutOf(pixFmt);
  // The picture's shape on screen: its size stretched by the pixel aspect ratio.
  int64_t ax = static_cast<int64_t>(width_) * std::max(sar_.num, 1);
  int64_t ay = static_cast<int64_t>(height_) * std::max(sar_.den, 1);
  if (sar_.num <= 0 || sar_.den <= 0) ax = width_, ay = height_;
  int64_t g = std::gcd(ax, ay);
  ff::ImageLayout l = ff::LayoutOf(out, width_, height_);
  int32_t declaredWidth = out == ff::PixelOut::NV12 ? l.stride : width_;
  AM_MEDIA_TYPE mt =
      MakeVideoInfo2Type(SubtypeOf(out), declaredWidth, height_, static_cast<uint32_t>(ax / g),
                         static_cast<uint32_t>(ay / g), frameDuration_);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER2*>(mt.format.data());
  vih->rcSource = {0, 0, width_, height_};
  vih->rcTarget = vih->rcSource;
  if (out == ff::PixelOut::NV12) vih->dwControlFlags = ff::ColourControlFlags(colour_);
  vih->bmiHeader.biSizeImage = static_cast<uint32_t>(l.size);
  mt.lSampleSize = static_cast<uint32_t>(l.size);
  return mt;
}

HRESULT TLavVideo::GetMediaType(int position, AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  if (!InputPin()->IsConnected()) return VFW_E_NOT_CONNECTED;
  if (position < 0) return E_INVALIDARG;
  std::vector<int32_t> offered;
  for (int32_t f : EnabledPixelFormats())
    if (PixelOutOf(f)) offered.push_back(f);
  if (static_cast<size_t>(position) >= offered.size()) return VFW_S_NO_MORE_ITEMS;
  *type = OutputTypeFor(offered[static_cast<size_t>(position)]);
  return S_OK;
}

HRESULT TLavVideo::CheckTransform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) {
  if (!IsOurInput(in) || out.majortype != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
  auto p = PixelOutOfSubtype(out.subtype);
  if (!p) return VFW_E_TYPE_NOT_ACCEPTED;
  bool enabled = false;
  for (int32_t f : EnabledPixelFormats()) enabled |= PixelOutOf(f) == p;
  if (!enabled) return VFW_E_TYPE_NOT_ACCEPTED;
  const auto* vih = out.FormatAs<VIDEOINFOHEADER2>();
  if (out.formattype != FORMAT_VideoInfo2 || !vih || vih->bmiHeader.biHeight != height_)
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT TLavVideo::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  const AM_MEDIA_TYPE& mt = OutputPin()->CurrentMediaType();
  request->cBuffers = std::max(request->cBuffers, 4);
  request->cbBuffer = std::max<int32_t>(request->cbBuffer, static_cast<int32_t>(mt.lSampleSize));
  ALLOCATOR_PROPERTIES actual;
  HRESULT hr = allocator->SetProperties(*request, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer >= request->cbBuffer ? S_OK : E_FAIL;
}

bool TLavVideo::OpenDecoder(const AM_MEDIA_TYPE& type) {
  auto f = ff::ParseCodecFormat(type.pbFormat(), type.cbFormat());
  if (!f) return false;
  std::string err;
  auto dec = ff::VideoDecoderCore::Create(*f->par, static_cast<int>(GetNumThreads()), &err);
  if (!dec) return false;
  decoder_ = std::move(dec);
  width_ = f->par->width;
  height_ = f->par->height;
  sar_ = f->par->sample_aspect_ratio;
  colour_ = ff::ResolveColour(f->par->color_space, f->par->color_primaries, f->par->color_range,
                              f->par->format, height_);
  frameDuration_ = f->frameRate.num > 0 && f->frameRate.den > 0
                       ? av_rescale(10'000'000, f->frameRate.den, f->frameRate.num)
                       : 400'000;
  return true;
}

// Runs while stopped (connection) or on the streaming thread under the receive lock (a type
// change carried by a sample), so it takes no lock itself.
HRESULT TLavVideo::SetMediaType(PIN_DIRECTION dir, const AM_MEDIA_TYPE& type) {
  if (dir != PINDIR_INPUT) return S_OK;
  return OpenDecoder(type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TLavVideo::BreakConnect(PIN_DIRECTION dir) {
  if (dir == PINDIR_INPUT) decoder_.reset();  // only while stopped
  return S_OK;
}

// ---------------------------------------------------------------- streaming

// A new start: the pictures the decoder holds belong to the old position.
void TLavVideo::RestartDecoding() {
  if (decoder_) decoder_->Flush();
  discontinuity_ = true;
}

HRESULT TLavVideo::StartStreaming() {
  RestartDecoding();
  return S_OK;
}

HRESULT TLavVideo::EndFlush() {
  {
    std::lock_guard lock(receiveLock_);
    RestartDecoding();
  }
  return CTransformFilter::EndFlush();
}

HRESULT TLavVideo::Receive(IMediaSample* sample) {
  if (!OutputPin()->IsConnected()) return S_FALSE;
  if (!decoder_) return VFW_E_NOT_CONNECTED;
  ff::PacketPtr pkt = PacketFromSample(sample);
  if (!pkt) return E_OUTOFMEMORY;
  if (sample->IsDiscontinuity() == S_OK) discontinuity_ = true;
  return DecodePacket(*decoder_, pkt.get(), decodeErrors_, [this] { return DeliverFrames(); });
}

HRESULT TLavVideo::DeliverFrames() {
  for (;;) {
    int err = decoder_->Receive(frame_.get());
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return S_OK;
    if (err < 0) {
      ++decodeErrors_;
      return S_OK;
    }
    struct Unref {
      AVFrame* f;
      ~Unref() { av_frame_unref(f); }
    } unref{frame_.get()};

    REFERENCE_TIME start = frame_->best_effort_timestamp != AV_NOPTS_VALUE
                               ? frame_->best_effort_timestamp
                               : nextStart_;
    REFERENCE_TIME duration = frame_->pkt_duration > 0 ? frame_->pkt_duration : frameDuration_;
    if (frame_->repeat_pict > 0) duration += duration * frame_->repeat_pict / 2;
    REFERENCE_TIME stop = start + duration;
    nextStart_ = stop;
    // Pictures before the segment start only lead up to the first one shown.
    if (stop <= 0) continue;

    auto fmt = PixelOutOfSubtype(OutputPin()->CurrentMediaType().subtype);
    if (!fmt) return VFW_E_NOT_CONNECTED;
    std::optional<AM_MEDIA_TYPE> newType;
    const ff::YuvColour colour = ff::ResolveColour(*frame_);
    const bool colourChanged = *fmt == ff::PixelOut::NV12 && (colour.space != colour_.space ||
                                                              colour.fullRange != colour_.fullRange);
    if (frame_->width != width_ || frame_->height != height_ || colourChanged) {
      // The picture size (or the colour the renderer converts NV12 with) changed mid-stream:
      // the renderer must accept the new type, and the buffers must hold it; the next sample
      // carries the new type.
      if (frame_->width != width_ || frame_->height != height_) {
        width_ = frame_->width;
        height_ = frame_->height;
        sar_ = frame_->sample_aspect_ratio;
      }
      colour_ = colour;
      AM_MEDIA_TYPE mt = OutputTypeFor(PixFmtIndexOf(*fmt));
      IPin* peer = OutputPin()->GetConnected();
      if (!peer || peer->QueryAccept(mt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
      newType = std::move(mt);
    }
    ComPtr<IMediaSample> sample;
    HRESULT hr = OutputPin()->GetDeliveryBuffer(sample.ReleaseAndGetAddressOf(), &start, &stop, 0);
    if (FAILED(hr)) return hr;
    uint8_t* dst = nullptr;
    sample->GetPointer(&dst);
    ff::ImageLayout l = ff::LayoutOf(*fmt, width_, height_);
    if (l.size > static_cast<size_t>(sample->GetSize())) return VFW_E_BUFFER_OVERFLOW;
    if (!decoder_->Convert(*frame_, *fmt, dst)) {
      ++decodeErrors_;
      continue;
    }
    if (newType) {
      sample->SetMediaType(&*newType);
      OutputPin()->SetMediaType(*newType);
    }
    sample->SetActualDataLength(static_cast<int32_t>(l.size));
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(kComTrue);
    sample->SetDiscontinuity(ToComBool(discontinuity_));
    discontinuity_ = false;
    hr = OutputPin()->Deliver(sample.Get());
    if (hr != S_OK) return hr;  // flushing or stopping: stop pushing
  }
}

// Under the receive lock, like Receive.
HRESULT TLavVideo::EndOfStream() {
  if (decoder_ && OutputPin()->IsConnected()) {
    decoder_->Send(nullptr);  // drain the pictures still in the decoder
    DeliverFrames();
    decoder_->Flush();
  }
  return CTransformFilter::EndOfStream();
}

}  // namespace tessaro::filters

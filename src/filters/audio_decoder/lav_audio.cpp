#include "filters/audio_decoder/lav_audio.h"

#include "filters/sample_packet.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tessaro::filters {
namespace {

constexpr int32_t kBufferBytes = 256 << 10;
constexpr REFERENCE_TIME kMaxDrift = 50 * kUnitsPerMs;

bool IsOurInput(const AM_MEDIA_TYPE& t) {
  return t.majortype == MEDIATYPE_Audio && t.subtype == ff::kSubtypeFFmpegStream &&
         t.formattype == ff::kFormatFFmpegParams;
}

}  // namespace

AM_MEDIA_TYPE PcmMediaType(const ff::PcmFormat& f) {
  const bool isFloat = f.sample == ff::SampleOut::F32;
  const uint16_t bits = static_cast<uint16_t>(f.BytesPerSample() * 8);
  AM_MEDIA_TYPE mt =
      MakePcmType(static_cast<uint32_t>(f.rate), static_cast<uint16_t>(f.channels), bits, isFloat);
  if (f.channels > 2 || bits == 24 || (bits == 32 && !isFloat)) {
    WAVEFORMATEXTENSIBLE wfe{};
    wfe.Format = *mt.FormatAs<WAVEFORMATEX>();
    wfe.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wfe.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    wfe.Samples.wValidBitsPerSample = bits;
    wfe.dwChannelMask = static_cast<uint32_t>(f.channelMask);
    wfe.SubFormat = isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    mt.SetFormat(FORMAT_WaveFormatEx, wfe);
  }
  return mt;
}

TLavAudio::TLavAudio() : ComExtend("LAV Audio decoder", kCLSID) {}

HRESULT TLavAudio::GetDRC(BOOL32* enabled, int32_t* level) {
  std::lock_guard lock(settingsMutex_);
  if (enabled) *enabled = drc_;
  if (level) *level = drcLevel_;
  return S_OK;
}

HRESULT TLavAudio::SetDRC(BOOL32 enabled, int32_t level) {
  std::lock_guard lock(settingsMutex_);
  drc_ = enabled;
  drcLevel_ = level;
  return S_OK;
}

HRESULT TLavAudio::GetAudioDelay(BOOL32* enabled, int32_t* delayMs) {
  std::lock_guard lock(settingsMutex_);
  if (enabled) *enabled = delayOn_;
  if (delayMs) *delayMs = delayMs_;
  return S_OK;
}

HRESULT TLavAudio::SetAudioDelay(BOOL32 enabled, int32_t delayMs) {
  std::lock_guard lock(settingsMutex_);
  delayOn_ = enabled;
  delayMs_ = delayMs;
  return S_OK;
}

HRESULT TLavAudio::SetMixingLevels(uint32_t center, uint32_t surround, uint32_t lfe) {
  std::lock_guard lock(settingsMutex_);
  mixLevels_[0] = center, mixLevels_[1] = surround, mixLevels_[2] = lfe;
  return S_OK;
}

HRESULT TLavAudio::GetMixingLevels(uint32_t* center, uint32_t* surround, uint32_t* lfe) {
  std::lock_guard lock(settingsMutex_);
  if (center) *center = mixLevels_[0];
  if (surround) *surround = mixLevels_[1];
  if (lfe) *lfe = mixLevels_[2];
  return S_OK;
}

// ---------------------------------------------------------------- types

HRESULT TLavAudio::CheckInputType(const AM_MEDIA_TYPE& type) {
  if (!IsOurInput(type)) return VFW_E_TYPE_NOT_ACCEPTED;
  auto f = ff::ParseCodecFormat(type.pbFormat(), type.cbFormat());
  if (!f || f->par->codec_type != AVMEDIA_TYPE_AUDIO || !avcodec_find_decoder(f->par->codec_id))
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT TLavAudio::GetMediaType(int position, AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  if (!InputPin()->IsConnected() || !decoder_) return VFW_E_NOT_CONNECTED;
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  *type = PcmMediaType(outFormat_);
  return S_OK;
}

HRESULT TLavAudio::CheckTransform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) {
  if (!IsOurInput(in)) return VFW_E_TYPE_NOT_ACCEPTED;
  return out.majortype == MEDIATYPE_Audio && out.formattype == FORMAT_WaveFormatEx &&
                 out.format == PcmMediaType(outFormat_).format
             ? S_OK
             : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TLavAudio::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  request->cBuffers = std::max(request->cBuffers, 8);
  request->cbBuffer = std::max(request->cbBuffer, kBufferBytes);
  ALLOCATOR_PROPERTIES actual;
  HRESULT hr = allocator->SetProperties(*request, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer >= outFormat_.BlockAlign() ? S_OK : E_FAIL;
}

// Runs while stopped, or under the receive lock for a type change carried by a sample.
HRESULT TLavAudio::SetMediaType(PIN_DIRECTION dir, const AM_MEDIA_TYPE& type) {
  if (dir != PINDIR_INPUT) return S_OK;
  auto f = ff::ParseCodecFormat(type.pbFormat(), type.cbFormat());
  if (!f) return VFW_E_TYPE_NOT_ACCEPTED;
  std::string err;
  auto dec = ff::AudioDecoderCore::Create(*f->par, &err);
  if (!dec) return VFW_E_TYPE_NOT_ACCEPTED;
  decoder_ = std::move(dec);
  if (!OutputPin()->IsConnected()) outFormat_ = decoder_->AnnouncedFormat();
  anchored_ = false;
  return S_OK;
}

HRESULT TLavAudio::BreakConnect(PIN_DIRECTION dir) {
  if (dir == PINDIR_INPUT) decoder_.reset();
  return S_OK;
}

// ---------------------------------------------------------------- streaming

// A new start: what the decoder holds is dropped and the next times anchor afresh.
void TLavAudio::RestartDecoding() {
  if (decoder_) decoder_->Flush();
  anchored_ = false;
  discontinuity_ = true;
}

HRESULT TLavAudio::StartStreaming() {
  RestartDecoding();
  return S_OK;
}

HRESULT TLavAudio::EndFlush() {
  {
    std::lock_guard lock(receiveLock_);
    RestartDecoding();
  }
  return CTransformFilter::EndFlush();
}

HRESULT TLavAudio::Receive(IMediaSample* sample) {
  if (!OutputPin()->IsConnected()) return S_FALSE;
  if (!decoder_) return VFW_E_NOT_CONNECTED;
  ff::PacketPtr pkt = PacketFromSample(sample);
  if (!pkt) return E_OUTOFMEMORY;
  if (sample->IsDiscontinuity() == S_OK) anchored_ = false;
  if (!anchored_ && pkt->pts != AV_NOPTS_VALUE) pendingPacketTime_ = pkt->pts;
  return DecodePacket(*decoder_, pkt.get(), decodeErrors_, [this] { return DeliverFrames(); });
}

HRESULT TLavAudio::DeliverFrames() {
  for (;;) {
    int err = decoder_->Receive(frame_.get());
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return S_OK;
    if (err < 0) {
      ++decodeErrors_;
      return S_OK;
    }
    ff::PcmFormat fmt =
        ff::AudioDecoderCore::FormatFor(*frame_, decoder_->Context()->bits_per_raw_sample);
    REFERENCE_TIME ts = frame_->best_effort_timestamp;
    pcm_.clear();
    bool ok = fmt.rate > 0 && decoder_->Convert(*frame_, fmt, pcm_);
    av_frame_unref(frame_.get());
    if (!ok) {
      ++decodeErrors_;
      continue;
    }
    // Continuous times: anchor to the packet times after a discontinuity, then count samples.
    if (!anchored_ || (ts != AV_NOPTS_VALUE && std::llabs(ts - nextStart_) > kMaxDrift)) {
      nextStart_ = ts != AV_NOPTS_VALUE                   ? ts
                   : pendingPacketTime_ != AV_NOPTS_VALUE ? pendingPacketTime_
                                                          : nextStart_;
      anchored_ = true;
    }
    if (HRESULT hr = DeliverPcm(fmt, pcm_.data(), pcm_.size()); hr != S_OK) return hr;
  }
}

HRESULT TLavAudio::DeliverPcm(const ff::PcmFormat& fmt, const uint8_t* data, size_t bytes) {
  std::optional<AM_MEDIA_TYPE> newType;
  if (!(fmt == outFormat_)) {
    // The stream changed its format (a stream switch, or a codec that announced less).
    AM_MEDIA_TYPE mt = PcmMediaType(fmt);
    IPin* peer = OutputPin()->GetConnected();
    if (!peer || peer->QueryAccept(mt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    newType = std::move(mt);
    outFormat_ = fmt;
  }
  const size_t block = static_cast<size_t>(fmt.BlockAlign());
  while (bytes > 0) {
    ComPtr<IMediaSample> out;
    HRESULT hr = OutputPin()->GetDeliveryBuffer(out.ReleaseAndGetAddressOf(), nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    size_t n = std::min(bytes, static_cast<size_t>(out->GetSize()) / block * block);
    if (n == 0) return VFW_E_BUFFER_OVERFLOW;
    uint8_t* dst = nullptr;
    out->GetPointer(&dst);
    std::memcpy(dst, data, n);
    out->SetActualDataLength(static_cast<int32_t>(n));
    REFERENCE_TIME start = nextStart_;
    REFERENCE_TIME stop =
        start + static_cast<REFERENCE_TIME>(n / block) * kUnitsPerSecond / fmt.rate;
    nextStart_ = stop;
    out->SetTime(&start, &stop);
    out->SetSyncPoint(kComTrue);
    out->SetDiscontinuity(ToComBool(discontinuity_));
    discontinuity_ = false;
    if (newType) {
      out->SetMediaType(&*newType);
      OutputPin()->SetMediaType(*newType);
      newType.reset();
    }
    hr = OutputPin()->Deliver(out.Get());
    if (hr != S_OK) return hr;
    data += n;
    bytes -= n;
  }
  return S_OK;
}

HRESULT TLavAudio::EndOfStream() {
  if (decoder_ && OutputPin()->IsConnected()) {
    decoder_->Send(nullptr);
    DeliverFrames();
    decoder_->Flush();
  }
  return CTransformFilter::EndOfStream();
}

}  // namespace tessaro::filters

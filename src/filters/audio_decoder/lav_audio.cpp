/*
 * Implements the audio decoder filter. The settings methods store values under settingsMutex_, and
 * the type methods offer and accept only the PCM layout in outFormat_. Streaming runs from
 * OnPacket through DeliverFrame to DeliverPcm: OnPacket keeps a packet time to anchor on,
 * DeliverFrame converts each decoded frame to PCM and re-anchors nextStart_ when needed, and
 * DeliverPcm splits the PCM into output buffers with contiguous times, switching the output type
 * on the first buffer after a format change. OnDecoderOpened and OnRestart clear the anchor, so
 * the next frame starts a fresh time line.
 */
#include "filters/audio_decoder/lav_audio.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tessaro::filters {

using namespace tessaro::dshow;

namespace {

// This is the smallest output buffer asked of the allocator: 256 << 10 is 262144 bytes.
constexpr int32_t kBufferBytes = 256 << 10;
// A frame's own stamp may stray this far from the counted nextStart_ before DeliverFrame
// re-anchors to it.
constexpr REFERENCE_TIME kMaxDrift = 50 * kUnitsPerMs;

}  // namespace

AM_MEDIA_TYPE PcmMediaType(const ff::PcmFormat& f) {
  const bool isFloat = f.sample == ff::SampleOut::F32;
  // The bit depth is derived from the sample size in bytes, so a 3-byte sample gives 24 bits.
  const uint16_t bits = static_cast<uint16_t>(f.BytesPerSample() * 8);
  AM_MEDIA_TYPE mt =
      MakePcmType(static_cast<uint32_t>(f.rate), static_cast<uint16_t>(f.channels), bits, isFloat);
  // More than two channels, packed 24-bit samples and 32-bit integers take the extensible form,
  // which carries the valid bits, the channel mask and the sub-format. For example, 6-channel
  // 16-bit audio or stereo 24-bit audio becomes WAVEFORMATEXTENSIBLE, while stereo float stays
  // plain.
  if (f.channels > 2 || bits == 24 || (bits == 32 && !isFloat)) {
    WAVEFORMATEXTENSIBLE wfe{};
    wfe.Format = *mt.FormatAs<WAVEFORMATEX>();
    wfe.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    // cbSize counts only the bytes that follow the WAVEFORMATEX part.
    wfe.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    wfe.Samples.wValidBitsPerSample = bits;
    wfe.dwChannelMask = static_cast<uint32_t>(f.channelMask);
    wfe.SubFormat = isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    mt.SetFormat(FORMAT_WaveFormatEx, wfe);
  }
  return mt;
}

TLavAudio::TLavAudio() : TDecoderFilter("LAV Audio decoder", kCLSID, AVMEDIA_TYPE_AUDIO) {}

// Null pointers are skipped, so a caller can read just one of the two values.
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

// The levels are kept in the order center, surround, LFE, and GetMixingLevels returns them in that
// order; nothing in streaming reads them.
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

HRESULT TLavAudio::GetMediaType(int position, AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  // Only one type is offered, the current outFormat_. It exists only once the input is connected
  // and a decoder is open; position 0 is that type and any later position ends the list.
  if (!InputPin()->IsConnected() || !decoder_) return VFW_E_NOT_CONNECTED;
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  *type = PcmMediaType(outFormat_);
  return S_OK;
}

HRESULT TLavAudio::CheckTransform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) {
  if (!IsOurInput(in)) return VFW_E_TYPE_NOT_ACCEPTED;
  // The output is accepted only when its format block equals the one PcmMediaType builds from
  // outFormat_, so a peer cannot impose another layout.
  return out.majortype == MEDIATYPE_Audio && out.formattype == FORMAT_WaveFormatEx &&
                 out.format == PcmMediaType(outFormat_).format
             ? S_OK
             : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TLavAudio::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  // The allocator gets at least 8 buffers of kBufferBytes each; a larger request from the peer is
  // kept.
  request->cBuffers = std::max(request->cBuffers, 8);
  request->cbBuffer = std::max(request->cbBuffer, kBufferBytes);
  ALLOCATOR_PROPERTIES actual;
  HRESULT hr = allocator->SetProperties(*request, &actual);
  if (FAILED(hr)) return hr;
  // If the allocator settles on buffers smaller than one frame, this fails, because DeliverPcm
  // could not place even one frame in a buffer.
  return actual.cbBuffer >= outFormat_.BlockAlign() ? S_OK : E_FAIL;
}

std::unique_ptr<ff::AudioDecoderCore> TLavAudio::CreateDecoder(const AVCodecParameters& par) {
  // The error text Create writes here is discarded.
  std::string err;
  return ff::AudioDecoderCore::Create(par, &err);
}

void TLavAudio::OnDecoderOpened(const ff::CodecFormat&) {
  // While the output is unconnected, the announced format becomes outFormat_ so GetMediaType can
  // offer it. Once the output is connected, outFormat_ keeps the negotiated format, and a
  // different decoded format is handled in DeliverPcm.
  if (!OutputPin()->IsConnected()) outFormat_ = decoder_->AnnouncedFormat();
  anchored_ = false;
}

// ---------------------------------------------------------------- streaming

// After a discontinuity the times anchor afresh, to the packet times.
void TLavAudio::OnPacket(const AVPacket& pkt, bool discontinuity) {
  if (discontinuity) anchored_ = false;
  // The packet time is recorded only while unanchored, so DeliverFrame can fall back on it when a
  // frame has no stamp. Packets without a pts leave the last recorded time in place.
  if (!anchored_ && pkt.pts != AV_NOPTS_VALUE) pendingPacketTime_ = pkt.pts;
}

HRESULT TLavAudio::DeliverFrame(AVFrame& frame) {
  // The PCM layout is derived per frame, so a format change mid-stream reaches DeliverPcm as a new
  // fmt.
  ff::PcmFormat fmt =
      ff::AudioDecoderCore::FormatFor(frame, decoder_->Context()->bits_per_raw_sample);
  REFERENCE_TIME ts = frame.best_effort_timestamp;
  pcm_.clear();
  // A frame with no rate, or one the converter rejects, is counted as a decode error and skipped;
  // returning S_OK keeps the stream running.
  if (fmt.rate <= 0 || !decoder_->Convert(frame, fmt, pcm_)) {
    CountDecodeError();
    return S_OK;
  }
  // Continuous times: anchor to the packet times after a discontinuity, then count samples.
  if (!anchored_ || (ts != AV_NOPTS_VALUE && std::llabs(ts - nextStart_) > kMaxDrift)) {
    // The new start is the frame's own stamp, else the remembered packet time, else the counted
    // time goes on unchanged. For example, a stamp 60 ms from nextStart_ exceeds the 50 ms limit
    // and replaces it, while one 30 ms off is ignored and sample counting continues.
    nextStart_ = ts != AV_NOPTS_VALUE                   ? ts
                 : pendingPacketTime_ != AV_NOPTS_VALUE ? pendingPacketTime_
                                                        : nextStart_;
    anchored_ = true;
  }
  return DeliverPcm(fmt, pcm_.data(), pcm_.size());
}

HRESULT TLavAudio::DeliverPcm(const ff::PcmFormat& fmt, const uint8_t* data, size_t bytes) {
  std::optional<AM_MEDIA_TYPE> newType;
  if (!(fmt == outFormat_)) {
    // The stream changed its format (a stream switch, or a codec that announced less).
    AM_MEDIA_TYPE mt = PcmMediaType(fmt);
    IPin* peer = OutputPin()->GetConnected();
    // With no peer, or a peer that refuses the new type, the data is dropped and outFormat_ stays
    // as it was.
    if (!peer || peer->QueryAccept(mt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    newType = std::move(mt);
    outFormat_ = fmt;
  }
  const size_t block = static_cast<size_t>(fmt.BlockAlign());
  while (bytes > 0) {
    ComPtr<IMediaSample> out;
    HRESULT hr = OutputPin()->GetDeliveryBuffer(out.ReleaseAndGetAddressOf(), nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    // Each buffer takes only whole frames, so no frame is ever split. For example, a 262144-byte
    // buffer with 6-byte frames carries 43690 frames, which is 262140 bytes.
    size_t n = std::min(bytes, static_cast<size_t>(out->GetSize()) / block * block);
    // A buffer too small for a single frame would make this loop spin forever, so delivery stops
    // here instead.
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
    // The discontinuity flag marks only the first buffer delivered after it was set.
    out->SetDiscontinuity(ToComBool(discontinuity_));
    discontinuity_ = false;
    // The new type goes only on the first buffer in the new format, and the output pin records it
    // as its current type.
    if (newType) {
      out->SetMediaType(&*newType);
      OutputPin()->SetMediaType(*newType);
      newType.reset();
    }
    hr = OutputPin()->Deliver(out.Get());
    // Any result other than S_OK ends delivery and is passed back; the rest of this frame's PCM is
    // not sent.
    if (hr != S_OK) return hr;
    data += n;
    bytes -= n;
  }
  return S_OK;
}

}  // namespace tessaro::filters

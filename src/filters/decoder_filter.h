// The streaming skeleton both decoder filters share: packets from the input samples go into a
// libavcodec decoder and every frame it gives back is handed to the filter to deliver.
//
// One input sample may yield no frame or several (frame threads delay output), so the filter
// drives delivery itself in Receive rather than through a one-to-one Transform.
#pragma once

#include <atomic>
#include <memory>

#include "filters/ffmpeg/av_ptr.h"
#include "filters/ffmpeg/codec_format.h"
#include "filters/sample_packet.h"
#include "filters/setting_values.h"
#include "platform/dshow/transform.h"

namespace tessaro::filters {

// `Core` is the libavcodec decoder (ff::VideoDecoderCore, ff::AudioDecoderCore); `Settings`
// the settings interface the filter also answers, whose codec switches number `kCodecs`.
template <class Core, class Settings, int32_t kCodecs>
class TDecoderFilter : public com::ComExtend<dshow::CTransformFilter, Settings> {
  using Base = com::ComExtend<dshow::CTransformFilter, Settings>;

 public:
  // The input takes the splitter's streams of `media` (video or audio).
  TDecoderFilter(std::string name, const com::CLSID& clsid, AVMediaType media)
      : Base(std::move(name), clsid), media_(media) {}

  // Settings both decoders have.
  dshow::HRESULT SetRuntimeConfig(com::BOOL32) override { return dshow::S_OK; }
  com::BOOL32 GetFormatConfiguration(int32_t codec) override { return codecs_.Get(codec); }
  dshow::HRESULT SetFormatConfiguration(int32_t codec, com::BOOL32 enabled) override {
    return codecs_.Set(codec, enabled);
  }

  dshow::HRESULT CheckInputType(const dshow::AM_MEDIA_TYPE& type) override {
    if (!IsOurInput(type)) return dshow::VFW_E_TYPE_NOT_ACCEPTED;
    auto f = ff::ParseCodecFormat(type.pbFormat(), type.cbFormat());
    if (!f || f->par->codec_type != media_ || !AcceptsStream(*f->par) ||
        !avcodec_find_decoder(f->par->codec_id))
      return dshow::VFW_E_TYPE_NOT_ACCEPTED;
    return dshow::S_OK;
  }

  // Runs while stopped (connection) or on the streaming thread under the receive lock (a type
  // change carried by a sample), so it takes no lock itself.
  dshow::HRESULT SetMediaType(dshow::PIN_DIRECTION dir, const dshow::AM_MEDIA_TYPE& type) override {
    if (dir != dshow::PINDIR_INPUT) return dshow::S_OK;
    auto f = ff::ParseCodecFormat(type.pbFormat(), type.cbFormat());
    if (!f) return dshow::VFW_E_TYPE_NOT_ACCEPTED;
    std::unique_ptr<Core> decoder = CreateDecoder(*f->par);
    if (!decoder) return dshow::VFW_E_TYPE_NOT_ACCEPTED;
    decoder_ = std::move(decoder);
    OnDecoderOpened(*f);
    return dshow::S_OK;
  }

  dshow::HRESULT Transform(dshow::IMediaSample*, dshow::IMediaSample*) override {
    return dshow::E_UNEXPECTED;
  }

  // Runs while stopped: the decoder goes with the input connection.
  dshow::HRESULT BreakConnect(dshow::PIN_DIRECTION dir) override {
    if (dir == dshow::PINDIR_INPUT) decoder_.reset();
    return dshow::S_OK;
  }

  dshow::HRESULT StartStreaming() override {
    RestartDecoding();
    return dshow::S_OK;
  }

  dshow::HRESULT EndFlush() override {
    {
      std::lock_guard lock(this->receiveLock_);
      RestartDecoding();
    }
    return dshow::CTransformFilter::EndFlush();
  }

  dshow::HRESULT Receive(dshow::IMediaSample* sample) override {
    if (!this->OutputPin()->IsConnected()) return dshow::S_FALSE;
    if (!decoder_) return dshow::VFW_E_NOT_CONNECTED;
    ff::PacketPtr pkt = PacketFromSample(sample);
    if (!pkt) return dshow::E_OUTOFMEMORY;
    OnPacket(*pkt, sample->IsDiscontinuity() == dshow::S_OK);
    return DecodePacket(pkt.get());
  }

  // Under the receive lock, like Receive: drains the frames still in the decoder.
  dshow::HRESULT EndOfStream() override {
    if (decoder_ && this->OutputPin()->IsConnected()) {
      decoder_->Send(nullptr);
      DeliverFrames();
      decoder_->Flush();
    }
    return dshow::CTransformFilter::EndOfStream();
  }

  // Number of packets or frames the decoder refused (corrupt data); playback goes on past them.
  int64_t DecodeErrors() const { return decodeErrors_.load(); }

 protected:
  // Whether the input accepts a stream of the right media type; by default every one.
  virtual bool AcceptsStream(const AVCodecParameters&) const { return true; }
  // A decoder for a new input type; nothing when there is none for it.
  virtual std::unique_ptr<Core> CreateDecoder(const AVCodecParameters& par) = 0;
  // The decoder for `format` has just replaced the previous one.
  virtual void OnDecoderOpened(const ff::CodecFormat& format) = 0;

  // The input type is a stream of the splitter's of this filter's media type.
  bool IsOurInput(const dshow::AM_MEDIA_TYPE& t) const {
    const dshow::GUID& major =
        media_ == AVMEDIA_TYPE_VIDEO ? dshow::MEDIATYPE_Video : dshow::MEDIATYPE_Audio;
    return t.majortype == major && t.subtype == ff::kSubtypeFFmpegStream &&
           t.formattype == ff::kFormatFFmpegParams;
  }

  // Streaming hooks, all under the receive lock. A packet arrived; `discontinuity` when its
  // sample said so.
  virtual void OnPacket(const AVPacket& pkt, bool discontinuity) = 0;
  // The decoder restarts (a new start or a flush): drop the state of the old position.
  virtual void OnRestart() {}
  // Delivers one decoded frame. S_OK goes on with the next frame; anything else stops delivery
  // and is returned to the upstream filter. A frame that cannot be used is counted with
  // CountDecodeError and answered with S_OK.
  virtual dshow::HRESULT DeliverFrame(AVFrame& frame) = 0;

  void CountDecodeError() { ++decodeErrors_; }

  std::unique_ptr<Core> decoder_;
  // The next delivered sample is marked as a discontinuity.
  bool discontinuity_ = true;

 private:
  // Under the receive lock, or while stopped.
  void RestartDecoding() {
    if (decoder_) decoder_->Flush();
    discontinuity_ = true;
    OnRestart();
  }

  // Sends the packet; when the decoder's output is full, the frames ready are delivered first
  // and the packet is sent again. A packet the decoder refuses (corrupt data) is counted and
  // skipped, so playback goes on. Ends by delivering what the packet produced.
  dshow::HRESULT DecodePacket(const AVPacket* pkt) {
    int err = decoder_->Send(pkt);
    if (err == AVERROR(EAGAIN)) {
      if (dshow::HRESULT hr = DeliverFrames(); dshow::FAILED(hr)) return hr;
      err = decoder_->Send(pkt);
    }
    if (err < 0 && err != AVERROR(EAGAIN)) ++decodeErrors_;
    return DeliverFrames();
  }

  dshow::HRESULT DeliverFrames() {
    for (;;) {
      int err = decoder_->Receive(frame_.get());
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return dshow::S_OK;
      if (err < 0) {
        ++decodeErrors_;
        return dshow::S_OK;
      }
      dshow::HRESULT hr = DeliverFrame(*frame_);
      av_frame_unref(frame_.get());
      if (hr != dshow::S_OK) return hr;
    }
  }

  const AVMediaType media_;
  SettingSwitches<kCodecs> codecs_;
  ff::FramePtr frame_ = ff::MakeFrame();
  std::atomic<int64_t> decodeErrors_{0};
};

}  // namespace tessaro::filters

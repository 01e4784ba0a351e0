// Audio decoding with libavcodec into interleaved PCM: 16, 24 or 32-bit integers or 32-bit
// floats, following the codec's own sample format, with the channel layout kept.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filters/ffmpeg/decoder_core.h"

namespace tessaro::ff {

enum class SampleOut { S16, S24, S32, F32 };

struct PcmFormat {
  SampleOut sample = SampleOut::S16;
  int rate = 0;
  int channels = 0;
  uint64_t channelMask = 0;  // speaker bits as WAVEFORMATEXTENSIBLE has them; 0 when unknown
  int BytesPerSample() const {
    return sample == SampleOut::S16 ? 2 : sample == SampleOut::S24 ? 3 : 4;
  }
  int BlockAlign() const { return BytesPerSample() * channels; }
  friend bool operator==(const PcmFormat&, const PcmFormat&) = default;
};

class AudioDecoderCore : public DecoderCore {
 public:
  static std::unique_ptr<AudioDecoderCore> Create(const AVCodecParameters& par, std::string* error);
  AudioDecoderCore() = default;
  AudioDecoderCore(const AudioDecoderCore&) = delete;
  AudioDecoderCore& operator=(const AudioDecoderCore&) = delete;
  ~AudioDecoderCore() { av_channel_layout_uninit(&swrLayout_); }

  // The output format a frame of this layout converts to.
  static PcmFormat FormatFor(const AVFrame& frame, int bitsPerRawSample);
  // The output format of the stream as the codec parameters announce it.
  PcmFormat AnnouncedFormat() const;
  // Appends the frame's samples, interleaved, in `fmt`.
  bool Convert(const AVFrame& frame, const PcmFormat& fmt, std::vector<uint8_t>& out);

 private:
  SwrPtr swr_;
  int swrInFmt_ = -1, swrRate_ = 0;
  AVChannelLayout swrLayout_{};
  SampleOut swrOut_ = SampleOut::S16;
  std::vector<uint8_t> scratch_;
};

}  // namespace tessaro::ff

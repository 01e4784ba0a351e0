/*
 * Decodes audio through the shared libavcodec context and turns each frame into interleaved PCM.
 * The output kind comes from the codec's sample format, either as the context announces it or as a
 * frame reports it. Convert keeps one resampler and rebuilds it only when a frame's input format,
 * rate or layout, or the requested output kind, changes. Rate and layout pass through unchanged,
 * and 24-bit output is produced as 32-bit samples that are then packed.
 */
#include "filters/ffmpeg/audio_decoder.h"

#include <cstring>

namespace tessaro::ff {

std::unique_ptr<AudioDecoderCore> AudioDecoderCore::Create(const AVCodecParameters& par,
                                                           std::string* error) {
  auto d = std::make_unique<AudioDecoderCore>();
  // Threads -1 leaves threading to the codec; a failed open yields null with the reason in error.
  return d->Open(par, -1, error) ? std::move(d) : nullptr;
}

namespace {

// Planar formats fold to packed first. S32 with 1 to 24 raw bits becomes S24, so 24 raw bits give
// S24 while 0 (unknown) or 32 give S32; S64 narrows to S32 and every other format becomes F32.
SampleOut OutFor(AVSampleFormat f, int bitsPerRaw) {
  switch (av_get_packed_sample_fmt(f)) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_S16:
      return SampleOut::S16;
    case AV_SAMPLE_FMT_S32:
      return bitsPerRaw > 0 && bitsPerRaw <= 24 ? SampleOut::S24 : SampleOut::S32;
    case AV_SAMPLE_FMT_S64:
      return SampleOut::S32;
    default:
      return SampleOut::F32;
  }
}

// Only native-order layouts carry a bit mask; any other order reports 0, the unknown value.
uint64_t MaskOf(const AVChannelLayout& l) {
  return l.order == AV_CHANNEL_ORDER_NATIVE ? l.u.mask : 0;
}

}  // namespace

PcmFormat AudioDecoderCore::FormatFor(const AVFrame& f, int bitsPerRaw) {
  return {OutFor(static_cast<AVSampleFormat>(f.format), bitsPerRaw), f.sample_rate,
          f.ch_layout.nb_channels, MaskOf(f.ch_layout)};
}

PcmFormat AudioDecoderCore::AnnouncedFormat() const {
  return {OutFor(ctx_->sample_fmt, ctx_->bits_per_raw_sample), ctx_->sample_rate,
          ctx_->ch_layout.nb_channels, MaskOf(ctx_->ch_layout)};
}

bool AudioDecoderCore::Convert(const AVFrame& f, const PcmFormat& fmt, std::vector<uint8_t>& out) {
  // Empty frames and frames whose channel count differs from fmt are refused, since the output
  // size below is computed from fmt.channels.
  if (f.nb_samples <= 0 || f.ch_layout.nb_channels != fmt.channels) return false;
  // S24 and S32 both ask the resampler for 32-bit integers; S24 is narrowed afterwards.
  AVSampleFormat swrOutFmt = fmt.sample == SampleOut::S16   ? AV_SAMPLE_FMT_S16
                             : fmt.sample == SampleOut::F32 ? AV_SAMPLE_FMT_FLT
                                                            : AV_SAMPLE_FMT_S32;
  if (!swr_ || swrInFmt_ != f.format || swrRate_ != f.sample_rate || swrOut_ != fmt.sample ||
      av_channel_layout_compare(&swrLayout_, &f.ch_layout) != 0) {
    SwrContext* s = nullptr;
    // FFmpeg 5.1 declares the layouts non-const but only reads them.
    auto* layout = const_cast<AVChannelLayout*>(&f.ch_layout);
    if (swr_alloc_set_opts2(&s, layout, swrOutFmt, f.sample_rate, layout,
                            static_cast<AVSampleFormat>(f.format), f.sample_rate, 0, nullptr) < 0)
      return false;
    // Owned before swr_init, so the failure path frees it.
    swr_.reset(s);
    if (swr_init(s) < 0) {
      swr_.reset();
      return false;
    }
    // The cache keys are recorded only after init succeeds, so a failed build is retried on the
    // next frame.
    swrInFmt_ = f.format;
    swrRate_ = f.sample_rate;
    swrOut_ = fmt.sample;
    av_channel_layout_uninit(&swrLayout_);
    av_channel_layout_copy(&swrLayout_, &f.ch_layout);
  }
  const int bytes = av_get_bytes_per_sample(swrOutFmt);
  // For 1024 samples of stereo S24, converted as 32-bit, this is 1024 * 2 * 4 = 8192 bytes.
  const size_t converted = static_cast<size_t>(f.nb_samples) * fmt.channels * bytes;
  uint8_t* target;
  if (fmt.sample == SampleOut::S24) {
    scratch_.resize(converted);
    target = scratch_.data();
  } else {
    out.resize(out.size() + converted);
    target = out.data() + out.size() - converted;
  }
  // Same rate in and out: swresample returns every sample at once.
  int n = swr_convert(swr_.get(), &target, f.nb_samples,
                      const_cast<const uint8_t**>(f.extended_data), f.nb_samples);
  if (n != f.nb_samples) return false;
  if (fmt.sample == SampleOut::S24) {
    // Keep the top three bytes of each 32-bit sample, little-endian.
    size_t count = static_cast<size_t>(n) * fmt.channels;
    size_t base = out.size();
    out.resize(base + count * 3);
    // Byte 0 of each 32-bit sample is dropped, so 8192 scratch bytes become 6144 output bytes.
    for (size_t i = 0; i < count; ++i)
      std::memcpy(out.data() + base + i * 3, scratch_.data() + i * 4 + 1, 3);
  }
  return true;
}

}  // namespace tessaro::ff

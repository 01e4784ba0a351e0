/*
 * Packs codec parameters, a time base and a frame rate into one byte block and rebuilds them from
 * it. Serialization copies the fields into a packed fixed header in host byte order and appends
 * the extradata. Parsing checks the magic, version, header size, exact total size and value ranges
 * before allocating anything. It then clamps descriptive enums to their valid range and rebuilds
 * the channel layout and the padded extradata.
 */
#include "filters/ffmpeg/codec_format.h"

#include <cstring>

namespace tessaro::ff {
namespace {

constexpr uint32_t kMagic = 0x50464354;  // "TCFP"
constexpr uint32_t kVersion = 1;
// Parse rejects extradata larger than 16 MiB (16,777,216 bytes).
constexpr uint32_t kMaxExtradata = 16u << 20;

#pragma pack(push, 1)
// Packed, so the size and field offsets carry no compiler padding; Parse compares headerSize with
// sizeof(Header), and a header of another size is refused.
struct Header {
  uint32_t magic, version, headerSize;
  int32_t codecType, codecId;
  uint32_t codecTag;
  int32_t format;
  int64_t bitRate;
  int32_t bitsPerCoded, bitsPerRaw, profile, level, width, height;
  int32_t sarNum, sarDen;
  int32_t fieldOrder, colorRange, colorPrimaries, colorTrc, colorSpace, chromaLocation;
  int32_t videoDelay;
  int32_t channels;
  uint64_t channelMask;
  int32_t sampleRate, blockAlign, frameSize, initialPadding, trailingPadding, seekPreroll;
  int32_t tbNum, tbDen, frNum, frDen;
  uint32_t extradataSize;
};
#pragma pack(pop)

// Values outside [0, end) give otherwise: with end 5, both -1 and 5 map to it.
template <class E>
E InRange(int32_t v, int end, E otherwise) {
  return v >= 0 && v < end ? static_cast<E>(v) : otherwise;
}

}  // namespace

std::vector<uint8_t> SerializeCodecFormat(const AVCodecParameters& p, AVRational tb,
                                          AVRational fr) {
  // Zero-initialised, so any field not set below is sent as 0.
  Header h{};
  h.magic = kMagic;
  h.version = kVersion;
  h.headerSize = sizeof(Header);
  h.codecType = p.codec_type;
  h.codecId = p.codec_id;
  h.codecTag = p.codec_tag;
  h.format = p.format;
  h.bitRate = p.bit_rate;
  h.bitsPerCoded = p.bits_per_coded_sample;
  h.bitsPerRaw = p.bits_per_raw_sample;
  h.profile = p.profile;
  h.level = p.level;
  h.width = p.width;
  h.height = p.height;
  h.sarNum = p.sample_aspect_ratio.num;
  h.sarDen = p.sample_aspect_ratio.den;
  h.fieldOrder = p.field_order;
  h.colorRange = p.color_range;
  h.colorPrimaries = p.color_primaries;
  h.colorTrc = p.color_trc;
  h.colorSpace = p.color_space;
  h.chromaLocation = p.chroma_location;
  h.videoDelay = p.video_delay;
  h.channels = p.ch_layout.nb_channels;
  // Other channel orders send mask 0, and Parse then falls back to a default layout for the
  // channel count.
  h.channelMask = p.ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? p.ch_layout.u.mask : 0;
  h.sampleRate = p.sample_rate;
  h.blockAlign = p.block_align;
  h.frameSize = p.frame_size;
  h.initialPadding = p.initial_padding;
  h.trailingPadding = p.trailing_padding;
  h.seekPreroll = p.seek_preroll;
  h.tbNum = tb.num;
  h.tbDen = tb.den;
  h.frNum = fr.num;
  h.frDen = fr.den;
  // A null pointer or a non-positive size sends no extradata.
  h.extradataSize =
      p.extradata && p.extradata_size > 0 ? static_cast<uint32_t>(p.extradata_size) : 0;
  std::vector<uint8_t> out(sizeof h + h.extradataSize);
  std::memcpy(out.data(), &h, sizeof h);
  if (h.extradataSize) std::memcpy(out.data() + sizeof h, p.extradata, h.extradataSize);
  return out;
}

std::optional<CodecFormat> ParseCodecFormat(const uint8_t* data, size_t size) {
  Header h;
  // Copying into a local header avoids unaligned reads from data.
  if (!data || size < sizeof h) return std::nullopt;
  std::memcpy(&h, data, sizeof h);
  // The size must match exactly, so a block with 40 bytes of extradata must be sizeof(Header) + 40
  // bytes; the extradata cap keeps that sum small.
  if (h.magic != kMagic || h.version != kVersion || h.headerSize != sizeof h ||
      h.extradataSize > kMaxExtradata || size != sizeof h + h.extradataSize || h.tbNum <= 0 ||
      h.tbDen <= 0 || h.channels < 0 || h.channels > 64 || h.width < 0 || h.height < 0 ||
      h.width > 32768 || h.height > 32768)
    return std::nullopt;
  // The type and codec must name something FFmpeg knows; an enum outside its range would
  // reach libavcodec as undefined behaviour.
  if (h.codecType < AVMEDIA_TYPE_UNKNOWN || h.codecType >= AVMEDIA_TYPE_NB) return std::nullopt;
  // AV_CODEC_ID_NONE passes without a descriptor lookup.
  if (h.codecId != AV_CODEC_ID_NONE && !avcodec_descriptor_get(static_cast<AVCodecID>(h.codecId)))
    return std::nullopt;
  CodecFormat f;
  f.par.reset(avcodec_parameters_alloc());
  // From here f.par owns the parameters, so every later early return frees them.
  if (!f.par) return std::nullopt;
  AVCodecParameters& p = *f.par;
  p.codec_type = static_cast<AVMediaType>(h.codecType);
  p.codec_id = static_cast<AVCodecID>(h.codecId);
  p.codec_tag = h.codecTag;
  p.format = h.format;
  p.bit_rate = h.bitRate;
  p.bits_per_coded_sample = h.bitsPerCoded;
  p.bits_per_raw_sample = h.bitsPerRaw;
  p.profile = h.profile;
  p.level = h.level;
  p.width = h.width;
  p.height = h.height;
  p.sample_aspect_ratio = {h.sarNum, h.sarDen};
  // Descriptive fields out of their range count as not given.
  p.field_order = InRange<AVFieldOrder>(h.fieldOrder, AV_FIELD_BT + 1, AV_FIELD_UNKNOWN);
  p.color_range = InRange<AVColorRange>(h.colorRange, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED);
  p.color_primaries =
      InRange<AVColorPrimaries>(h.colorPrimaries, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED);
  p.color_trc =
      InRange<AVColorTransferCharacteristic>(h.colorTrc, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED);
  p.color_space = InRange<AVColorSpace>(h.colorSpace, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED);
  p.chroma_location =
      InRange<AVChromaLocation>(h.chromaLocation, AVCHROMA_LOC_NB, AVCHROMA_LOC_UNSPECIFIED);
  p.video_delay = h.videoDelay;
  // The mask is used only when its set bits match the channel count. Mask 0x3 with 2 channels
  // gives that mask's layout, and with 6 channels gives the default 6-channel layout. Zero
  // channels and no mask leave the layout empty.
  if (h.channelMask && av_popcount64(h.channelMask) == h.channels)
    av_channel_layout_from_mask(&p.ch_layout, h.channelMask);
  else if (h.channels > 0)
    av_channel_layout_default(&p.ch_layout, h.channels);
  p.sample_rate = h.sampleRate;
  p.block_align = h.blockAlign;
  p.frame_size = h.frameSize;
  p.initial_padding = h.initialPadding;
  p.trailing_padding = h.trailingPadding;
  p.seek_preroll = h.seekPreroll;
  if (h.extradataSize) {
    // Zeroed padding follows the extradata, as libavcodec may read past its end.
    p.extradata = static_cast<uint8_t*>(av_mallocz(h.extradataSize + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!p.extradata) return std::nullopt;
    std::memcpy(p.extradata, data + sizeof h, h.extradataSize);
    p.extradata_size = static_cast<int>(h.extradataSize);
  }
  f.timeBase = {h.tbNum, h.tbDen};
  // The frame rate passes through unchecked; only the time base had to be positive.
  f.frameRate = {h.frNum, h.frDen};
  return f;
}

}  // namespace tessaro::ff

// Codec parameters as they travel in a media type's format block from the splitter to the
// decoders. The block is a fixed little header followed by the codec's extradata; the decoders
// validate every size before trusting it, since a format block is input like any other.
//
// Media types: major type MEDIATYPE_Video/Audio/Subtitle, subtype kSubtypeFFmpegStream, format
// type kFormatFFmpegParams.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "filters/ffmpeg/av_ptr.h"
#include "platform/com/guid.h"

namespace tessaro::ff {

using com::literals::operator""_guid;
inline constexpr com::GUID kSubtypeFFmpegStream = "{5446464D-5354-524D-8000-00AA00389B71}"_guid;
inline constexpr com::GUID kFormatFFmpegParams = "{5446464D-5041-524D-8000-00AA00389B71}"_guid;

struct CodecFormat {
  ParamsPtr par;
  AVRational timeBase = kUnitTimeBase;
  AVRational frameRate{0, 1};
};

std::vector<uint8_t> SerializeCodecFormat(const AVCodecParameters& par, AVRational timeBase,
                                          AVRational frameRate);
// Nothing when the block is not one of ours or is inconsistent.
std::optional<CodecFormat> ParseCodecFormat(const uint8_t* data, size_t size);

}  // namespace tessaro::ff

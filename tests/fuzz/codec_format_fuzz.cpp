// A format block either is refused or parses into parameters whose serialized form parses back
// to the same bytes: the decoders never see a block the splitter could not have written.
#include <cstdint>
#include <cstdlib>

#include "filters/ffmpeg/codec_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaro::ff;
  auto f = ParseCodecFormat(data, size);
  if (!f) return 0;
  if (!f->par || f->timeBase.num <= 0 || f->timeBase.den <= 0) std::abort();
  if (f->par->ch_layout.nb_channels < 0 || f->par->ch_layout.nb_channels > 64) std::abort();
  const auto once = SerializeCodecFormat(*f->par, f->timeBase, f->frameRate);
  auto again = ParseCodecFormat(once.data(), once.size());
  if (!again) std::abort();
  if (SerializeCodecFormat(*again->par, again->timeBase, again->frameRate) != once) std::abort();
  return 0;
}

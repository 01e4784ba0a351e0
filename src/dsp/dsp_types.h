// Types shared by the DSP filter, its module chain and the modules.
#pragma once

#include <cstdint>

namespace tessaro::dsp {

// The audio stream format handed from the DSP filter to the chain and its modules.
struct TDSStream {
  int32_t Size = 0;       // bytes in the current buffer
  int32_t Frequency = 0;  // frames per second
  int32_t Channels = 0;
  int32_t Bits = 0;  // 8, 16, 24 or 32 per sample
  bool Float = false;
  bool SPDIF = false;
  bool DTS = false;

  friend bool operator==(const TDSStream&, const TDSStream&) = default;
};

// Module codes of the chain. The numbers cross IDCDSPFilterInterface and must not change;
// only five of them have a module.
enum TDCFilterType : uint8_t {
  ftNone = 0,
  ftAmplify = 1,
  ftBandPass = 2,
  ftChannelOrder = 3,
  ftCompressor = 4,
  ftDownMix = 5,
  ftDynamicAmplify = 6,
  ftEchoDelay = 7,
  ftEqualizer = 8,
  ftFlanger = 9,
  ftHighPass = 10,
  ftLowPass = 11,
  ftNotch = 12,
  ftPhaseInvert = 13,
  ftPhaser = 14,
  ftPitchScale = 15,
  ftPitchShift = 16,
  ftSound3D = 17,
  ftTempo = 18,
  ftTrebleEnhancer = 19,
  ftTrueBass = 20,
  ftParametricEQ = 21,
};

// Transform lengths: N = 2^(code + 1).
enum TDCFFTSize : uint8_t {
  fts2 = 0,
  fts4,
  fts8,
  fts16,
  fts32,
  fts64,
  fts128,
  fts256,
  fts512,
  fts1024,
  fts2048,
  fts4096,
  fts8192,
};

constexpr int FFTLength(TDCFFTSize code) {
  return 2 << code;
}

}  // namespace tessaro::dsp

/*
 * Scales every sample by a per-channel volume in ten-thousandths, held in atomics that the setters
 * write and the streaming side reads. Process hands each chunk of the buffer, by sample kind, to
 * ProcessBlock, which finds a sample's channel from its position in the interleaved order and
 * applies either that channel's volume or channel 0's to all.
 */
#include "dsp/amplify.h"

#include <algorithm>

namespace tessaro::dsp {

TDCAmplify::TDCAmplify() {
  // Every channel starts at 10000, which leaves samples unchanged.
  for (auto& v : fVolume) v.store(10000, std::memory_order_relaxed);
}

HRESULT TDCAmplify::set_Seperate(BOOL32 seperate) {
  fSeperate.store(com::FromComBool(seperate), std::memory_order_relaxed);
  return com::S_OK;
}

HRESULT TDCAmplify::get_Volume(uint8_t channel, int32_t* volume) {
  if (!volume) return com::E_POINTER;
  *volume = channel < kMaxChannels ? fVolume[channel].load(std::memory_order_relaxed) : 0;
  return channel < kMaxChannels ? com::S_OK : com::S_FALSE;
}

HRESULT TDCAmplify::set_Volume(uint8_t channel, int32_t volume) {
  if (channel >= kMaxChannels) return com::S_FALSE;
  fVolume[channel].store(volume, std::memory_order_relaxed);
  return com::S_OK;
}

void TDCAmplify::Process(void* buffer, uint32_t size, const TDSStream& stream) {
  if (!WillProcess(buffer, stream)) return;
  ForEachChunkOf(buffer, size, stream, [&]<SampleKind K>(uint8_t* data, uint32_t bytes) {
    ProcessBlock<K>(data, bytes, stream.Channels);
  });
}

template <SampleKind K>
void TDCAmplify::ProcessBlock(uint8_t* data, uint32_t bytes, int channels) {
  constexpr int kBytes = SampleBytes(K);
  const bool seperate = fSeperate.load(std::memory_order_relaxed);
  int32_t volume[kMaxChannels];
  // The volumes are copied once per block, so the loop reads no atomics and each volume stays
  // fixed within the block.
  for (int c = 0; c < kMaxChannels; ++c) volume[c] = fVolume[c].load(std::memory_order_relaxed);
  const uint32_t samples = bytes / kBytes;
  for (uint32_t i = 0; i < samples; ++i) {
    // With 2 channels sample 5 is channel 1; with 12 channels, channels 10 and 11 use volume[9].
    const int channel = static_cast<int>(i % static_cast<uint32_t>(channels));
    const int32_t v = seperate ? volume[std::min(channel, kMaxChannels - 1)] : volume[0];
    uint8_t* p = data + size_t{i} * kBytes;
    if constexpr (K == SampleKind::kF32) {
      StoreFloat(p, LoadFloat(p) * (static_cast<float>(v) / 10000.0f));
    } else {
      // 64-bit product: a volume above x6.5 would overflow 32 bits even for 16-bit samples.
      StoreInt<K>(p, static_cast<int32_t>(ClipToKind(K, int64_t{LoadInt<K>(p)} * v / 10000)));
    }
  }
}

}  // namespace tessaro::dsp

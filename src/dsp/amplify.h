// TDCAmplify: a fixed volume per channel, in ten-thousandths (10000 = unchanged).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "dsp/dsp_interfaces.h"
#include "dsp/dsp_module.h"
#include "dsp/sample_format.h"

namespace tessaro::dsp {

class TDCAmplify final : public com::ComObject<IDCAmplify>, public TDCDSPModule {
 public:
  // Volumes are kept for this many channels; with separate volumes, further channels use the
  // last one's.
  static constexpr int kMaxChannels = 10;

  TDCAmplify();

  HRESULT get_Enabled(BOOL32* enabled) override { return StoreBool(enabled, Enabled()); }
  HRESULT set_Enabled(BOOL32 enabled) override { return StoreEnabled(enabled); }
  HRESULT get_Seperate(BOOL32* seperate) override {
    return StoreBool(seperate, fSeperate.load(std::memory_order_relaxed));
  }
  HRESULT set_Seperate(BOOL32 seperate) override;
  // A channel above 9 gives S_FALSE (and 0) and changes nothing.
  HRESULT get_Volume(uint8_t channel, int32_t* volume) override;
  HRESULT set_Volume(uint8_t channel, int32_t volume) override;

  void Process(void* buffer, uint32_t size, const TDSStream& stream) override;
  com::IUnknown* ControlInterface() override { return static_cast<IDCAmplify*>(this); }

 private:
  template <SampleKind K>
  void ProcessBlock(uint8_t* data, uint32_t bytes, int channels);

  std::atomic<bool> fSeperate{false};
  std::array<std::atomic<int32_t>, kMaxChannels> fVolume;
};

}  // namespace tessaro::dsp

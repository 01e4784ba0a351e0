// TDCParametricEQ: one peaking filter per channel (the Audio EQ Cookbook's biquad), with a
// centre frequency in Hz, a Q and a gain in dB.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "dsp/dsp_interfaces.h"
#include "dsp/dsp_module.h"
#include "dsp/sample_format.h"

namespace tessaro::dsp {

class TDCParametricEQ final : public com::ComObject<IDCParametricEQ>, public TDCDSPModule {
 public:
  // Settings are kept for this many channels; with separate settings, further channels use the
  // last one's. Every channel keeps its own filter history.
  static constexpr int kMaxChannels = 10;

  TDCParametricEQ();

  HRESULT get_Enabled(BOOL32* enabled) override { return StoreBool(enabled, Enabled()); }
  HRESULT set_Enabled(BOOL32 enabled) override { return StoreEnabled(enabled); }
  HRESULT get_Seperate(BOOL32* seperate) override {
    return StoreBool(seperate, fSeperate.load(std::memory_order_relaxed));
  }
  HRESULT set_Seperate(BOOL32 seperate) override;
  // A channel above 9 gives S_FALSE (and 0) and changes nothing.
  HRESULT get_Frequency(uint8_t channel, float* hz) override {
    return Get(fFrequency, channel, hz);
  }
  HRESULT set_Frequency(uint8_t channel, float hz) override { return Set(fFrequency, channel, hz); }
  HRESULT get_Gain(uint8_t channel, float* db) override { return Get(fGain, channel, db); }
  HRESULT set_Gain(uint8_t channel, float db) override { return Set(fGain, channel, db); }
  HRESULT get_Q(uint8_t channel, float* q) override { return Get(fQ, channel, q); }
  HRESULT set_Q(uint8_t channel, float q) override { return Set(fQ, channel, q); }

  void Process(void* buffer, uint32_t size, const TDSStream& stream) override;
  void Flush() override;
  com::IUnknown* ControlInterface() override { return static_cast<IDCParametricEQ*>(this); }

 private:
  using Setting = std::array<std::atomic<float>, kMaxChannels>;
  HRESULT Get(const Setting& s, uint8_t channel, float* out) const;
  HRESULT Set(Setting& s, uint8_t channel, float v);

  // Normalised by a0.
  struct Coefficients {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  };
  struct History {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  };
  void Design(int rate);
  template <SampleKind K>
  void ProcessBlock(uint8_t* data, uint32_t bytes, int channels);

  std::atomic<bool> fSeperate{false};
  Setting fFrequency;
  Setting fGain;
  Setting fQ;
  std::atomic<bool> fChanged{true};  // settings changed since the coefficients were designed

  int fRate = 0;
  int fChannels = 0;
  bool fDesignedSeperate = false;
  std::array<Coefficients, kMaxChannels> fCoefficients;
  std::vector<History> fHistory;
};

}  // namespace tessaro::dsp

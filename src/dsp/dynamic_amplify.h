// TDCDynamicAmplify: an automatic gain stage that makes quiet material louder.
//
// Units of the settings:
// - fAttackTime, fReleaseTime: milliseconds. Within the attack time the amplification covers
//   90 % of the way down to a lower target; within the release time 90 % of the way up.
// - fMaxAmplification: thousandths of linear gain, so 1000 is x1 (no boost), the default 10000
//   allows x10 (+20 dB) and the player's 22000 allows x22 (+27 dB).
//
// The level is the peak of all channels over windows of 10 ms. Each window's target lifts that
// peak to half of full scale (-6 dBFS), bounded by 1.0 and the ceiling. The amplification falls
// toward a lower target at the attack rate, then waits one attack time (fAmpWait) before it may
// rise again at the release rate, so short pauses between words do not pump it up. Windows
// quieter than -60 dBFS hold the amplification: silence and hiss are not raised. Whatever the
// smoothing says, a window's amplification never takes its peak past full scale, and it never
// drops below 1.0. Within a window the amplification moves linearly from sample to sample. All
// channels share one amplification so that the stereo image stays put.
#pragma once

#include <atomic>
#include <cstdint>

#include "dsp/dsp_interfaces.h"
#include "dsp/dsp_module.h"
#include "dsp/sample_format.h"

namespace tessaro::dsp {

class TDCDynamicAmplify final : public com::ComObject<IDCDynamicAmplify>, public TDCDSPModule {
 public:
  static constexpr double kWindowSeconds = 0.010;
  static constexpr double kTargetPeak = 0.5;
  static constexpr double kGateLevel = 0.001;

  // IDCDynamicAmplify: values are stored and returned as they are.
  HRESULT get_Enabled(BOOL32* enabled) override { return StoreBool(enabled, Enabled()); }
  HRESULT set_Enabled(BOOL32 enabled) override { return StoreEnabled(enabled); }
  HRESULT get_AttackTime(uint32_t* ms) override { return StoreOut(ms, Load(fAttackTime)); }
  HRESULT set_AttackTime(uint32_t ms) override { return Set(fAttackTime, ms); }
  HRESULT get_ReleaseTime(uint32_t* ms) override { return StoreOut(ms, Load(fReleaseTime)); }
  HRESULT set_ReleaseTime(uint32_t ms) override { return Set(fReleaseTime, ms); }
  HRESULT get_MaxAmplification(uint32_t* v) override {
    return StoreOut(v, Load(fMaxAmplification));
  }
  HRESULT set_MaxAmplification(uint32_t v) override { return Set(fMaxAmplification, v); }
  HRESULT get_CurrentAmplification(float* gain) override {
    return StoreOut(gain, fLastAmp.load(std::memory_order_relaxed));
  }

  void Process(void* buffer, uint32_t size, const TDSStream& stream) override;
  com::IUnknown* ControlInterface() override { return static_cast<IDCDynamicAmplify*>(this); }

 private:
  static uint32_t Load(const std::atomic<uint32_t>& v) { return v.load(std::memory_order_relaxed); }
  static HRESULT Set(std::atomic<uint32_t>& field, uint32_t v) {
    field.store(v, std::memory_order_relaxed);
    return com::S_OK;
  }
  // Per-window constants, from the settings and the rate of the buffer.
  struct Law {
    int window;      // frames
    double attack;   // share of the way down per window
    double release;  // share of the way up per window
    double ceiling;  // largest amplification
  };
  template <SampleKind K>
  void ProcessBlock(uint8_t* data, uint32_t bytes, int channels, const Law& law);
  double NextAmplification(double peak, int frames, const Law& law);

  std::atomic<float> fLastAmp{1.0f};
  int32_t fAmpWait = 0;     // frames to wait after a fall before rising again
  int32_t fAmpWaitPos = 0;  // frames waited so far
  std::atomic<uint32_t> fReleaseTime{3000};
  std::atomic<uint32_t> fAttackTime{1000};
  std::atomic<uint32_t> fMaxAmplification{10000};
};

}  // namespace tessaro::dsp

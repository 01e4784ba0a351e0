// TDCCompressor: feed-forward compressor with a short RMS level detector, a hard knee,
// attack/decay smoothing of the gain, make-up gain and a hard limit at full scale.
//
// The interleaved buffer is treated as one sequence of samples, so the level window and the
// smoothing advance once per sample of any channel and all channels share one gain.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/dsp_interfaces.h"
#include "dsp/dsp_module.h"
#include "dsp/sample_format.h"

namespace tessaro::dsp {

class TDCCompressor final : public com::ComObject<IDCCompressor>, public TDCDSPModule {
 public:
  TDCCompressor();

  // IDCCompressor: values are taken and given as they are, except those that would turn the
  // gain into infinity or NaN (and silence into full-scale DC): a ratio that is not above 0,
  // negative or NaN times, a NaN threshold and a NaN or infinite make-up gain answer
  // E_INVALIDARG and keep the old value.
  HRESULT get_Enabled(BOOL32* enabled) override { return StoreBool(enabled, Enabled()); }
  HRESULT set_Enabled(BOOL32 enabled) override { return StoreEnabled(enabled); }
  HRESULT get_AttackTime(float* seconds) override { return StoreOut(seconds, Load(fAttackTime)); }
  HRESULT set_AttackTime(float seconds) override;
  HRESULT get_DecayTime(float* seconds) override { return StoreOut(seconds, Load(fDecayTime)); }
  HRESULT set_DecayTime(float seconds) override;
  HRESULT get_ThresholdDB(float* db) override { return StoreOut(db, Load(fThresholdDB)); }
  HRESULT set_ThresholdDB(float db) override {
    return std::isnan(db) ? com::E_INVALIDARG : Set(fThresholdDB, db);
  }
  HRESULT get_Ratio(float* ratio) override { return StoreOut(ratio, Load(fRatio)); }
  HRESULT set_Ratio(float ratio) override {
    return ratio > 0.0f ? Set(fRatio, ratio) : com::E_INVALIDARG;  // NaN is not above 0 either
  }
  HRESULT get_GainDB(float* db) override { return StoreOut(db, Load(fGainDB)); }
  HRESULT set_GainDB(float db) override {
    return std::isfinite(db) ? Set(fGainDB, db) : com::E_INVALIDARG;
  }

  void Process(void* buffer, uint32_t size, const TDSStream& stream) override;
  com::IUnknown* ControlInterface() override { return static_cast<IDCCompressor*>(this); }

  // State of the streaming side, for inspection after Process.
  int CircleSize() const { return fCircleSize; }
  double CurrentGain() const { return fCurrentGain; }
  double AttackFactor() const { return fAttackFactor.load(std::memory_order_relaxed); }
  double DecayFactor() const { return fDecayFactor.load(std::memory_order_relaxed); }
  float InputLevel() const { return fInputLevel; }
  float GainReduction() const { return fGainReduction; }
  bool AboveThreshold() const { return fAboveThrs; }

 private:
  static float Load(const std::atomic<float>& v) { return v.load(std::memory_order_relaxed); }
  static HRESULT Set(std::atomic<float>& field, float v) {
    field.store(v, std::memory_order_relaxed);
    return com::S_OK;
  }
  double SmoothingFactor(float time) const;
  void UpdateFactors(int rate);
  template <SampleKind K>
  void ProcessBlock(uint8_t* data, uint32_t bytes);

  // Settings, written by the UI thread.
  std::atomic<float> fAttackTime{0.05f};  // seconds
  std::atomic<float> fDecayTime{0.5f};    // seconds
  std::atomic<float> fThresholdDB{-12.0f};
  std::atomic<float> fRatio{2.0f};
  std::atomic<float> fGainDB{0.0f};

  // Level window: squares of the last fCircleSize samples and their running sum. The level is
  // sqrt(2 * mean square), so that a sine of amplitude A reads as A once the window is full.
  int fCircleSize = 2;
  int fCirclePos = 0;
  double fRMSSum = 0.0;
  std::vector<double> fCircle;
  float fRMSWindow = 2.0f;  // milliseconds

  double fThreshold = 0.0;  // linear
  double fGain = 1.0;       // linear make-up gain
  std::atomic<double> fSamplePeriod{0.0};
  float fAchiement = 0.9f;  // share of a gain step reached within the attack or decay time
  std::atomic<double> fAttackFactor{0.0};
  std::atomic<double> fDecayFactor{0.0};

  double fCurrentGain = 1.0;
  bool fAboveThrs = false;
  float fInputLevel = 0.0f;     // level of the last sample
  float fGainReduction = 1.0f;  // last total gain: compression x make-up
};

}  // namespace tessaro::dsp

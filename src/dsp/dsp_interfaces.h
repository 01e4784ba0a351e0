// Control interfaces of the DSP modules, in slot order. Booleans are 32-bit (-1 for true).
#pragma once

#include <cstdint>

#include "dsp/dsp_types.h"
#include "platform/com/unknown.h"

namespace tessaro::dsp {

using com::BOOL32;
using com::HRESULT;
using com::literals::operator""_guid;

// Each interface declares its methods in slot order, so inserting, removing or reordering one
// shifts the slots of every caller built against it. kIID is the identifier that QueryInterface
// matches to hand out the interface.
struct IDCEqualizer : com::IUnknown {
  static constexpr com::IID kIID = "{14D4A709-77ED-459B-B1E9-E4E4C84261BD}"_guid;
  virtual HRESULT get_Enabled(BOOL32* enabled) = 0;
  virtual HRESULT set_Enabled(BOOL32 enabled) = 0;
  virtual HRESULT get_Seperate(BOOL32* seperate) = 0;
  virtual HRESULT set_Seperate(BOOL32 seperate) = 0;
  // The size is a TDCFFTSize code, not a length: FFTLength turns fts1024 (code 9) into 2 << 9 =
  // 1024 points.
  virtual HRESULT get_FFTSize(TDCFFTSize* size) = 0;
  virtual HRESULT set_FFTSize(TDCFFTSize size) = 0;
  // Gain of one bin in steps of 1/5 dB: linear gain 10^(value/100).
  virtual HRESULT get_Band(uint8_t channel, uint16_t bin, int8_t* value) = 0;
  // Same units as get_Band: a value of 100 is +20 dB, a gain of 10, and the int8_t range spans
  // -25.6 dB to +25.4 dB.
  virtual HRESULT set_Band(uint8_t channel, uint16_t bin, int8_t value) = 0;

 protected:
  // The protected, non-virtual destructor keeps callers from deleting an object through this
  // interface, so lifetime goes through IUnknown's reference counting.
  ~IDCEqualizer() = default;
};

struct IDCCompressor : com::IUnknown {
  static constexpr com::IID kIID = "{E93CF724-B897-4A50-825B-AC8FFDCA937B}"_guid;
  virtual HRESULT get_Enabled(BOOL32* enabled) = 0;
  virtual HRESULT set_Enabled(BOOL32 enabled) = 0;
  // Unlike IDCDynamicAmplify, these times are floats in seconds and the levels are in dB, so no
  // fixed-point scaling applies.
  virtual HRESULT get_AttackTime(float* seconds) = 0;
  virtual HRESULT set_AttackTime(float seconds) = 0;
  virtual HRESULT get_DecayTime(float* seconds) = 0;
  virtual HRESULT set_DecayTime(float seconds) = 0;
  virtual HRESULT get_ThresholdDB(float* db) = 0;
  virtual HRESULT set_ThresholdDB(float db) = 0;
  virtual HRESULT get_Ratio(float* ratio) = 0;
  virtual HRESULT set_Ratio(float ratio) = 0;
  virtual HRESULT get_GainDB(float* db) = 0;
  virtual HRESULT set_GainDB(float db) = 0;

 protected:
  ~IDCCompressor() = default;
};

// Attack and release in milliseconds, maximum amplification in thousandths of linear gain.
struct IDCDynamicAmplify : com::IUnknown {
  static constexpr com::IID kIID = "{0B60A7EC-A76F-4526-AE29-FF1FD8EA7DC3}"_guid;
  virtual HRESULT get_Enabled(BOOL32* enabled) = 0;
  virtual HRESULT set_Enabled(BOOL32 enabled) = 0;
  // A time of 0 ms makes the amplification reach its target within a single window.
  virtual HRESULT get_AttackTime(uint32_t* ms) = 0;
  virtual HRESULT set_AttackTime(uint32_t ms) = 0;
  virtual HRESULT get_ReleaseTime(uint32_t* ms) = 0;
  virtual HRESULT set_ReleaseTime(uint32_t ms) = 0;
  // Values below 1000 act as x1, because the module never takes the gain below unity.
  virtual HRESULT get_MaxAmplification(uint32_t* thousandths) = 0;
  virtual HRESULT set_MaxAmplification(uint32_t thousandths) = 0;
  // Read only: this is the linear gain reached at the end of the last processed window.
  virtual HRESULT get_CurrentAmplification(float* gain) = 0;

 protected:
  ~IDCDynamicAmplify() = default;
};

// Volume per channel in ten-thousandths (10000 = unchanged).
struct IDCAmplify : com::IUnknown {
  static constexpr com::IID kIID = "{3FB0116F-52EE-4286-BF3A-65C0055EAA45}"_guid;
  virtual HRESULT get_Enabled(BOOL32* enabled) = 0;
  virtual HRESULT set_Enabled(BOOL32 enabled) = 0;
  virtual HRESULT get_Seperate(BOOL32* seperate) = 0;
  virtual HRESULT set_Seperate(BOOL32 seperate) = 0;
  // A volume of 5000 halves a channel's level and 20000 doubles it.
  virtual HRESULT get_Volume(uint8_t channel, int32_t* volume) = 0;
  virtual HRESULT set_Volume(uint8_t channel, int32_t volume) = 0;

 protected:
  ~IDCAmplify() = default;
};

// One peaking filter per channel: centre frequency in Hz, gain in dB, Q.
struct IDCParametricEQ : com::IUnknown {
  static constexpr com::IID kIID = "{A51C1B92-5C17-40FB-A1E2-685F329D97CF}"_guid;
  virtual HRESULT get_Enabled(BOOL32* enabled) = 0;
  virtual HRESULT set_Enabled(BOOL32 enabled) = 0;
  virtual HRESULT get_Seperate(BOOL32* seperate) = 0;
  virtual HRESULT set_Seperate(BOOL32 seperate) = 0;
  // Frequency, gain and Q are set per channel index; a gain of 0 dB leaves the peaking filter
  // flat.
  virtual HRESULT get_Frequency(uint8_t channel, float* hz) = 0;
  virtual HRESULT set_Frequency(uint8_t channel, float hz) = 0;
  virtual HRESULT get_Gain(uint8_t channel, float* db) = 0;
  virtual HRESULT set_Gain(uint8_t channel, float db) = 0;
  virtual HRESULT get_Q(uint8_t channel, float* q) = 0;
  virtual HRESULT set_Q(uint8_t channel, float q) = 0;

 protected:
  ~IDCParametricEQ() = default;
};

}  // namespace tessaro::dsp

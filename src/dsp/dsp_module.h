// Base of every module of the DSP chain: the switches every module shares and the chunking of
// buffers. Modules process interleaved PCM in place and never change a buffer's length.
#pragma once

#include <atomic>
#include <cstdint>

#include "dsp/dsp_types.h"
#include "dsp/sample_format.h"
#include "platform/com/unknown.h"

namespace tessaro::dsp {

class TDCDSPModule {
 public:
  TDCDSPModule() = default;
  TDCDSPModule(const TDCDSPModule&) = delete;
  TDCDSPModule& operator=(const TDCDSPModule&) = delete;
  virtual ~TDCDSPModule() = default;

  // The module's control interface (IDCEqualizer, ...); the chain entry holds its reference here.
  virtual com::IUnknown* ControlInterface() = 0;

  // Processes one buffer of `size` bytes in place; nothing while disabled.
  virtual void Process(void* buffer, uint32_t size, const TDSStream& stream) = 0;
  // Forgets the history carried from one buffer to the next, where a module keeps one.
  virtual void Flush() {}

  bool Enabled() const { return fEnabled.load(std::memory_order_relaxed); }
  // The chain's way of switching a module; the equalizer also clears its history when turned on.
  virtual void SetEnabled(bool enabled) { fEnabled.store(enabled, std::memory_order_relaxed); }

  // Kept for the host. Asking for message processing between chunks has no effect: modules run
  // on streaming threads here, never on the UI thread that would own the message queue.
  bool ProcessMessages() const { return fProcessMessages.load(std::memory_order_relaxed); }
  void SetProcessMessages(bool v) { fProcessMessages.store(v, std::memory_order_relaxed); }

  // Chunk length in frames; 0 processes a buffer in one piece.
  uint32_t SampleSize() const { return fSampleSize.load(std::memory_order_relaxed); }
  void SetSampleSize(uint32_t frames) { fSampleSize.store(frames, std::memory_order_relaxed); }

 protected:
  // The interfaces' set_Enabled: stores the switch and nothing more.
  com::HRESULT StoreEnabled(com::BOOL32 enabled) {
    fEnabled.store(com::FromComBool(enabled), std::memory_order_relaxed);
    return com::S_OK;
  }

  // True when the module is on and the format is one the modules process.
  bool WillProcess(const void* buffer, const TDSStream& stream) const {
    return Enabled() && buffer && stream.Channels > 0 &&
           SampleKindOf(stream.Bits, stream.Float) != SampleKind::kNone;
  }

  // Runs block.operator()<K>(data, bytes) on each chunk, with the sample kind K as a
  // compile-time constant.
  template <class F>
  void ForEachChunkOf(void* buffer, uint32_t size, const TDSStream& stream, F&& block) const {
    const SampleKind kind = SampleKindOf(stream.Bits, stream.Float);
    const uint32_t frame_bytes = static_cast<uint32_t>(SampleBytes(kind) * stream.Channels);
    DispatchSampleKind(kind, [&]<SampleKind K>() {
      ForEachChunk(
          static_cast<uint8_t*>(buffer), size, frame_bytes,
          [&](uint8_t* data, uint32_t bytes) { block.template operator()<K>(data, bytes); });
    });
  }

  // Runs block(data, bytes) on consecutive chunks of at most fSampleSize frames (the last one
  // shorter), or once on the whole buffer when fSampleSize is 0.
  template <class F>
  void ForEachChunk(uint8_t* data, uint32_t bytes, uint32_t frame_bytes, F&& block) const {
    const uint64_t chunk = uint64_t{SampleSize()} * frame_bytes;
    if (chunk == 0 || chunk >= bytes) {
      block(data, bytes);
      return;
    }
    for (uint64_t pos = 0; pos < bytes; pos += chunk) {
      const uint64_t n = bytes - pos < chunk ? bytes - pos : chunk;
      block(data + pos, static_cast<uint32_t>(n));
    }
  }

  // Settings are written by the UI thread without a lock and read once per buffer or chunk by
  // the streaming thread; atomics keep those single-field hand-overs well defined.
  std::atomic<bool> fEnabled{false};
  std::atomic<bool> fProcessMessages{false};
  std::atomic<uint32_t> fSampleSize{8192};
};

// Out-parameters of the control interfaces; a null pointer gives E_POINTER.
inline com::HRESULT StoreBool(com::BOOL32* out, bool v) {
  if (!out) return com::E_POINTER;
  *out = com::ToComBool(v);
  return com::S_OK;
}
template <class T>
inline com::HRESULT StoreOut(T* out, T v) {
  if (!out) return com::E_POINTER;
  *out = v;
  return com::S_OK;
}

}  // namespace tessaro::dsp

// Transform filter: one input pin ("In") and one output pin ("Out"); each input sample is
// transformed into a new output sample and delivered downstream on the same streaming thread.
//
// Locks: the filter lock for control (state, connection, flushes), the receive lock held by
// the streaming thread through Receive and EndOfStream. Stop takes the receive lock after the
// pins are inactive, so it waits for a Receive in progress (which returns promptly because
// filters downstream were stopped first).
#pragma once

#include <memory>
#include <mutex>

#include "platform/dshow/base_filter.h"
#include "platform/dshow/pos_passthru.h"

namespace tessaro::dshow {

class CTransformFilter;

class CTransformInputPin : public CBaseInputPin {
 public:
  CTransformInputPin(CTransformFilter* filter, std::string name);

  HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override;
  HRESULT SetMediaType(const AM_MEDIA_TYPE& type) override;
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT CompleteConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 protected:
  CTransformFilter* transform_;
};

class CTransformOutputPin : public CBaseOutputPin {
 public:
  CTransformOutputPin(CTransformFilter* filter, std::string name);

  HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) override;
  HRESULT SetMediaType(const AM_MEDIA_TYPE& type) override;
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT CompleteConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT Active() override;
  HRESULT Inactive() override;

  // On the streaming thread, when a mid-stream type change needs larger samples: a new
  // allocator of `bytes` per buffer replaces the current one (whose samples still out return to
  // it), committed when the pin is active.
  HRESULT GrowBuffers(int32_t bytes);

 protected:
  HRESULT QueryExtraInterface(REFIID iid, void** ppv) override;
  CTransformFilter* transform_;

 private:
  std::unique_ptr<CPosPassThru> seeking_;
  std::mutex allocatorMutex_;  // GrowBuffers against Active/Inactive on the control thread
  bool active_ = false;
};

class CTransformFilter : public CBaseFilter {
 public:
  CTransformFilter(std::string name, const CLSID& clsid, std::string inputName = "In",
                   std::string outputName = "Out");
  ~CTransformFilter() override;

  HRESULT Stop() override;
  HRESULT Pause() override;
  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int index) override;  // 0 input, 1 output

  // --- What a transform author overrides ---
  virtual HRESULT CheckInputType(const AM_MEDIA_TYPE& type) = 0;
  // Default: the output type must equal the input type.
  virtual HRESULT CheckTransform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out);
  // Output types offered; default: the input type at position 0.
  virtual HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type);
  // Default: as many buffers as the input allocator has, at least as large.
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request);
  // Fills `out` from `in` (both hold the same times and flags already). S_FALSE skips the
  // sample: nothing is delivered.
  virtual HRESULT Transform(IMediaSample* in, IMediaSample* out) = 0;
  virtual HRESULT SetMediaType(PIN_DIRECTION, const AM_MEDIA_TYPE&) { return S_OK; }
  virtual HRESULT CheckConnect(PIN_DIRECTION, IPin*) { return S_OK; }
  virtual HRESULT CompleteConnect(PIN_DIRECTION, IPin*) { return S_OK; }
  virtual HRESULT BreakConnect(PIN_DIRECTION) { return S_OK; }
  // Called when streaming starts (Stop to Pause) and after it has stopped.
  virtual HRESULT StartStreaming() { return S_OK; }
  virtual HRESULT StopStreaming() { return S_OK; }
  // Streaming hooks; the defaults pass each call downstream. Receive runs under the receive
  // lock on the streaming thread.
  virtual HRESULT Receive(IMediaSample* sample);
  virtual HRESULT EndOfStream();
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

  CTransformInputPin* InputPin() { return input_.get(); }
  CTransformOutputPin* OutputPin() { return output_.get(); }

 protected:
  friend class CTransformInputPin;
  // A delivery buffer carrying the input sample's times, media times and flags.
  HRESULT InitializeOutputSample(IMediaSample* in, ComPtr<IMediaSample>* out);

  std::mutex receiveLock_;
  std::unique_ptr<CTransformInputPin> input_;
  std::unique_ptr<CTransformOutputPin> output_;
};

}  // namespace tessaro::dshow

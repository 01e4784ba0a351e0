// Seeking pass-through: IMediaSeeking of a filter between the source and a renderer, answered
// by the output pin connected to one of its input pins (and so on up to the source).
#pragma once

#include "platform/dshow/interfaces.h"

namespace tessaro::dshow {

class CPosPassThru final : public IMediaSeeking {
 public:
  // `owner` supplies the identity and reference count (a pin or filter); `input` is the pin
  // whose upstream peer is asked.
  CPosPassThru(IUnknown* owner, IPin* input) : owner_(owner), input_(input) {}

  HRESULT QueryInterface(REFIID iid, void** ppv) override;
  ULONG AddRef() override { return owner_->AddRef(); }
  ULONG Release() override { return owner_->Release(); }

  HRESULT GetCapabilities(uint32_t* caps) override;
  HRESULT CheckCapabilities(uint32_t* caps) override;
  HRESULT IsFormatSupported(const GUID& format) override;
  HRESULT QueryPreferredFormat(GUID* format) override;
  HRESULT GetTimeFormat(GUID* format) override;
  HRESULT IsUsingTimeFormat(const GUID& format) override;
  HRESULT SetTimeFormat(const GUID& format) override;
  HRESULT GetDuration(int64_t* duration) override;
  HRESULT GetStopPosition(int64_t* stop) override;
  HRESULT GetCurrentPosition(int64_t* current) override;
  HRESULT ConvertTimeFormat(int64_t* target, const GUID* targetFormat, int64_t source,
                            const GUID* sourceFormat) override;
  HRESULT SetPositions(int64_t* current, uint32_t currentFlags, int64_t* stop,
                       uint32_t stopFlags) override;
  HRESULT GetPositions(int64_t* current, int64_t* stop) override;
  HRESULT GetAvailable(int64_t* earliest, int64_t* latest) override;
  HRESULT SetRate(double rate) override;
  HRESULT GetRate(double* rate) override;
  HRESULT GetPreroll(int64_t* preroll) override;

 private:
  HRESULT Upstream(ComPtr<IMediaSeeking>* seeking);

  IUnknown* owner_;
  IPin* input_;
};

}  // namespace tessaro::dshow

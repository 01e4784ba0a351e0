/*
 * Implements IMediaSeeking by passing every call to the IMediaSeeking of the output pin connected
 * to the input pin. That peer is looked up again on each call, so a reconnection takes effect at
 * once. Reference counting and all other interfaces go through the owner, so this object has no
 * lifetime or identity of its own.
 */
#include "platform/dshow/pos_passthru.h"

namespace tessaro::dshow {

HRESULT CPosPassThru::QueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (iid == IMediaSeeking::kIID) {
    *ppv = static_cast<IMediaSeeking*>(this);
    AddRef();
    return S_OK;
  }
  // Every interface other than IMediaSeeking comes from the owner, which keeps one COM identity
  // for the filter.
  return owner_->QueryInterface(iid, ppv);
}

// Maps failures to fixed codes: VFW_E_NOT_CONNECTED when the pin has no peer, and E_NOTIMPL when
// the peer lacks IMediaSeeking. The peer's own error codes are discarded. On success, *seeking
// holds a reference to the peer.
HRESULT CPosPassThru::Upstream(ComPtr<IMediaSeeking>* seeking) {
  ComPtr<IPin> peer;
  HRESULT hr = input_->ConnectedTo(peer.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return VFW_E_NOT_CONNECTED;
  hr = peer.As(*seeking);
  return FAILED(hr) ? E_NOTIMPL : S_OK;
}

// Every call goes to the upstream peer unchanged.
#define TESSARO_FORWARD(call)                            \
  ComPtr<IMediaSeeking> up;                              \
  if (HRESULT hr = Upstream(&up); FAILED(hr)) return hr; \
  return up->call

// Each method returns either Upstream's error or the upstream result unchanged; the temporary
// reference to the peer is released when the method returns.
HRESULT CPosPassThru::GetCapabilities(uint32_t* caps) {
  TESSARO_FORWARD(GetCapabilities(caps));
}
HRESULT CPosPassThru::CheckCapabilities(uint32_t* caps) {
  TESSARO_FORWARD(CheckCapabilities(caps));
}
HRESULT CPosPassThru::IsFormatSupported(const GUID& f) {
  TESSARO_FORWARD(IsFormatSupported(f));
}
HRESULT CPosPassThru::QueryPreferredFormat(GUID* f) {
  TESSARO_FORWARD(QueryPreferredFormat(f));
}
HRESULT CPosPassThru::GetTimeFormat(GUID* f) {
  TESSARO_FORWARD(GetTimeFormat(f));
}
HRESULT CPosPassThru::IsUsingTimeFormat(const GUID& f) {
  TESSARO_FORWARD(IsUsingTimeFormat(f));
}
HRESULT CPosPassThru::SetTimeFormat(const GUID& f) {
  TESSARO_FORWARD(SetTimeFormat(f));
}
HRESULT CPosPassThru::GetDuration(int64_t* d) {
  TESSARO_FORWARD(GetDuration(d));
}
HRESULT CPosPassThru::GetStopPosition(int64_t* s) {
  TESSARO_FORWARD(GetStopPosition(s));
}
HRESULT CPosPassThru::GetCurrentPosition(int64_t* c) {
  TESSARO_FORWARD(GetCurrentPosition(c));
}
HRESULT CPosPassThru::ConvertTimeFormat(int64_t* target, const GUID* targetFormat, int64_t source,
                                        const GUID* sourceFormat) {
  TESSARO_FORWARD(ConvertTimeFormat(target, targetFormat, source, sourceFormat));
}
HRESULT CPosPassThru::SetPositions(int64_t* current, uint32_t currentFlags, int64_t* stop,
                                   uint32_t stopFlags) {
  TESSARO_FORWARD(SetPositions(current, currentFlags, stop, stopFlags));
}
HRESULT CPosPassThru::GetPositions(int64_t* c, int64_t* s) {
  TESSARO_FORWARD(GetPositions(c, s));
}
HRESULT CPosPassThru::GetAvailable(int64_t* e, int64_t* l) {
  TESSARO_FORWARD(GetAvailable(e, l));
}
HRESULT CPosPassThru::SetRate(double r) {
  TESSARO_FORWARD(SetRate(r));
}
HRESULT CPosPassThru::GetRate(double* r) {
  TESSARO_FORWARD(GetRate(r));
}
HRESULT CPosPassThru::GetPreroll(int64_t* p) {
  TESSARO_FORWARD(GetPreroll(p));
}

#undef TESSARO_FORWARD

}  // namespace tessaro::dshow

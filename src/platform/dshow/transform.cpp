/*
 * Builds a one-in, one-out transform filter. Both pins forward connection calls to the filter's
 * hooks, and the output pin negotiates only once the input is connected, offering and checking
 * types derived from it. On the streaming thread, an input sample passes the pin's base checks
 * under receiveLock_. It then goes to the filter's Receive, which takes a delivery buffer stamped
 * with the input's times and flags, lets Transform fill it and delivers it through the output pin.
 * Pause calls StartStreaming on leaving Stopped, and Stop calls StopStreaming after taking
 * receiveLock_. GrowBuffers swaps the output allocator mid-stream under allocatorMutex_.
 */
#include "platform/dshow/transform.h"

#include <algorithm>

#include "platform/dshow/allocator.h"

namespace tessaro::dshow {

// ---------------------------------------------------------------- input pin

CTransformInputPin::CTransformInputPin(CTransformFilter* filter, std::string name)
    : CBaseInputPin(filter, std::move(name), "In"), transform_(filter) {}

HRESULT CTransformInputPin::CheckMediaType(const AM_MEDIA_TYPE& type) {
  return transform_->CheckInputType(type);
}

HRESULT CTransformInputPin::SetMediaType(const AM_MEDIA_TYPE& type) {
  HRESULT hr = CBaseInputPin::SetMediaType(type);
  if (FAILED(hr)) return hr;
  return transform_->SetMediaType(PINDIR_INPUT, type);
}

HRESULT CTransformInputPin::CheckConnect(IPin* pin) {
  HRESULT hr = CBaseInputPin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  return transform_->CheckConnect(PINDIR_INPUT, pin);
}

HRESULT CTransformInputPin::CompleteConnect(IPin* pin) {
  HRESULT hr = CBaseInputPin::CompleteConnect(pin);
  if (FAILED(hr)) return hr;
  return transform_->CompleteConnect(PINDIR_INPUT, pin);
}

HRESULT CTransformInputPin::BreakConnect() {
  // The filter hook runs before the base breaks the connection, and its result is ignored.
  transform_->BreakConnect(PINDIR_INPUT);
  return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::Receive(IMediaSample* sample) {
  std::lock_guard lock(transform_->receiveLock_);
  HRESULT hr = CBaseInputPin::Receive(sample);
  // Any result other than S_OK from the base checks is returned upstream unchanged, and the sample
  // is never transformed.
  if (hr != S_OK) return hr;
  return transform_->Receive(sample);
}

HRESULT CTransformInputPin::EndOfStream() {
  std::lock_guard lock(transform_->receiveLock_);
  // End of stream is forwarded only while CheckStreaming reports S_OK.
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return transform_->EndOfStream();
}

HRESULT CTransformInputPin::BeginFlush() {
  std::lock_guard lock(lock_);
  HRESULT hr = CBaseInputPin::BeginFlush();
  // If the base flush fails, the flush is not passed downstream.
  if (FAILED(hr)) return hr;
  return transform_->BeginFlush();
}

HRESULT CTransformInputPin::EndFlush() {
  std::lock_guard lock(lock_);
  // The flush ends downstream before this pin ends its own. The base result is ignored and the
  // filter's result is returned.
  HRESULT hr = transform_->EndFlush();
  CBaseInputPin::EndFlush();
  return hr;
}

HRESULT CTransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  // The base records the segment and its result is ignored; only the filter's forwarding result is
  // returned.
  CBaseInputPin::NewSegment(start, stop, rate);
  return transform_->NewSegment(start, stop, rate);
}

// ---------------------------------------------------------------- output pin

CTransformOutputPin::CTransformOutputPin(CTransformFilter* filter, std::string name)
    : CBaseOutputPin(filter, std::move(name), "Out"), transform_(filter) {}

HRESULT CTransformOutputPin::QueryExtraInterface(REFIID iid, void** ppv) {
  if (iid == IMediaSeeking::kIID) {
    // The pass-through is made on the first query and reused after that. It is owned by the pin,
    // so the reference is counted on the pin.
    if (!seeking_)
      seeking_ = std::make_unique<CPosPassThru>(static_cast<IPin*>(this), transform_->InputPin());
    *ppv = static_cast<IMediaSeeking*>(seeking_.get());
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

HRESULT CTransformOutputPin::CheckMediaType(const AM_MEDIA_TYPE& type) {
  CTransformInputPin* in = transform_->InputPin();
  // Output types derive from the input type, so without an input connection nothing can be
  // checked.
  if (!in->IsConnected()) return E_UNEXPECTED;
  return transform_->CheckTransform(in->CurrentMediaType(), type);
}

HRESULT CTransformOutputPin::GetMediaType(int position, AM_MEDIA_TYPE* type) {
  if (!transform_->InputPin()->IsConnected()) return E_UNEXPECTED;
  return transform_->GetMediaType(position, type);
}

HRESULT CTransformOutputPin::SetMediaType(const AM_MEDIA_TYPE& type) {
  HRESULT hr = CBaseOutputPin::SetMediaType(type);
  if (FAILED(hr)) return hr;
  return transform_->SetMediaType(PINDIR_OUTPUT, type);
}

HRESULT CTransformOutputPin::CheckConnect(IPin* pin) {
  // The output type derives from the input type.
  if (!transform_->InputPin()->IsConnected()) return E_UNEXPECTED;
  HRESULT hr = CBaseOutputPin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  return transform_->CheckConnect(PINDIR_OUTPUT, pin);
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* pin) {
  HRESULT hr = CBaseOutputPin::CompleteConnect(pin);
  if (FAILED(hr)) return hr;
  return transform_->CompleteConnect(PINDIR_OUTPUT, pin);
}

HRESULT CTransformOutputPin::BreakConnect() {
  transform_->BreakConnect(PINDIR_OUTPUT);
  return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* allocator,
                                              ALLOCATOR_PROPERTIES* request) {
  return transform_->DecideBufferSize(allocator, request);
}

HRESULT CTransformOutputPin::Active() {
  std::lock_guard lock(allocatorMutex_);
  active_ = true;
  return CBaseOutputPin::Active();
}

HRESULT CTransformOutputPin::Inactive() {
  std::lock_guard lock(allocatorMutex_);
  active_ = false;
  return CBaseOutputPin::Inactive();
}

HRESULT CTransformOutputPin::GrowBuffers(int32_t bytes) {
  std::lock_guard lock(allocatorMutex_);
  // Without a connected input pin or an existing allocator there is nothing to replace.
  if (!input_ || !allocator_) return VFW_E_NOT_CONNECTED;
  ALLOCATOR_PROPERTIES props;
  allocator_->GetProperties(&props);
  // Example: with 4096-byte buffers, a request for 2048 is met as is, while 8192 builds a new
  // allocator with every other property copied.
  if (props.cbBuffer >= bytes) return S_OK;
  props.cbBuffer = bytes;
  ComPtr<IMemAllocator> fresh = com::MakeCom<CMemAllocator>();
  ALLOCATOR_PROPERTIES actual;
  HRESULT hr = fresh->SetProperties(props, &actual);
  // An allocator that grants fewer bytes than asked counts as a failure.
  if (SUCCEEDED(hr) && actual.cbBuffer < bytes) hr = E_FAIL;
  // The new allocator is committed only while active; an inactive pin leaves committing to the
  // next Active.
  if (SUCCEEDED(hr) && active_) hr = fresh->Commit();
  if (SUCCEEDED(hr)) hr = input_->NotifyAllocator(fresh.Get(), kComFalse);
  // On any failure the old allocator stays in place and committed.
  if (FAILED(hr)) return hr;
  // It is decommitted only after downstream has accepted the new one.
  allocator_->Decommit();
  allocator_ = std::move(fresh);
  return S_OK;
}

// ---------------------------------------------------------------- filter

CTransformFilter::CTransformFilter(std::string name, const CLSID& clsid, std::string inputName,
                                   std::string outputName)
    : CBaseFilter(std::move(name), clsid),
      input_(std::make_unique<CTransformInputPin>(this, std::move(inputName))),
      output_(std::make_unique<CTransformOutputPin>(this, std::move(outputName))) {}

CTransformFilter::~CTransformFilter() = default;

CBasePin* CTransformFilter::GetPin(int index) {
  if (index == 0) return input_.get();
  if (index == 1) return output_.get();
  return nullptr;
}

HRESULT CTransformFilter::Stop() {
  std::lock_guard filter(filterLock_);
  // Read before the base Stop changes state_, so StopStreaming runs only if streaming had started.
  bool wasActive = state_ != State_Stopped;
  HRESULT hr = CBaseFilter::Stop();
  if (wasActive) {
    std::lock_guard receive(receiveLock_);  // wait for a Receive in progress
    StopStreaming();
  }
  return hr;
}

HRESULT CTransformFilter::Pause() {
  std::lock_guard filter(filterLock_);
  if (state_ == State_Stopped) {
    HRESULT hr = StartStreaming();
    // If StartStreaming fails, the base Pause is skipped and the filter stays stopped.
    if (FAILED(hr)) return hr;
  }
  return CBaseFilter::Pause();
}

HRESULT CTransformFilter::CheckTransform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) {
  return in == out ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTransformFilter::GetMediaType(int position, AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  // Only position 0 is offered.
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  *type = input_->CurrentMediaType();
  return S_OK;
}

HRESULT CTransformFilter::DecideBufferSize(IMemAllocator* allocator,
                                           ALLOCATOR_PROPERTIES* request) {
  ALLOCATOR_PROPERTIES in;
  if (auto upstream = input_->Allocator()) upstream->GetProperties(&in);
  ALLOCATOR_PROPERTIES want = *request;
  // Each size is the largest of the request, the upstream allocator and 1, and the byte size also
  // counts the input type's sample size. For example, a request of 0×0 with an upstream of 4×65536
  // becomes 4×65536.
  want.cBuffers = std::max({want.cBuffers, in.cBuffers, 1});
  want.cbBuffer = std::max({want.cbBuffer, in.cbBuffer,
                            static_cast<int32_t>(input_->CurrentMediaType().lSampleSize), 1});
  ALLOCATOR_PROPERTIES actual;
  HRESULT hr = allocator->SetProperties(want, &actual);
  if (FAILED(hr)) return hr;
  // Fewer buffers than asked are accepted, but smaller buffers are not.
  return actual.cbBuffer < want.cbBuffer ? E_FAIL : S_OK;
}

HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* in, ComPtr<IMediaSample>* out) {
  HRESULT hr = output_->GetDeliveryBuffer(out->ReleaseAndGetAddressOf(), nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  IMediaSample* o = out->Get();
  REFERENCE_TIME start = 0, stop = 0;
  hr = in->GetTime(&start, &stop);
  // S_OK copies both times, VFW_S_NO_STOP_TIME copies the start only, and any other result leaves
  // the output untimed.
  if (hr == S_OK)
    o->SetTime(&start, &stop);
  else if (hr == VFW_S_NO_STOP_TIME)
    o->SetTime(&start, nullptr);
  int64_t mstart = 0, mstop = 0;
  if (SUCCEEDED(in->GetMediaTime(&mstart, &mstop))) o->SetMediaTime(&mstart, &mstop);
  // Each flag is S_OK or S_FALSE on the input and is converted to the COM boolean the setter
  // takes.
  o->SetSyncPoint(ToComBool(in->IsSyncPoint() == S_OK));
  o->SetPreroll(ToComBool(in->IsPreroll() == S_OK));
  o->SetDiscontinuity(ToComBool(in->IsDiscontinuity() == S_OK));
  return S_OK;
}

HRESULT CTransformFilter::Receive(IMediaSample* sample) {
  // Nothing downstream to feed: ask upstream to stop sending until the next flush or stop.
  if (!output_->IsConnected()) return S_FALSE;
  ComPtr<IMediaSample> out;
  HRESULT hr = InitializeOutputSample(sample, &out);
  if (FAILED(hr)) return hr;
  hr = Transform(sample, out.Get());
  if (FAILED(hr)) return hr;
  // A skipped sample still reports S_OK, so upstream keeps sending. The unused buffer is released
  // with `out`.
  if (hr == S_FALSE) return S_OK;
  return output_->Deliver(out.Get());
}

HRESULT CTransformFilter::EndOfStream() {
  // With the output unconnected, each streaming call is dropped and reported as S_OK.
  return output_->IsConnected() ? output_->DeliverEndOfStream() : S_OK;
}
HRESULT CTransformFilter::BeginFlush() {
  return output_->IsConnected() ? output_->DeliverBeginFlush() : S_OK;
}
HRESULT CTransformFilter::EndFlush() {
  return output_->IsConnected() ? output_->DeliverEndFlush() : S_OK;
}
HRESULT CTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  return output_->IsConnected() ? output_->DeliverNewSegment(start, stop, rate) : S_OK;
}

}  // namespace tessaro::dshow

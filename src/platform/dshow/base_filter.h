// Base classes for filters and pins: state changes, connection with media-type negotiation,
// allocator negotiation, delivery and the rendered input pin.
//
// Locks: each filter has one recursive filter lock, shared by its pins, for state changes and
// connections (control threads only). Streaming threads never take it; they use the
// streaming locks of the derived classes (a transform's receive lock, a renderer's lock).
// A control thread may take a streaming lock while holding the filter lock, never the reverse.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "platform/dshow/allocator.h"
#include "platform/dshow/interfaces.h"

namespace tessaro::dshow {

class CBasePin;

class CBaseFilter : public com::ComObject<IBaseFilter> {
 public:
  CBaseFilter(std::string name, const CLSID& clsid) : name_(std::move(name)), clsid_(clsid) {}

  HRESULT GetClassID(CLSID* clsid) override;
  // Stop makes every connected pin Inactive; Pause from Stopped makes them Active; Run from
  // Stopped pauses first. Derived filters extend these and call the base.
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(uint32_t msTimeout, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;
  HRESULT EnumPins(std::vector<ComPtr<IPin>>* pins) override;
  HRESULT FindPin(const std::string& id, IPin** pin) override;
  HRESULT QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT JoinFilterGraph(IFilterGraph* graph, const std::string& name) override;

  // Pins, owned by the derived filter; indexes are stable while the filter is stopped.
  virtual int GetPinCount() = 0;
  virtual CBasePin* GetPin(int index) = 0;

  // Sends an event to the graph (no-op outside a graph). Safe from any thread.
  HRESULT NotifyEvent(int32_t code, intptr_t param1, intptr_t param2);

  std::recursive_mutex& FilterLock() { return filterLock_; }
  FILTER_STATE State() const { return state_.load(); }
  REFERENCE_TIME StartTime() const { return start_.load(); }
  ComPtr<IReferenceClock> Clock();
  const std::string& Name() const { return name_; }

 protected:
  std::recursive_mutex filterLock_;
  std::atomic<FILTER_STATE> state_{State_Stopped};
  std::atomic<REFERENCE_TIME> start_{0};

 private:
  std::string name_;
  CLSID clsid_;
  std::mutex clockMutex_;
  ComPtr<IReferenceClock> clock_;
  std::mutex graphMutex_;  // guards graph_ and sink_ against NotifyEvent on streaming threads
  IFilterGraph* graph_ = nullptr;  // not counted: the graph holds us
  IMediaEventSink* sink_ = nullptr;
};

// A pin shares its filter's reference count and lock.
class CBasePin : public IPin {
 public:
  CBasePin(CBaseFilter* filter, std::string name, PIN_DIRECTION dir, std::string id = {});
  virtual ~CBasePin() = default;
  CBasePin(const CBasePin&) = delete;
  CBasePin& operator=(const CBasePin&) = delete;

  HRESULT QueryInterface(REFIID iid, void** ppv) override;
  ULONG AddRef() override { return filter_->AddRef(); }
  ULONG Release() override { return filter_->Release(); }

  HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE& type) override;
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pin) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT QueryPinInfo(PIN_INFO* info) override;
  HRESULT QueryDirection(PIN_DIRECTION* dir) override;
  HRESULT QueryId(std::string* id) override;
  HRESULT QueryAccept(const AM_MEDIA_TYPE& type) override;
  HRESULT EnumMediaTypes(std::vector<AM_MEDIA_TYPE>* types) override;
  HRESULT QueryInternalConnections(std::vector<IPin*>* pins) override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // --- What a pin author overrides ---
  // S_OK accepts the type; anything else refuses it.
  virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) = 0;
  // The pin's preferred types in order: S_OK for `position`, VFW_S_NO_MORE_ITEMS past the end.
  virtual HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type);
  // Called with the agreed type (also for a type change carried by a sample).
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE& type);
  // Checks the peer before any type is tried (direction, required interfaces).
  virtual HRESULT CheckConnect(IPin* pin);
  virtual HRESULT CompleteConnect(IPin* pin);
  // Undoes CheckConnect/CompleteConnect; called on failed attempts and on Disconnect.
  virtual HRESULT BreakConnect();
  // State hooks called by the filter for connected pins, under the filter lock.
  virtual HRESULT Active() { return S_OK; }
  virtual HRESULT Inactive() { return S_OK; }
  virtual HRESULT Run(REFERENCE_TIME /*start*/) { return S_OK; }

  bool IsConnected() const { return connected_ != nullptr; }
  IPin* GetConnected() const { return connected_.Get(); }
  const AM_MEDIA_TYPE& CurrentMediaType() const { return mt_; }
  bool IsStopped() const { return filter_->State() == State_Stopped; }
  CBaseFilter* Filter() const { return filter_; }
  const std::string& Name() const { return name_; }
  const std::string& Id() const { return id_; }
  REFERENCE_TIME SegmentStart() const { return segStart_; }
  REFERENCE_TIME SegmentStop() const { return segStop_; }
  double SegmentRate() const { return segRate_; }

 protected:
  virtual HRESULT QueryExtraInterface(REFIID, void**) { return E_NOINTERFACE; }

  CBaseFilter* filter_;
  std::recursive_mutex& lock_;
  ComPtr<IPin> connected_;
  AM_MEDIA_TYPE mt_;

 private:
  HRESULT AgreeMediaType(IPin* receivePin, const AM_MEDIA_TYPE* type);
  HRESULT AttemptConnection(IPin* receivePin, const AM_MEDIA_TYPE& type);

  std::string name_;
  std::string id_;
  PIN_DIRECTION dir_;
  REFERENCE_TIME segStart_ = 0;
  REFERENCE_TIME segStop_ = INT64_MAX;
  double segRate_ = 1.0;
};

// Input pin with the sample transport. Receive/EndOfStream of derived pins call the base first
// and stop unless it returns S_OK.
class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(CBaseFilter* filter, std::string name, std::string id = {});

  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    return CBasePin::QueryInterface(iid, ppv);
  }
  ULONG AddRef() override { return CBasePin::AddRef(); }
  ULONG Release() override { return CBasePin::Release(); }

  HRESULT Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

  HRESULT GetAllocator(IMemAllocator** allocator) override;
  HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL32 readOnly) override;
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
  // Checks the streaming state and applies a media type change carried by the sample.
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT ReceiveCanBlock() override { return S_OK; }

  HRESULT Inactive() override;
  HRESULT BreakConnect() override;

  // S_OK while samples may flow; VFW_E_NOT_CONNECTED, VFW_E_WRONG_STATE when stopped,
  // S_FALSE while flushing, VFW_E_RUNTIME_ERROR after a streaming error.
  HRESULT CheckStreaming();
  bool IsFlushing() const { return flushing_.load(); }
  void SetRunTimeError() { runTimeError_ = true; }
  ComPtr<IMemAllocator> Allocator();
  bool IsReadOnly() const { return readOnly_; }

 protected:
  HRESULT QueryExtraInterface(REFIID iid, void** ppv) override;

 private:
  ComPtr<IMemAllocator> allocator_;
  bool readOnly_ = false;
  std::atomic<bool> flushing_{false};
  std::atomic<bool> runTimeError_{false};
};

// Output pin: allocator negotiation on connection and delivery to the connected input pin.
// The Deliver* calls are made on the streaming thread (or, for flushes, by the seeking thread).
class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(CBaseFilter* filter, std::string name, std::string id = {});

  HRESULT ReceiveConnection(IPin*, const AM_MEDIA_TYPE&) override { return E_UNEXPECTED; }
  HRESULT EndOfStream() override { return E_UNEXPECTED; }
  HRESULT BeginFlush() override { return E_UNEXPECTED; }
  HRESULT EndFlush() override { return E_UNEXPECTED; }

  // Sets the allocator's buffer count and size from `request` (which holds the downstream
  // pin's requirements, if it stated any) with SetProperties.
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;

  HRESULT CheckConnect(IPin* pin) override;
  HRESULT CompleteConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT Active() override;    // commits the allocator
  HRESULT Inactive() override;  // decommits it, releasing a thread blocked in GetDeliveryBuffer

  HRESULT GetDeliveryBuffer(IMediaSample** sample, const REFERENCE_TIME* start,
                            const REFERENCE_TIME* stop, uint32_t flags);
  HRESULT Deliver(IMediaSample* sample);
  HRESULT DeliverEndOfStream();
  HRESULT DeliverBeginFlush();
  HRESULT DeliverEndFlush();
  HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

 protected:
  // Offers the downstream allocator first, then one of our own.
  virtual HRESULT DecideAllocator(IMemInputPin* pin, ComPtr<IMemAllocator>* allocator);

  ComPtr<IMemInputPin> input_;
  ComPtr<IMemAllocator> allocator_;
};

// Tracks one rendered stream's end for EC_COMPLETE: reported once when end of stream has been
// received and the filter runs; withdrawn when a flush or stop restarts the stream. Between
// Reset and Resume (a flush, or Stop until the next Pause) a late end of stream is ignored.
class StreamCompletion {
 public:
  StreamCompletion(CBaseFilter* filter, IPin* key) : filter_(filter), key_(key) {}
  void EndOfStream(bool running);
  void Run();
  void Reset();
  void Resume();
  bool Received();

 private:
  std::mutex mutex_;
  CBaseFilter* filter_;
  IPin* key_;
  bool eos_ = false;
  bool reported_ = false;
  bool blocked_ = false;
};

// An input pin that ends its stream (for example a subtitle pin that discards its samples):
// its end of stream counts as a rendered stream's completion.
class CRenderedInputPin : public CBaseInputPin {
 public:
  CRenderedInputPin(CBaseFilter* filter, std::string name, std::string id = {});
  HRESULT QueryInternalConnections(std::vector<IPin*>* pins) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT Active() override;
  HRESULT Inactive() override;

 private:
  StreamCompletion completion_;
};

}  // namespace tessaro::dshow

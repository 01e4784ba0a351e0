// The interfaces of the media graph: samples, allocators, pins, filters, clocks, the graph and
// its control, seeking and event interfaces, and the control interfaces some filters implement.
//
// Contracts follow DirectShow's. Where DirectShow hands out COM enumerators or BSTRs, these
// interfaces use std::vector and UTF-8 std::string; modules are built with the same compiler.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/dshow/media_type.h"

namespace tessaro::dshow {

using com::ComPtr;
using com::IUnknown;

struct IFilterGraph;
struct IBaseFilter;

// Monotonic time in 100-ns units. Renderers wait for a sample by re-reading it, so a clock may
// run at a slightly different rate from the system's (an audio device's clock, for example).
struct IReferenceClock : IUnknown {
  static constexpr IID kIID = "{56A86897-0AD4-11CE-B03A-0020AF0BA770}"_guid;
  virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;

 protected:
  ~IReferenceClock() = default;
};

struct IMediaSample : IUnknown {
  static constexpr IID kIID = "{56A8689A-0AD4-11CE-B03A-0020AF0BA770}"_guid;
  virtual HRESULT GetPointer(uint8_t** buffer) = 0;
  virtual int32_t GetSize() = 0;
  // S_OK with both times, VFW_S_NO_STOP_TIME with a start only (stop = start + 1),
  // VFW_E_SAMPLE_TIME_NOT_SET without times. Times are stream times of the current segment.
  virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
  // A null start clears both times; a null stop sets the start only.
  virtual HRESULT SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* stop) = 0;
  virtual HRESULT IsSyncPoint() = 0;  // S_OK or S_FALSE
  virtual HRESULT SetSyncPoint(BOOL32 sync) = 0;
  virtual HRESULT IsPreroll() = 0;
  virtual HRESULT SetPreroll(BOOL32 preroll) = 0;
  virtual int32_t GetActualDataLength() = 0;
  virtual HRESULT SetActualDataLength(int32_t length) = 0;  // VFW_E_BUFFER_OVERFLOW past GetSize
  // S_OK and a copy when the sample carries a new media type, S_FALSE otherwise.
  virtual HRESULT GetMediaType(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* type) = 0;  // null clears it
  virtual HRESULT IsDiscontinuity() = 0;
  virtual HRESULT SetDiscontinuity(BOOL32 discontinuity) = 0;
  virtual HRESULT GetMediaTime(int64_t* start, int64_t* stop) = 0;  // VFW_E_MEDIA_TIME_NOT_SET
  virtual HRESULT SetMediaTime(const int64_t* start, const int64_t* stop) = 0;

 protected:
  ~IMediaSample() = default;
};

struct ALLOCATOR_PROPERTIES {
  int32_t cBuffers = 0;
  int32_t cbBuffer = 0;
  int32_t cbAlign = 1;
  int32_t cbPrefix = 0;
};

// A pool of samples. GetBuffer blocks until a sample is free; Decommit releases every waiter
// with VFW_E_NOT_COMMITTED. A sample returns to the pool when its last reference goes.
struct IMemAllocator : IUnknown {
  static constexpr IID kIID = "{56A8689C-0AD4-11CE-B03A-0020AF0BA770}"_guid;
  virtual HRESULT SetProperties(const ALLOCATOR_PROPERTIES& request,
                                ALLOCATOR_PROPERTIES* actual) = 0;
  virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) = 0;
  virtual HRESULT Commit() = 0;
  virtual HRESULT Decommit() = 0;
  virtual HRESULT GetBuffer(IMediaSample** sample, const REFERENCE_TIME* start,
                            const REFERENCE_TIME* stop, uint32_t flags) = 0;

 protected:
  ~IMemAllocator() = default;
};

struct PIN_INFO {
  IBaseFilter* pFilter = nullptr;  // holds a reference; release it
  PIN_DIRECTION dir = PINDIR_INPUT;
  std::string achName;
};

struct IPin : IUnknown {
  static constexpr IID kIID = "{56A86891-0AD4-11CE-B03A-0020AF0BA770}"_guid;
  // Called on an output pin. `type` may be null or partial (GUID_NULL fields are wildcards).
  virtual HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) = 0;
  // Called by the connecting output pin on the input pin.
  virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE& type) = 0;
  // Breaks this side only. S_FALSE when not connected; VFW_E_NOT_STOPPED while active.
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT ConnectedTo(IPin** pin) = 0;  // VFW_E_NOT_CONNECTED
  virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
  virtual HRESULT QueryDirection(PIN_DIRECTION* dir) = 0;
  virtual HRESULT QueryId(std::string* id) = 0;
  virtual HRESULT QueryAccept(const AM_MEDIA_TYPE& type) = 0;  // S_OK or S_FALSE
  virtual HRESULT EnumMediaTypes(std::vector<AM_MEDIA_TYPE>* types) = 0;
  // On an input pin: the output pins its data goes to. S_OK with an empty list means the pin
  // renders its stream (it ends at this pin and reports EC_COMPLETE); E_NOTIMPL means "all".
  virtual HRESULT QueryInternalConnections(std::vector<IPin*>* pins) = 0;
  virtual HRESULT EndOfStream() = 0;
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;
  virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;

 protected:
  ~IPin() = default;
};

struct IMemInputPin : IUnknown {
  static constexpr IID kIID = "{56A8689D-0AD4-11CE-B03A-0020AF0BA770}"_guid;
  virtual HRESULT GetAllocator(IMemAllocator** allocator) = 0;
  virtual HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL32 readOnly) = 0;
  virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) = 0;  // E_NOTIMPL
  // May block (a renderer waiting for the sample's time, a full queue). S_FALSE while flushing:
  // the sender stops pushing until the next EndFlush or state change.
  virtual HRESULT Receive(IMediaSample* sample) = 0;
  virtual HRESULT ReceiveCanBlock() = 0;

 protected:
  ~IMemInputPin() = default;
};

struct IPersist : IUnknown {
  static constexpr IID kIID = "{0000010C-0000-0000-C000-000000000046}"_guid;
  virtual HRESULT GetClassID(CLSID* clsid) = 0;

 protected:
  ~IPersist() = default;
};

struct IMediaFilter : IPersist {
  static constexpr IID kIID = "{56A86899-0AD4-11CE-B03A-0020AF0BA770}"_guid;
  using Base = IPersist;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  // `start` is the reference time at which stream time 0 is due.
  virtual HRESULT Run(REFERENCE_TIME start) = 0;
  // VFW_S_STATE_INTERMEDIATE while a transition (a renderer's preroll) is not complete.
  virtual HRESULT GetState(uint32_t msTimeout, FILTER_STATE* state) = 0;
  virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;  // null: no clock
  virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;

 protected:
  ~IMediaFilter() = default;
};

struct FILTER_INFO {
  std::string achName;
  IFilterGraph* pGraph = nullptr;  // holds a reference when not null; release it
};

struct IBaseFilter : IMediaFilter {
  static constexpr IID kIID = "{56A86895-0AD4-11CE-B03A-0020AF0BA770}"_guid;
  using Base = IMediaFilter;
  virtual HRESULT EnumPins(std::vector<ComPtr<IPin>>* pins) = 0;
  virtual HRESULT FindPin(const std::string& id, IPin** pin) = 0;  // VFW_E_NOT_FOUND
  virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
  // The graph does not take a reference on itself through this call; null leaves the graph.
  virtual HRESULT JoinFilterGraph(IFilterGraph* graph, const std::string& name) = 0;

 protected:
  ~IBaseFilter() = default;
};

// Filters report events to their graph through this interface of the graph.
struct IMediaEventSink : IUnknown {
  static constexpr IID kIID = "{56A868A2-0AD4-11CE-B03A-0020AF0BA770}"_guid;
  virtual HRESULT Notify(int32_t code, intptr_t param1, intptr_t param2) = 0;

 protected:
  ~IMediaEventSink() = default;
};

struct IFilterGraph : IUnknown {
  static constexpr IID kIID = "{56A8689F-0AD4-11CE-B03A-0020AF0BA770}"_guid;
  // An empty name gets a generated one; a taken name gets a suffix and VFW_S_DUPLICATE_NAME.
  virtual HRESULT AddFilter(IBaseFilter* filter, const std::string& name) = 0;
  virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
  virtual HRESULT EnumFilters(std::vector<ComPtr<IBaseFilter>>* filters) = 0;
  virtual HRESULT FindFilterByName(const std::string& name, IBaseFilter** filter) = 0;
  virtual HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT Reconnect(IPin* pin) = 0;
  virtual HRESULT Disconnect(IPin* pin) = 0;
  virtual HRESULT SetDefaultSyncSource() = 0;

 protected:
  ~IFilterGraph() = default;
};

struct IGraphBuilder : IFilterGraph {
  static constexpr IID kIID = "{56A868A9-0AD4-11CE-B03A-0020AF0BA770}"_guid;
  using Base = IFilterGraph;
  // A direct connection with negotiation; no converters are inserted.
  virtual HRESULT Connect(IPin* out, IPin* in) = 0;

 protected:
  ~IGraphBuilder() = default;
};

struct IFilterGraph2 : IGraphBuilder {
  static constexpr IID kIID = "{36B73882-C2C8-11CF-8B46-00805F6CEF60}"_guid;
  using Base = IGraphBuilder;
  virtual HRESULT ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* type) = 0;

 protected:
  ~IFilterGraph2() = default;
};

using OAFilterState = int32_t;

struct IMediaControl : IUnknown {
  static constexpr IID kIID = "{56A868B1-0AD4-11CE-B03A-0020AF0BA770}"_guid;
  virtual HRESULT Run() = 0;    // S_FALSE: running, some renderer still prerolling
  virtual HRESULT Pause() = 0;  // S_FALSE: paused, some renderer still cueing (see GetState)
  virtual HRESULT Stop() = 0;
  virtual HRESULT GetState(int32_t msTimeout, OAFilterState* state) = 0;
  // Pauses, waits until every renderer holds a sample or end of stream, then stops.
  virtual HRESULT StopWhenReady() = 0;

 protected:
  ~IMediaControl() = default;
};

struct IMediaSeeking : IUnknown {
  static constexpr IID kIID = "{36B73880-C2C8-11CF-8B46-00805F6CEF60}"_guid;
  virtual HRESULT GetCapabilities(uint32_t* caps) = 0;
  virtual HRESULT CheckCapabilities(uint32_t* caps) = 0;
  virtual HRESULT IsFormatSupported(const GUID& format) = 0;
  virtual HRESULT QueryPreferredFormat(GUID* format) = 0;
  virtual HRESULT GetTimeFormat(GUID* format) = 0;
  virtual HRESULT IsUsingTimeFormat(const GUID& format) = 0;
  virtual HRESULT SetTimeFormat(const GUID& format) = 0;
  virtual HRESULT GetDuration(int64_t* duration) = 0;
  virtual HRESULT GetStopPosition(int64_t* stop) = 0;
  virtual HRESULT GetCurrentPosition(int64_t* current) = 0;
  virtual HRESULT ConvertTimeFormat(int64_t* target, const GUID* targetFormat, int64_t source,
                                    const GUID* sourceFormat) = 0;
  virtual HRESULT SetPositions(int64_t* current, uint32_t currentFlags, int64_t* stop,
                               uint32_t stopFlags) = 0;
  virtual HRESULT GetPositions(int64_t* current, int64_t* stop) = 0;
  virtual HRESULT GetAvailable(int64_t* earliest, int64_t* latest) = 0;
  virtual HRESULT SetRate(double rate) = 0;
  virtual HRESULT GetRate(double* rate) = 0;
  virtual HRESULT GetPreroll(int64_t* preroll) = 0;

 protected:
  ~IMediaSeeking() = default;
};

// Receives the graph's "events are waiting" notifications, standing in for a window handle.
// PostGraphEvent is called from any thread, with the graph's event lock held: it must only
// queue the message (the UI layer posts it to its event loop) and never call into the graph.
struct INotifyTarget {
  virtual void PostGraphEvent(uint32_t message, intptr_t wParam, intptr_t lParam) = 0;

 protected:
  ~INotifyTarget() = default;
};

struct IMediaEvent : IUnknown {
  static constexpr IID kIID = "{56A868B6-0AD4-11CE-B03A-0020AF0BA770}"_guid;
  // E_ABORT when no event arrived within the time-out.
  virtual HRESULT GetEvent(int32_t* code, intptr_t* param1, intptr_t* param2,
                           int32_t msTimeout) = 0;
  // Waits for EC_COMPLETE (or an abort) while running; E_ABORT on time-out.
  virtual HRESULT WaitForCompletion(int32_t msTimeout, int32_t* code) = 0;
  virtual HRESULT FreeEventParams(int32_t code, intptr_t param1, intptr_t param2) = 0;

 protected:
  ~IMediaEvent() = default;
};

struct IMediaEventEx : IMediaEvent {
  static constexpr IID kIID = "{56A868C0-0AD4-11CE-B03A-0020AF0BA770}"_guid;
  using Base = IMediaEvent;
  // From now on every queued event posts (message, 0, instanceData) to the target; null stops
  // posting. After the call returns the previous target is no longer called.
  virtual HRESULT SetNotifyWindow(INotifyTarget* target, uint32_t message,
                                  intptr_t instanceData) = 0;

 protected:
  ~IMediaEventEx() = default;
};

// Volume in hundredths of a decibel (-10000 silence .. 0 full), balance -10000 .. 10000.
struct IBasicAudio : IUnknown {
  static constexpr IID kIID = "{56A868B3-0AD4-11CE-B03A-0020AF0BA770}"_guid;
  virtual HRESULT put_Volume(int32_t volume) = 0;
  virtual HRESULT get_Volume(int32_t* volume) = 0;
  virtual HRESULT put_Balance(int32_t balance) = 0;
  virtual HRESULT get_Balance(int32_t* balance) = 0;

 protected:
  ~IBasicAudio() = default;
};

struct IAMStreamSelect : IUnknown {
  static constexpr IID kIID = "{C1960960-17F5-11D1-ABE1-00A0C905F375}"_guid;
  virtual HRESULT Count(uint32_t* streams) = 0;
  // Every out-parameter may be null. `group`: the stream's group (0 video, 1 audio, 2
  // subtitles for our splitter); `flags`: AMSTREAMSELECTINFO_*.
  virtual HRESULT Info(int32_t index, AM_MEDIA_TYPE* type, uint32_t* flags, uint32_t* lcid,
                       uint32_t* group, std::string* name, IUnknown** object, IUnknown** unk) = 0;
  virtual HRESULT Enable(int32_t index, uint32_t flags) = 0;

 protected:
  ~IAMStreamSelect() = default;
};

struct IFileSourceFilter : IUnknown {
  static constexpr IID kIID = "{56A868A6-0AD4-11CE-B03A-0020AF0BA770}"_guid;
  virtual HRESULT Load(const std::string& fileName, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT GetCurFile(std::string* fileName, AM_MEDIA_TYPE* type) = 0;

 protected:
  ~IFileSourceFilter() = default;
};

struct IAMFilterMiscFlags : IUnknown {
  static constexpr IID kIID = "{2DD74950-A890-11D1-ABE8-00A0C905F375}"_guid;
  virtual uint32_t GetMiscFlags() = 0;

 protected:
  ~IAMFilterMiscFlags() = default;
};

}  // namespace tessaro::dshow

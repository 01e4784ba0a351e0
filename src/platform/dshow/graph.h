// The filter graph manager: holds filters by name, connects pins directly, drives state changes
// (downstream filters first), forwards seeking to the source filters, chooses the reference
// clock and queues events for the application.
//
// Threads and locks: control calls (IFilterGraph, IMediaControl, IMediaSeeking) are serialised
// by the graph lock, which is taken before any filter lock and never by a streaming thread.
// Filters report events from any thread through IMediaEventSink, which only takes the event
// lock (a leaf). So a Stop issued while streaming threads are blocked in renderers, allocators
// or queues returns as soon as the filters have released them.
#pragma once

#include "platform/dshow/interfaces.h"

namespace tessaro::dshow {

// Also answers IFilterGraph, IGraphBuilder, IMediaControl, IMediaSeeking, IMediaEvent(Ex),
// IMediaEventSink and IMediaFilter (SetSyncSource(nullptr) runs the graph without a clock:
// renderers then present every sample on arrival).
//
// Positions: while running the current position is the last seek position plus the stream
// time (clock time minus the run start); Pause keeps it; Stop keeps it too, and the next
// Pause restarts the sources from there.
//
// EC_COMPLETE is queued once when every rendered stream (every connected input pin whose
// QueryInternalConnections answers S_OK with no pins) has ended; a seek or stop re-arms it.
HRESULT CreateFilterGraph(IFilterGraph2** graph);
ComPtr<IFilterGraph2> CreateFilterGraph();

// How long StopWhenReady waits for renderers to cue before it stops anyway.
inline constexpr uint32_t kStopWhenReadyTimeoutMs = 10'000;

}  // namespace tessaro::dshow

// The graph's event queue: what filters report through IMediaEventSink, waiting for the
// application's GetEvent, and the completion of playback.
//
// EC_COMPLETE is held back per stream: the queue keeps which rendered streams have ended and
// queues one EC_COMPLETE when all of them have. A stream that was flushed and plays again
// (EC_TESSARO_STREAM_RESTARTED) leaves that set. EC_COMPLETE, EC_ERRORABORT and EC_USERABORT
// end the wait of WaitForCompletion.
//
// Every call takes only the queue's own lock (a leaf), so filters may report from any thread
// while the graph holds its control lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>

#include "platform/dshow/interfaces.h"

namespace tessaro::dshow {

class GraphEventQueue {
 public:
  // IMediaEvent(Ex) and IMediaEventSink, with their meanings.
  HRESULT GetEvent(int32_t* code, intptr_t* param1, intptr_t* param2, int32_t msTimeout);
  HRESULT WaitForCompletion(int32_t msTimeout, int32_t* code);
  HRESULT SetNotifyWindow(INotifyTarget* target, uint32_t message, intptr_t instanceData);
  HRESULT Notify(int32_t code, intptr_t param1, intptr_t param2);

  // Playback starts from stopped with `renderedStreams` streams that must end before
  // EC_COMPLETE is queued; none means it never is.
  void Arm(size_t renderedStreams);
  // The graph stopped: ended streams are forgotten and EC_COMPLETE may be queued again.
  void ForgetEndedStreams();
  // The graph was repositioned: WaitForCompletion waits for the streams to end again.
  void ClearFinished();

 private:
  struct Event {
    int32_t code;
    intptr_t param1, param2;
  };

  // With lock_ held.
  void Queue(int32_t code, intptr_t param1, intptr_t param2);

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Event> events_;
  INotifyTarget* target_ = nullptr;
  uint32_t message_ = 0;
  intptr_t instance_ = 0;
  std::set<intptr_t> ended_;  // rendered streams that reported EC_COMPLETE, by sender
  size_t renderedStreams_ = 0;
  bool completePosted_ = false;
  std::optional<int32_t> finished_;  // the code that ended playback, if any
};

}  // namespace tessaro::dshow

/*
 * Collects the events filters report and hands them to the application one at a time, oldest
 * first, waking any thread blocked in GetEvent or WaitForCompletion. Per-stream EC_COMPLETE
 * reports are not passed on: they are kept by sender and merged into a single EC_COMPLETE once the
 * armed number of rendered streams have ended. The graph calls Arm, ForgetEndedStreams and
 * ClearFinished on its state changes to reset that tracking.
 */
#include "platform/dshow/graph_events.h"

#include <chrono>

namespace tessaro::dshow {

HRESULT GraphEventQueue::GetEvent(int32_t* code, intptr_t* param1, intptr_t* param2,
                                  int32_t msTimeout) {
  if (!code || !param1 || !param2) return E_POINTER;
  std::unique_lock lock(lock_);
  auto has = [this] { return !events_.empty(); };
  // A negative time-out waits with no limit; zero only checks the queue.
  if (msTimeout < 0)
    changed_.wait(lock, has);
  else
    changed_.wait_for(lock, std::chrono::milliseconds(msTimeout), has);
  if (events_.empty()) return E_ABORT;
  Event e = events_.front();
  events_.pop_front();
  *code = e.code;
  *param1 = e.param1;
  *param2 = e.param2;
  return S_OK;
}

HRESULT GraphEventQueue::WaitForCompletion(int32_t msTimeout, int32_t* code) {
  if (!code) return E_POINTER;
  *code = 0;
  std::unique_lock lock(lock_);
  auto done = [this] { return finished_.has_value(); };
  if (msTimeout < 0)
    changed_.wait(lock, done);
  else
    changed_.wait_for(lock, std::chrono::milliseconds(msTimeout), done);
  // finished_ is not cleared by reading it, so later calls return at once until Arm or
  // ClearFinished resets it.
  if (!finished_) return E_ABORT;
  *code = *finished_;
  return S_OK;
}

HRESULT GraphEventQueue::SetNotifyWindow(INotifyTarget* target, uint32_t message,
                                         intptr_t instanceData) {
  std::lock_guard lock(lock_);
  target_ = target;
  message_ = message;
  instance_ = instanceData;
  // Posting at once tells a new target about events queued before it was set; holding lock_ keeps
  // Queue from calling the old target after this returns.
  if (target_ && !events_.empty()) target_->PostGraphEvent(message_, 0, instance_);
  return S_OK;
}

HRESULT GraphEventQueue::Notify(int32_t code, intptr_t param1, intptr_t param2) {
  std::lock_guard lock(lock_);
  if (code == EC_COMPLETE) {
    // Keyed by sender, so a repeated report from one stream counts once. With two rendered
    // streams, the first report leaves the set at size 1 and the second reaches 2 and queues the
    // merged event.
    ended_.insert(param2);
    if (!completePosted_ && renderedStreams_ > 0 && ended_.size() >= renderedStreams_) {
      completePosted_ = true;
      Queue(EC_COMPLETE, S_OK, 0);
    }
    return S_OK;
  }
  if (code == EC_TESSARO_STREAM_RESTARTED) {
    // Clearing completePosted_ lets this stream's next end queue a further EC_COMPLETE.
    if (ended_.erase(param2)) completePosted_ = false;
    return S_OK;
  }
  Queue(code, param1, param2);
  return S_OK;
}

void GraphEventQueue::Arm(size_t renderedStreams) {
  std::lock_guard lock(lock_);
  ended_.clear();
  completePosted_ = false;
  renderedStreams_ = renderedStreams;
  finished_.reset();
}

void GraphEventQueue::ForgetEndedStreams() {
  std::lock_guard lock(lock_);
  ended_.clear();
  completePosted_ = false;
}

void GraphEventQueue::ClearFinished() {
  std::lock_guard lock(lock_);
  finished_.reset();
}

void GraphEventQueue::Queue(int32_t code, intptr_t param1, intptr_t param2) {
  events_.push_back({code, param1, param2});
  // The last terminal code queued is the one WaitForCompletion reports.
  if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT) finished_ = code;
  changed_.notify_all();
  if (target_) target_->PostGraphEvent(message_, 0, instance_);
}

}  // namespace tessaro::dshow

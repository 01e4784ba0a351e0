// Set by the player around switching a stream on the splitter. The splitter stops and restarts
// its output then, and the renderer's Stop must keep the picture instead of turning it black.
#pragma once

#include <atomic>

namespace tessaro::video {

inline std::atomic<bool> StreamSwitching{false};

}  // namespace tessaro::video

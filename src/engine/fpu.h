#pragma once

namespace tessaro {

// Filter code runs with floating-point exceptions masked. On x86-64 that is the default (SSE
// with every exception masked), so there is nothing to do; the call sites mark where filters
// have just run.
inline void MaskFPUExceptions() {}

}  // namespace tessaro

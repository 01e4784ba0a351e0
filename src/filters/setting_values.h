// Plain settings of the splitter and decoders: values set from the control thread and read by
// the streaming threads, each behind its own small lock.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "platform/com/hresult.h"

namespace tessaro::filters {

// N integer settings addressed by index.
template <size_t N>
class SettingValues {
 public:
  com::HRESULT Set(size_t i, int32_t v) {
    std::lock_guard lock(mutex_);
    values_[i] = v;
    return com::S_OK;
  }
  int32_t Get(size_t i) const {
    std::lock_guard lock(mutex_);
    return values_[i];
  }

 private:
  mutable std::mutex mutex_;
  std::array<int32_t, N> values_{};
};

// N on/off switches (codecs to decode, for example), all on at first. Outside 0 ... N - 1 a
// switch reads as off and cannot be set.
template <size_t N>
class SettingSwitches {
 public:
  SettingSwitches() { on_.fill(true); }
  com::HRESULT Set(int32_t i, com::BOOL32 on) {
    if (i < 0 || static_cast<size_t>(i) >= N) return com::E_FAIL;
    std::lock_guard lock(mutex_);
    on_[static_cast<size_t>(i)] = on != 0;
    return com::S_OK;
  }
  com::BOOL32 Get(int32_t i) const {
    if (i < 0 || static_cast<size_t>(i) >= N) return com::kComFalse;
    std::lock_guard lock(mutex_);
    return com::ToComBool(on_[static_cast<size_t>(i)]);
  }
  void SetAll(bool on) {
    std::lock_guard lock(mutex_);
    on_.fill(on);
  }

 private:
  mutable std::mutex mutex_;
  std::array<bool, N> on_{};
};

}  // namespace tessaro::filters

// The video renderer's fit mode: set by the player, applied by the renderer and its presenter.
#pragma once

#include <cstdint>

namespace tessaro {

enum TDisplayMode : int32_t {
  dmFIll = 0,
  dmKeepAspectRatio = 1,
  dmPartialCrop = 2,
  dm16x9forced = 3,
};

}  // namespace tessaro

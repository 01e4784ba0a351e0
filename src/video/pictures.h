// The pictures the renderer shows without video: the splash and black, as 1920 x 1080 bottom-up
// 32-bit frames (bytes B, G, R, X), ready to be handed to the presenter like a decoded frame.
#pragma once

#include <cstdint>
#include <vector>

namespace tessaro::video {

inline constexpr int32_t kPictureWidth = 1920;
inline constexpr int32_t kPictureHeight = 1080;
inline constexpr double kPictureAspect = 16.0 / 9.0;

// Black canvas with the splash artwork centred on it (offsets truncated toward zero).
std::vector<uint8_t> MakeSplashPicture();
std::vector<uint8_t> MakeBlackPicture();

}  // namespace tessaro::video

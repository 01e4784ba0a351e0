// The pictures the renderer shows without video: the splash and black, as 1920 x 1080 bottom-up
// 32-bit frames (bytes B, G, R, X), ready to be handed to the presenter like a decoded frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaro::video {

inline constexpr int32_t kPictureWidth = 1920;
inline constexpr int32_t kPictureHeight = 1080;
inline constexpr double kPictureAspect = 16.0 / 9.0;

// The bytes of a still picture, all zero (black) when made. They live in pages of their own
// that read as zero without taking memory until written, so black costs next to nothing and
// the splash only the rows its artwork covers.
class StillPicture {
 public:
  StillPicture();  // kPictureWidth x kPictureHeight, 4 bytes a pixel
  ~StillPicture();
  StillPicture(const StillPicture&) = delete;
  StillPicture& operator=(const StillPicture&) = delete;
  StillPicture(StillPicture&& o) noexcept;
  StillPicture& operator=(StillPicture&&) = delete;
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;  // else a plain allocation (the pages could not be mapped)
};

// Black canvas with the splash artwork centred on it (offsets truncated toward zero).
StillPicture MakeSplashStill();
StillPicture MakeBlackStill();
// The same as plain byte vectors.
std::vector<uint8_t> MakeSplashPicture();
std::vector<uint8_t> MakeBlackPicture();

}  // namespace tessaro::video

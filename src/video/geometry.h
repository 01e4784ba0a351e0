// Where the picture goes in the window, and the vertex strip that can warp it horizontally.
#pragma once

#include <array>
#include <cstdint>

#include "platform/common/shared_types.h"

namespace tessaro::video {

struct TRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const TRect&, const TRect&) = default;
};

// Destination of the picture in a W x H target: centred with black bars, at the picture's aspect
// ratio, or at 16:9 in dm16x9forced. A non-positive aspect counts as the target's own ratio.
TRect PlacePicture(int32_t W, int32_t H, double aspect, TDisplayMode mode);

// Horizontal warp of the forced 16:9 mode for pictures between 1.2 and 1.6 pixels wide per
// pixel high (both bounds excluded); 0 otherwise.
double WarpFactor(int32_t frameWidth, int32_t frameHeight, TDisplayMode mode);

// One vertex of the strip in pixel coordinates of the target, half-pixel aligned as on a device
// whose pixel centres sit on integers.
struct StripVertex {
  float x, y, z, rhw;
  uint32_t diffuse;
  float u, v;
};
static_assert(sizeof(StripVertex) == 28);

inline constexpr int kStripVertices = 360;
using Strip = std::array<StripVertex, kStripVertices>;

// 180 columns of bottom/top vertex pairs across a W x H target; k shifts the texture coordinate
// toward the nearer side edge.
Strip BuildStrip(int32_t W, int32_t H, double k);

// Display width of a picture: round(height * arX / arY), ties to even. A zero arY gives
// `pixelWidth` instead of dividing by zero.
int32_t DisplayWidth(int32_t height, uint32_t arX, uint32_t arY, int32_t pixelWidth);

}  // namespace tessaro::video

/*
 * Geometry of presenting a picture: the letterboxed destination rectangle, the warp strength of
 * the forced 16:9 mode, the vertex strip that carries the warp, and an aspect-corrected display
 * width.
 */
#include "video/geometry.h"

#include <cmath>

namespace tessaro::video {

TRect PlacePicture(int32_t W, int32_t H, double aspect, TDisplayMode mode) {
  if (W <= 0 || H <= 0) return {};
  const double r = double(W) / double(H);
  double a = mode == dm16x9forced ? 16.0 / 9.0 : aspect;
  if (!(a > 0) || !std::isfinite(a)) a = r;
  int32_t left = 0, top = 0;
  // nearbyint rounds to nearest with ties to even under the default rounding mode.
  if (a < r)
    left = int32_t(std::nearbyint((W - H * a) / 2));
  else
    top = int32_t(std::nearbyint((H - W / a) / 2));
  return {left, top, W - left, H - top};
}

double WarpFactor(int32_t frameWidth, int32_t frameHeight, TDisplayMode mode) {
  if (mode != dm16x9forced || frameHeight <= 0) return 0;
  const double ratio = double(frameWidth) / double(frameHeight);
  // A 4:3 frame (ratio 1.333) gives (1.778 - 1.333) / 10, about 0.0444.
  if (ratio > 1.2 && ratio < 1.6) return (16.0 / 9.0 - ratio) / 10.0;
  return 0;
}

Strip BuildStrip(int32_t W, int32_t H, double k) {
  Strip strip{};
  const float step = float(W) / 179.0f;
  for (int i = 0; i < kStripVertices; ++i) {
    const float x = float(i / 2) * step;
    const float y = (i % 2 == 0) ? float(H) : 0.0f;
    // Vertex i gets an angle of i degrees, so the shift is 0 at the first and the middle column
    // and largest, with opposite signs, at columns 45 and 135.
    const float angle = float(float(i) * 0.017453292519943295);
    const float s = float(k * std::sin(angle));
    StripVertex& v = strip[i];
    v.u = x / float(W) - s;
    v.v = y / float(H);
    v.x = x - 0.5f;
    v.y = y - 0.5f;
    v.z = 1.0f;
    v.rhw = 1.0f;
    v.diffuse = 0xFFFFFFFFu;
  }
  return strip;
}

int32_t DisplayWidth(int32_t height, uint32_t arX, uint32_t arY, int32_t pixelWidth) {
  if (arY == 0) return pixelWidth;
  // The product is taken in 64 bits; 1080 lines at 16:9 give 1920.
  const int64_t product = int64_t{height} * int64_t{arX};
  return int32_t(std::nearbyint(double(product) / double(arY)));
}

}  // namespace tessaro::video

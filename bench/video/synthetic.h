// Moving synthetic NV12 frames: diagonal colour bands that slide with the frame number.
#pragma once

#include <cstdint>
#include <vector>

namespace tessaro::video::bench {

inline void FillNv12(std::vector<uint8_t>& f, int w, int h, int n) {
  f.resize(size_t(w) * (h + (h + 1) / 2));
  for (int y = 0; y < h; ++y) {
    uint8_t* row = &f[size_t(y) * w];
    for (int x = 0; x < w; ++x) row[x] = uint8_t(16 + ((x + y + n * 8) & 0xFF) * 219 / 255);
  }
  uint8_t* c = &f[size_t(w) * h];
  for (int y = 0; y < (h + 1) / 2; ++y)
    for (int x = 0; x < w / 2; ++x) {
      const int band = ((x * 2 - y * 2 + n * 6) / 96) & 3;
      static const uint8_t uv[4][2] = {{90, 240}, {54, 34}, {240, 110}, {166, 16}};
      c[size_t(y) * w + x * 2] = uv[band][0];
      c[size_t(y) * w + x * 2 + 1] = uv[band][1];
    }
}

}  // namespace tessaro::video::bench

#include "video/software_path.h"

#include <vector>

#include "video/frame_copy.h"

namespace tessaro::video {

QImage ScaleToWindow(const uint8_t* sample, int32_t size, int32_t stride, int32_t frameW,
                     int32_t frameH, int32_t windowW, int32_t windowH) {
  if (stride == 0) stride = frameW * 3;
  if (!sample || frameW <= 0 || frameH <= 0 || windowW <= 0 || windowH <= 0 ||
      stride < frameW * 3 || size_t(size) < PlaneBytesNeeded(frameW * 3, frameH, stride))
    return {};
  const int32_t pitch = AlignedStride(windowW * 3);
  std::vector<uint8_t> bottomUp(size_t(pitch) * windowH);
  StretchRGB24(sample, stride, bottomUp.data(), frameW, frameH, windowW, windowH, windowW * 3);
  // mirrored() makes a deep copy, so the image outlives the buffer.
  return QImage(bottomUp.data(), windowW, windowH, pitch, QImage::Format_BGR888)
      .mirrored(false, true);
}

}  // namespace tessaro::video

#include "video/software_path.h"

#include "video/frame_copy.h"

namespace tessaro::video {

QImage ScaleToWindow(const uint8_t* sample, int32_t size, int32_t stride, int32_t frameW,
                     int32_t frameH, int32_t windowW, int32_t windowH) {
  if (stride == 0) stride = frameW * 3;
  if (!sample || frameW <= 0 || frameH <= 0 || windowW <= 0 || windowH <= 0 ||
      stride < frameW * 3 || size_t(size) < PlaneBytesNeeded(frameW * 3, frameH, stride))
    return {};
  // The image owns its pixels: it is painted on the UI thread after this call has returned.
  // (Mirroring an image over a buffer of ours would flip that buffer in place and keep
  // pointing into it.) Its rows are 32-bit aligned, as StretchRGB24 writes them.
  QImage img(windowW, windowH, QImage::Format_BGR888);
  if (img.isNull() || img.bytesPerLine() != AlignedStride(windowW * 3)) return {};
  StretchRGB24(sample, stride, img.bits(), frameW, frameH, windowW, windowH, windowW * 3);
  img.mirror(false, true);
  return img;
}

}  // namespace tessaro::video

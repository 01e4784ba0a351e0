// The presenter's software path, used when there is no usable OpenGL: bottom-up RGB24 frames
// are scaled by our own bilinear scaler to fill the window (aspect ignored, no adjustment) and
// turned into a top-down image for the UI thread to paint.
#pragma once

#include <cstdint>

#include <QImage>

namespace tessaro::video {

// Scales a bottom-up RGB24 frame of `frameW` x `frameH` (rows `stride` bytes apart, 0 for
// tight rows) to `windowW` x `windowH` with StretchRGB24 and returns it top-down. Returns a
// null image when the frame cannot be read: no sample, an empty frame or window, rows
// narrower than a row of pixels, or fewer than `size` bytes where the frame needs more.
// Pure and thread-safe: each call makes its own image.
QImage ScaleToWindow(const uint8_t* sample, int32_t size, int32_t stride, int32_t frameW,
                     int32_t frameH, int32_t windowW, int32_t windowH);

}  // namespace tessaro::video

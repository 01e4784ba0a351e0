#include "video/pictures.h"

#include <algorithm>
#include <cstring>

#include <QImage>

// Resources of a static library must be registered by name, outside any namespace.
static void InitVideoResources() {
  Q_INIT_RESOURCE(video);
}

namespace tessaro::video {

std::vector<uint8_t> MakeBlackPicture() {
  return std::vector<uint8_t>(size_t(kPictureWidth) * kPictureHeight * 4, 0);
}

std::vector<uint8_t> MakeSplashPicture() {
  std::vector<uint8_t> canvas = MakeBlackPicture();
  InitVideoResources();
  const QImage art = QImage(":/tessaro/video/splash.jpg").convertToFormat(QImage::Format_RGB32);
  if (art.isNull()) return canvas;
  const int w = std::min(art.width(), kPictureWidth), h = std::min(art.height(), kPictureHeight);
  const int x0 = (kPictureWidth - w) / 2, y0 = (kPictureHeight - h) / 2;
  const size_t stride = size_t(kPictureWidth) * 4;
  for (int y = 0; y < h; ++y) {
    // Format_RGB32 is 0xffRRGGBB per pixel: B, G, R, X in memory on little-endian machines. The
    // canvas is bottom-up, so picture row y0 + y is canvas row height - 1 - (y0 + y).
    uint8_t* dst = canvas.data() + stride * (kPictureHeight - 1 - (y0 + y)) + size_t(x0) * 4;
    std::memcpy(dst, art.constScanLine(y), size_t(w) * 4);
  }
  return canvas;
}

}  // namespace tessaro::video

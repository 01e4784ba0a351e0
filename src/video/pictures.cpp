#include "video/pictures.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

#include <QImage>

// Resources of a static library must be registered by name, outside any namespace.
static void InitVideoResources() {
  Q_INIT_RESOURCE(video);
}

namespace tessaro::video {

StillPicture::StillPicture() : size_(size_t(kPictureWidth) * kPictureHeight * 4) {
  void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p != MAP_FAILED) {
    data_ = static_cast<uint8_t*>(p);
    mapped_ = true;
  } else {
    data_ = new uint8_t[size_]();
  }
}

StillPicture::StillPicture(StillPicture&& o) noexcept
    : data_(o.data_), size_(o.size_), mapped_(o.mapped_) {
  o.data_ = nullptr;
  o.size_ = 0;
}

StillPicture::~StillPicture() {
  if (!data_) return;
  if (mapped_)
    munmap(data_, size_);
  else
    delete[] data_;
}

StillPicture MakeBlackStill() {
  return StillPicture();
}

StillPicture MakeSplashStill() {
  StillPicture canvas;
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

std::vector<uint8_t> MakeBlackPicture() {
  return std::vector<uint8_t>(size_t(kPictureWidth) * kPictureHeight * 4, 0);
}

std::vector<uint8_t> MakeSplashPicture() {
  const StillPicture still = MakeSplashStill();
  return {still.data(), still.data() + still.size()};
}

}  // namespace tessaro::video

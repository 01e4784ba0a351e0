// The presenter's OpenGL pipeline: one context with its programs and textures, and the two
// passes that draw a frame. Pass 1 places the uploaded frame (NV12 as luma + chroma textures,
// or RGB32), letterboxed, into a window-sized texture; pass 2 draws that texture through the
// adjustment shader over a 360-vertex strip into the window.
//
// Not thread-safe: every call but StageFrame needs the pipeline's context current on the
// calling thread (the presenter's render thread).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <QImage>
#include <QOpenGLBuffer>
#include <QSurfaceFormat>

#include "video/adjust.h"
#include "video/geometry.h"

class QOpenGLContext;
class QOpenGLFunctions;
class QOpenGLShaderProgram;
class QOpenGLVertexArrayObject;
class QSurface;

namespace tessaro::video {

// The format asked of the platform: 3.3 core, or 2.1 for the legacy (GLSL 1.20) shaders.
// No depth or stencil, double-buffered, swaps synchronised to the vertical blank.
QSurfaceFormat RequestedFormat(bool legacy);

// Copies a frame from the decoder into `staging` in the layout Upload reads: NV12 rows at
// the chroma row width (luma, then the chroma rows), or RGB32 turned top-down with tight rows.
// `stride` 0 means tight rows (`width` bytes for NV12, `width * 4` for RGB32). False, leaving
// `staging` unspecified, when the frame cannot be read: no sample, no size, rows narrower than
// a row of pixels, or fewer than `size` bytes where the frame needs more.
bool StageFrame(const uint8_t* sample, int32_t size, int32_t stride, int32_t width,
                int32_t height, bool nv12, std::vector<uint8_t>& staging);

class GlPipeline {
 public:
  GlPipeline();
  ~GlPipeline();
  GlPipeline(const GlPipeline&) = delete;
  GlPipeline& operator=(const GlPipeline&) = delete;

  // Makes a new context of `format` (dropping any earlier one); false when that fails.
  bool Create(const QSurfaceFormat& format);
  QOpenGLContext* Context() const { return ctx_.get(); }
  bool Valid() const;  // a context exists and has not been lost
  // Two-channel textures, which the NV12 path needs, are available.
  bool HasTwoChannelTextures() const;

  // Programs and buffers that do not depend on the window; false when the context cannot run
  // the placing pass (the adjustment pass alone may fail: the picture then shows unadjusted).
  bool InitResources(GlslVariant v, bool es);
  // Frees every GL object; the context stays.
  void ReleaseAll();

  // Uploads a frame laid out by StageFrame, remaking the frame textures on a new size/format.
  void Upload(const std::vector<uint8_t>& staging, int32_t w, int32_t h, bool nv12);

  // Makes the window-sized texture `w` x `h` unless it already is.
  void EnsureTarget(int32_t w, int32_t h);
  bool HasTarget() const { return target_ != 0; }
  int32_t TargetWidth() const { return wWidth_; }
  int32_t TargetHeight() const { return wHeight_; }

  // Rebuilds the strip for warp factor `k`. New parameters or a new window size also move the
  // picture, so the placed picture is dropped too.
  void BuildScene(double k);
  // Pass 1: black, then the uploaded frame stretched into `dst`, NV12 converted per `colour`.
  void Place(const TRect& dst, const YuvColour& colour);
  bool Placed() const { return placed_; }
  // Pass 2: the placed picture through the adjustment shader into the window (the default
  // framebuffer); shown as it is when the adjustment program cannot be built.
  void Draw(const std::array<PSConstantSlot, 6>& constants);
  // The window's pixels as last drawn, top-down.
  QImage ReadBack();

 private:
  void InitAdjust();
  void ReleaseFrameTextures();
  void ReleaseTarget();

  std::unique_ptr<QOpenGLContext> ctx_;
  QOpenGLFunctions* f_ = nullptr;
  GlslVariant variant_ = GlslVariant::k330;
  bool es_ = false;
  std::unique_ptr<QOpenGLShaderProgram> adjust_, placeNv12_, placeRgb_;
  std::unique_ptr<QOpenGLVertexArrayObject> stripVao_, quadVao_;
  QOpenGLBuffer stripVbo_{QOpenGLBuffer::VertexBuffer}, quadVbo_{QOpenGLBuffer::VertexBuffer};
  unsigned frameTex_[2] = {0, 0};  // luma (or RGB) and chroma
  int32_t texW_ = 0, texH_ = 0;
  bool texNv12_ = false;
  bool frameUploaded_ = false;
  unsigned target_ = 0, fbo_ = 0;  // window-sized texture holding the placed picture
  int32_t wWidth_ = 0, wHeight_ = 0;
  bool placed_ = false;  // the target texture holds the current picture
};

}  // namespace tessaro::video

// The presenter's OpenGL pipeline: one context with its programs and textures, and the passes
// that draw a frame. With an adjustment or a warp, pass 1 places the uploaded frame (NV12 as
// luma + chroma textures, or RGB32), letterboxed, into a window-sized texture and pass 2 draws
// that texture through the adjustment shader over a 360-vertex strip into the window. Without
// either, pass 2 would copy pass 1's pixels unchanged, so the frame is placed straight into the
// window instead: every window pixel is shaded once per frame.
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

  // Uploads a frame, remaking the frame textures on a new size/format: NV12 with its chroma
  // rows right after the luma rows, rows `rowBytes` apart (even, at least the chroma row width),
  // or top-down RGB32 with tight rows (`rowBytes` = w * 4). StageFrame lays frames out so.
  void Upload(const uint8_t* frame, int32_t rowBytes, int32_t w, int32_t h, bool nv12);

  // Sizes the window-sized texture `w` x `h` (made when an adjustment pass first needs it).
  void EnsureTarget(int32_t w, int32_t h);
  int32_t TargetWidth() const { return wWidth_; }
  int32_t TargetHeight() const { return wHeight_; }

  // Rebuilds the strip for warp factor `k`. New parameters or a new window size also move the
  // picture, so the placed picture is dropped too.
  void BuildScene(double k);
  // Draws the uploaded frame into the window (the default framebuffer): black, the frame
  // stretched into `dst` with NV12 converted per `colour`, then adjusted per `constants`.
  // `newFrame` says the frame textures changed since the last call; otherwise a picture placed
  // by an earlier call is reused for the adjustment pass. Shown unadjusted when the adjustment
  // program cannot be built.
  void Render(const TRect& dst, const YuvColour& colour,
              const std::array<PSConstantSlot, 6>& constants, bool newFrame);
  // Passes the last Render drew (1 or 2).
  int LastPasses() const { return lastPasses_; }
  // Counts the fragments each Render shades with an occlusion query, which waits for the draw.
  void SetCountFragments(bool on) { countFragments_ = on; }
  uint64_t LastFragments() const { return lastFragments_; }
  // The window's pixels as last drawn, top-down.
  QImage ReadBack();

 private:
  void InitAdjust();
  // Black, then the frame stretched into `dst`, into the bound framebuffer; `flip` -1 puts frame
  // row 0 at the top of a window, 1 at row 0 of a texture.
  void Place(const TRect& dst, const YuvColour& colour, float flip);
  void AdjustPass(const std::array<PSConstantSlot, 6>& constants);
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
  bool warped_ = false;  // the strip warps the picture: the adjustment pass must run
  int lastPasses_ = 0;
  bool countFragments_ = false;
  uint64_t lastFragments_ = 0;
};

}  // namespace tessaro::video

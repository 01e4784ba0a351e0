/*
 * Presents decoded frames through OpenGL in up to two passes. StageFrame packs a decoded sample
 * into staging memory, and Upload puts it into a luma and chroma texture pair or one RGBA texture.
 * The placing pass draws the frame letterboxed into a window-sized target, and the adjustment pass
 * draws that target into the window through the strip written by BuildScene. Unwarped with neutral
 * constants, Render places the frame straight into the window in one pass. Render relies on the
 * objects made by InitResources and the size recorded by EnsureTarget; the release methods drop GL
 * objects so later calls rebuild them.
 */
#include "video/gl_pipeline.h"

#include <cstddef>

#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>

#include "video/frame_copy.h"

#ifndef GL_UNPACK_ROW_LENGTH
#define GL_UNPACK_ROW_LENGTH 0x0CF2
#endif
#ifndef GL_SAMPLES_PASSED
#define GL_SAMPLES_PASSED 0x8914
#endif
#ifndef GL_QUERY_RESULT
#define GL_QUERY_RESULT 0x8866
#endif
#ifndef GL_RED
#define GL_RED 0x1903
#endif
#ifndef GL_RG
#define GL_RG 0x8227
#endif
#ifndef GL_R8
#define GL_R8 0x8229
#endif
#ifndef GL_RG8
#define GL_RG8 0x822B
#endif

namespace tessaro::video {

namespace {

std::unique_ptr<QOpenGLShaderProgram> Build(const std::string& vs, const std::string& fs,
                                            const char* attr0, const char* attr1) {
  auto p = std::make_unique<QOpenGLShaderProgram>();
  if (!p->addShaderFromSourceCode(QOpenGLShader::Vertex, vs.c_str()) ||
      !p->addShaderFromSourceCode(QOpenGLShader::Fragment, fs.c_str()))
    return nullptr;
  // Attribute locations must be bound before linking to take effect; on a compile or link failure
  // the unique_ptr frees the half-built program and nullptr is returned.
  p->bindAttributeLocation(attr0, 0);
  if (attr1) p->bindAttributeLocation(attr1, 1);
  if (!p->link()) return nullptr;
  return p;
}

GLuint NewTexture(QOpenGLFunctions* f, GLint internal, int w, int h, GLenum fmt) {
  GLuint t = 0;
  f->glGenTextures(1, &t);
  f->glBindTexture(GL_TEXTURE_2D, t);
  f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Storage is allocated without data, to be filled by glTexSubImage2D or by rendering; the
  // texture stays bound on return.
  f->glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, fmt, GL_UNSIGNED_BYTE, nullptr);
  return t;
}

}  // namespace

QSurfaceFormat RequestedFormat(bool legacy) {
  QSurfaceFormat f;
  f.setRenderableType(QSurfaceFormat::OpenGL);
  if (legacy) {
    f.setVersion(2, 1);
    f.setProfile(QSurfaceFormat::NoProfile);
  } else {
    f.setVersion(3, 3);
    f.setProfile(QSurfaceFormat::CoreProfile);
  }
  f.setDepthBufferSize(0);
  f.setStencilBufferSize(0);
  f.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  // Swaps wait for the vertical blank, so a picture never tears without a compositor. Only the
  // render thread waits there: frames are handed over without waiting for a draw.
  f.setSwapInterval(1);
  return f;
}

bool StageFrame(const uint8_t* sample, int32_t size, int32_t stride, int32_t width,
                int32_t height, bool nv12, std::vector<uint8_t>& staging) {
  if (!sample || width <= 0 || height <= 0) return false;
  if (nv12) {
    if (stride == 0) stride = width;
    // Staging rows are the even-rounded width apart for both planes, so a 1919-pixel frame is
    // staged in 1920-byte rows.
    const int32_t pitch = Nv12ChromaRowBytes(width);
    if (stride < pitch || size_t(size) < Nv12BytesNeeded(width, height, stride)) return false;
    staging.resize(size_t(pitch) * Nv12Rows(height));
    CopyNV12(sample, stride, staging.data(), width, height, pitch);
  } else {
    if (stride == 0) stride = width * 4;
    if (stride < width * 4 || size_t(size) < PlaneBytesNeeded(width * 4, height, stride))
      return false;
    staging.resize(size_t(width) * height * 4);
    FlipCopyRGB32(sample, stride, staging.data(), width, height, width * 4);
  }
  return true;
}

GlPipeline::GlPipeline() = default;
GlPipeline::~GlPipeline() = default;

bool GlPipeline::Create(const QSurfaceFormat& format) {
  ctx_ = std::make_unique<QOpenGLContext>();
  ctx_->setFormat(format);
  return ctx_->create();
}

bool GlPipeline::Valid() const {
  return ctx_ && ctx_->isValid();
}

bool GlPipeline::HasTwoChannelTextures() const {
  // The NV12 textures use the R8 and RG8 formats, core from GL 3.0 and otherwise available through
  // these extensions.
  return ctx_->format().version() >= qMakePair(3, 0) || ctx_->hasExtension("GL_ARB_texture_rg") ||
         ctx_->hasExtension("GL_EXT_texture_rg");
}

bool GlPipeline::InitResources(GlslVariant v, bool es) {
  variant_ = v;
  es_ = es;
  f_ = ctx_->functions();
  placeNv12_ =
      Build(PlaceVertexShader(v, es), PlaceFragmentShader(v, es, true), "position", nullptr);
  placeRgb_ =
      Build(PlaceVertexShader(v, es), PlaceFragmentShader(v, es, false), "position", nullptr);
  // Only the placing programs are required; a failed adjustment program leaves adjust_ null, and
  // AdjustPass retries it.
  if (!placeNv12_ || !placeRgb_) return false;
  InitAdjust();
  stripVao_ = std::make_unique<QOpenGLVertexArrayObject>();
  quadVao_ = std::make_unique<QOpenGLVertexArrayObject>();
  stripVao_->create();
  quadVao_->create();
  static const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
  quadVao_->bind();
  quadVbo_.create();
  quadVbo_.bind();
  quadVbo_.allocate(quad, sizeof quad);
  // Attribute pointers are recorded in the bound VAO against the bound buffer, so each VAO keeps
  // its own layout.
  f_->glEnableVertexAttribArray(0);
  f_->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  quadVao_->release();
  stripVao_->bind();
  stripVbo_.create();
  stripVbo_.setUsagePattern(QOpenGLBuffer::DynamicDraw);
  stripVbo_.bind();
  // Sized for the whole strip but left unfilled until BuildScene writes it.
  stripVbo_.allocate(int(sizeof(Strip)));
  f_->glEnableVertexAttribArray(0);
  f_->glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(StripVertex), nullptr);
  f_->glEnableVertexAttribArray(1);
  f_->glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(StripVertex),
                            reinterpret_cast<void*>(offsetof(StripVertex, u)));
  stripVao_->release();
  return true;
}

void GlPipeline::InitAdjust() {
  adjust_ = Build(AdjustVertexShader(variant_, es_), AdjustFragmentShader(variant_, es_),
                  "position", "texcoord");
  if (!adjust_) return;
  adjust_->bind();
  // S0 reads texture unit 0, where AdjustPass binds the placed picture.
  adjust_->setUniformValue("S0", 0);
  adjust_->setUniformValue("p1", kTapDistance, kTapDistance);
}

void GlPipeline::ReleaseFrameTextures() {
  // One call deletes both names; for RGB frames the second is 0, which GL ignores. With
  // frameUploaded_ cleared, Place shows only the cleared background until the next Upload.
  if (frameTex_[0]) f_->glDeleteTextures(2, frameTex_);
  frameTex_[0] = frameTex_[1] = 0;
  frameUploaded_ = false;
}

void GlPipeline::ReleaseTarget() {
  if (fbo_) f_->glDeleteFramebuffers(1, &fbo_);
  if (target_) f_->glDeleteTextures(1, &target_);
  fbo_ = target_ = 0;
  placed_ = false;
}

void GlPipeline::ReleaseAll() {
  if (!ctx_) return;
  if (f_) {
    ReleaseFrameTextures();
    ReleaseTarget();
  }
  wWidth_ = wHeight_ = 0;
  adjust_.reset();
  placeNv12_.reset();
  placeRgb_.reset();
  stripVao_.reset();
  quadVao_.reset();
  stripVbo_.destroy();
  quadVbo_.destroy();
  f_ = nullptr;
}

void GlPipeline::Upload(const uint8_t* frame, int32_t rowBytes, int32_t w, int32_t h,
                        bool nv12) {
  // Textures are recreated only when size or layout changes; otherwise their contents are replaced
  // in place.
  if (!frameTex_[0] || texW_ != w || texH_ != h || texNv12_ != nv12) {
    ReleaseFrameTextures();
    texW_ = w;
    texH_ = h;
    texNv12_ = nv12;
    if (nv12) {
      frameTex_[0] = NewTexture(f_, GL_R8, w, h, GL_RED);
      // One RG texel per U/V pair at half size rounded up: 1919 x 1079 gives 960 x 540.
      frameTex_[1] = NewTexture(f_, GL_RG8, (w + 1) / 2, (h + 1) / 2, GL_RG);
    } else {
      frameTex_[0] = NewTexture(f_, GL_RGBA8, w, h, GL_RGBA);
    }
  }
  // Row lengths are in pixels: one byte per luma sample, two per chroma pair, four per RGB32.
  const int32_t lumaRow = nv12 ? rowBytes : rowBytes / 4;
  f_->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Rows whose length differs from the width are described through ROW_LENGTH: 1920-byte rows of a
  // 1919-wide frame set 1920 for luma, while chroma rows of 960 pairs match their width and use 0.
  f_->glPixelStorei(GL_UNPACK_ROW_LENGTH, lumaRow != w ? lumaRow : 0);
  f_->glBindTexture(GL_TEXTURE_2D, frameTex_[0]);
  f_->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, nv12 ? GL_RED : GL_RGBA, GL_UNSIGNED_BYTE,
                      frame);
  if (nv12) {
    const int32_t chromaW = (w + 1) / 2, chromaRow = rowBytes / 2;
    f_->glPixelStorei(GL_UNPACK_ROW_LENGTH, chromaRow != chromaW ? chromaRow : 0);
    f_->glBindTexture(GL_TEXTURE_2D, frameTex_[1]);
    f_->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, chromaW, (h + 1) / 2, GL_RG, GL_UNSIGNED_BYTE,
                        frame + size_t(rowBytes) * h);
  }
  // Reset so later uploads do not inherit this frame's row length.
  f_->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  frameUploaded_ = true;
}

void GlPipeline::EnsureTarget(int32_t w, int32_t h) {
  // Only the size is recorded; Render makes the target at that size when it needs it. BuildScene
  // reads this size, so it has to follow EnsureTarget.
  if (w == wWidth_ && h == wHeight_) return;
  ReleaseTarget();
  wWidth_ = w;
  wHeight_ = h;
}

void GlPipeline::BuildScene(double k) {
  warped_ = k != 0;
  Strip strip = BuildStrip(wWidth_, wHeight_, k);
  // Unwarped, the texture coordinates are linear across the strip, so its outer columns alone
  // give the same picture: two triangles rasterise far faster than 358 slivers.
  if (!warped_) {
    // Vertices 2 and 3 take the last column's bottom and top, so the first four vertices span the
    // full width.
    strip[2] = strip[kStripVertices - 2];
    strip[3] = strip[kStripVertices - 1];
  }
  stripVbo_.bind();
  stripVbo_.write(0, strip.data(), int(sizeof strip));
  stripVbo_.release();
  // The next Render also reruns the placing pass.
  placed_ = false;
}

void GlPipeline::Render(const TRect& dst, const YuvColour& colour,
                        const std::array<PSConstantSlot, 6>& constants, bool newFrame) {
  if (newFrame) placed_ = false;
  auto* ef = ctx_->extraFunctions();
  GLuint query = 0;
  // The occlusion query counts samples of every pass of this draw; reading GL_QUERY_RESULT waits
  // until the GPU has finished them.
  if (countFragments_) {
    ef->glGenQueries(1, &query);
    ef->glBeginQuery(GL_SAMPLES_PASSED, query);
  }
  if (!warped_ && AdjustIsNeutral(constants)) {
    f_->glBindFramebuffer(GL_FRAMEBUFFER, ctx_->defaultFramebufferObject());
    // The single pass places straight into the window with flip -1, whereas the two-pass path
    // places into the target with flip 1.
    Place(dst, colour, -1.0f);
    lastPasses_ = 1;
  } else {
    if (!target_) {
      // Target texture and framebuffer are made at the recorded window size and kept until
      // ReleaseTarget.
      target_ = NewTexture(f_, GL_RGBA8, wWidth_, wHeight_, GL_RGBA);
      f_->glGenFramebuffers(1, &fbo_);
      f_->glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
      f_->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target_,
                                 0);
    }
    // A repaint with new constants reuses the placed picture: only the adjustment runs.
    lastPasses_ = placed_ ? 1 : 2;
    if (!placed_) {
      f_->glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
      Place(dst, colour, 1.0f);
      placed_ = true;
    }
    AdjustPass(constants);
  }
  if (countFragments_) {
    ef->glEndQuery(GL_SAMPLES_PASSED);
    GLuint n = 0;
    ef->glGetQueryObjectuiv(query, GL_QUERY_RESULT, &n);
    ef->glDeleteQueries(1, &query);
    lastFragments_ = n;
  }
}

void GlPipeline::Place(const TRect& dst, const YuvColour& colour, float flip) {
  f_->glViewport(0, 0, wWidth_, wHeight_);
  f_->glClearColor(0, 0, 0, 0);
  f_->glClear(GL_COLOR_BUFFER_BIT);
  // The whole target is cleared to transparent black first, which leaves the bars black; without
  // an uploaded frame or with an empty rectangle nothing else is drawn.
  if (frameUploaded_ && dst.right > dst.left && dst.bottom > dst.top) {
    // The placement is symmetric, so top-down and bottom-up rows give the same viewport.
    f_->glViewport(dst.left, dst.top, dst.right - dst.left, dst.bottom - dst.top);
    QOpenGLShaderProgram* p = texNv12_ ? placeNv12_.get() : placeRgb_.get();
    p->bind();
    p->setUniformValue("flip", flip);
    p->setUniformValue("Yt", 0);
    f_->glActiveTexture(GL_TEXTURE0);
    f_->glBindTexture(GL_TEXTURE_2D, frameTex_[0]);
    if (texNv12_) {
      p->setUniformValue("UVt", 1);
      // texH_ is passed as the picture height that decides the matrix of an untagged frame.
      const YuvMatrix ym = YuvToRgbMatrix(colour, texH_);
      // QMatrix3x3 reads its values row by row, so the column-major array arrives transposed and
      // transposed() restores it.
      p->setUniformValue("yuv", QMatrix3x3(ym.m.data()).transposed());
      p->setUniformValue("yuvOffset", ym.offset[0], ym.offset[1], ym.offset[2]);
      f_->glActiveTexture(GL_TEXTURE1);
      f_->glBindTexture(GL_TEXTURE_2D, frameTex_[1]);
      f_->glActiveTexture(GL_TEXTURE0);
    }
    quadVao_->bind();
    f_->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    quadVao_->release();
  }
}

void GlPipeline::AdjustPass(const std::array<PSConstantSlot, 6>& constants) {
  if (!adjust_) InitAdjust();  // retried on every draw after a failure
  f_->glBindFramebuffer(GL_FRAMEBUFFER, ctx_->defaultFramebufferObject());
  f_->glViewport(0, 0, wWidth_, wHeight_);
  f_->glActiveTexture(GL_TEXTURE0);
  f_->glBindTexture(GL_TEXTURE_2D, target_);
  if (adjust_) {
    adjust_->bind();
    adjust_->setUniformValue("target", float(wWidth_), float(wHeight_));
    // Only slots with a count are uploaded; a uniform keeps its last value in the program, so an
    // unset slot reads 0 only until it is first set.
    for (size_t i = 0; i < constants.size(); ++i)
      if (constants[i].count) adjust_->setUniformValue(kConstantNames[i], constants[i].value);
    stripVao_->bind();
    // Unwarped, BuildScene has folded the strip into its first four vertices.
    f_->glDrawArrays(GL_TRIANGLE_STRIP, 0, warped_ ? kStripVertices : 4);
    stripVao_->release();
  } else {
    // Without the adjustment the placed picture is shown as it is.
    f_->glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    auto* ef = ctx_->extraFunctions();
    ef->glBlitFramebuffer(0, 0, wWidth_, wHeight_, 0, 0, wWidth_, wHeight_, GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
  }
}

QImage GlPipeline::ReadBack() {
  QImage img(wWidth_, wHeight_, QImage::Format_RGBA8888);
  f_->glPixelStorei(GL_PACK_ALIGNMENT, 4);
  f_->glReadPixels(0, 0, wWidth_, wHeight_, GL_RGBA, GL_UNSIGNED_BYTE, img.bits());
  // GL returns rows bottom-up, so a vertical mirror gives a top-down image.
  return img.mirrored(false, true);
}

}  // namespace tessaro::video

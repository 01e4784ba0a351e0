#include "video/presenter.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <QBackingStore>
#include <QEvent>
#include <QOffscreenSurface>
#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <QPainter>
#include <QPointer>
#include <QThread>
#include <QWindow>

#include "video/frame_copy.h"
#include "video/geometry.h"

#ifndef GL_UNPACK_ROW_LENGTH
#define GL_UNPACK_ROW_LENGTH 0x0CF2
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

bool EnvSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::strcmp(v, "0") != 0;
}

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
  f.setSwapInterval(0);  // the compositor (or nothing, under Xvfb) paces presentation
  return f;
}

// Watches the target window's size on the UI thread, and paints the software path there.
class UiSide : public QObject {
 public:
  std::atomic<int> width{0}, height{0};
  QPointer<QWindow> window;
  std::unique_ptr<QBackingStore> store;

  void Watch(QWindow* w) {
    if (window) window->removeEventFilter(this);
    store.reset();
    window = w;
    if (w) {
      w->installEventFilter(this);
      Update();
    } else {
      width = height = 0;
    }
  }
  void Update() {
    if (!window) return;
    const qreal dpr = window->devicePixelRatio();
    width = int(window->width() * dpr + 0.5);
    height = int(window->height() * dpr + 0.5);
  }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == window && (e->type() == QEvent::Resize || e->type() == QEvent::Expose)) Update();
    return false;
  }
  // Software path: puts an already scaled picture on the window.
  bool Paint(const QImage& img) {
    if (!window || !window->isExposed()) return false;
    if (!store) store = std::make_unique<QBackingStore>(window);
    const QRect r(QPoint(0, 0), window->size());
    store->resize(r.size());
    store->beginPaint(r);
    {
      QPainter p(store->paintDevice());
      p.drawImage(r, img);
    }
    store->endPaint();
    store->flush(r);
    return true;
  }
};

}  // namespace

struct TfrmRenderer::Impl {
  // ---- set at construction ----
  bool useGDI = false;
  bool noNV12 = false;
  bool es = false;
  GlslVariant variant = GlslVariant::k330;
  QSurfaceFormat format;

  // ---- shared, lock-free ----
  std::atomic<bool> killed{false};
  std::atomic<QWindow*> tv{nullptr};
  std::atomic<QWindow*> sub{nullptr};
  std::atomic<int> displayMode{dmKeepAspectRatio};
  std::atomic<bool> capture{false};
  std::atomic<uint64_t> presented{0}, droppedBusy{0}, droppedOther{0};

  // The draw lock: taken with a try by the caller of DoRenderSample and released by the render
  // thread once the picture is presented, so it is a flag rather than a mutex.
  std::atomic<bool> busy{false};
  std::mutex idleMutex;
  std::condition_variable idleCv;

  // ---- parameters handed over by ResetDevice and SetPSConstant ----
  mutable std::mutex paramMutex;
  TVideoParam NewParam;
  double newAspect = 16.0 / 9.0;
  std::array<PSConstantSlot, 6> pss = InitialConstants();

  // ---- owned by whoever holds `busy` ----
  int32_t fWidth = 0, fHeight = 0;
  double fAspectRatio = 16.0 / 9.0;
  bool NV12 = false;
  bool stagingValid = false;  // the staging buffer holds a frame of the applied parameters
  bool sceneDirty = true;     // the strip must be rebuilt (new parameters)
  std::vector<uint8_t> staging;

  mutable std::mutex pictureMutex;
  QImage lastPicture;

  // ---- UI thread ----
  UiSide* ui = nullptr;
  std::unique_ptr<QOffscreenSurface> probeSurface;

  // ---- render thread ----
  QThread* thread = nullptr;
  QObject* worker = nullptr;  // lives on the render thread; jobs are queued to it
  struct Gl;
  std::unique_ptr<Gl> gl;

  void ReleaseBusy() {
    {
      std::lock_guard lk(idleMutex);
      busy = false;
    }
    idleCv.notify_all();
  }
  bool TryBusy() {
    bool expected = false;
    return busy.compare_exchange_strong(expected, true);
  }

  // Caller side, holding `busy` (or on the software path): applies pending parameters.
  void ApplyPending() {
    std::lock_guard lk(paramMutex);
    if (!NewParam.need_set) return;
    fWidth = NewParam.Width;
    fHeight = NewParam.Height;
    fAspectRatio = NewParam.AspectRatio;
    NV12 = NewParam.NV12;
    NewParam.need_set = false;
    stagingValid = false;
    sceneDirty = true;
  }

  bool CopyToStaging(const uint8_t* sample, int32_t size, int32_t stride);
  void RenderJob(bool upload);
  void SoftwareFrame(const uint8_t* sample, int32_t size, int32_t stride);
  int32_t PathCode() const {
    return useGDI ? kPathSoftware : noNV12 ? kPathOpenGLNoNV12 : kPathOpenGL;
  }
  void KeepPicture(QImage img) {
    std::lock_guard lk(pictureMutex);
    lastPicture = std::move(img);
  }
};

// Everything that lives in the GL context; used on the render thread only.
struct TfrmRenderer::Impl::Gl {
  std::unique_ptr<QOpenGLContext> ctx;
  QOpenGLFunctions* f = nullptr;
  std::unique_ptr<QOpenGLShaderProgram> adjust, placeNv12, placeRgb;
  std::unique_ptr<QOpenGLVertexArrayObject> stripVao, quadVao;
  QOpenGLBuffer stripVbo{QOpenGLBuffer::VertexBuffer}, quadVbo{QOpenGLBuffer::VertexBuffer};
  GLuint frameTex[2] = {0, 0};  // luma (or RGB) and chroma
  int32_t texW = 0, texH = 0;
  bool texNv12 = false;
  bool frameUploaded = false;
  GLuint target = 0, fbo = 0;  // window-sized texture holding the placed picture
  int32_t wWidth = 0, wHeight = 0;
  bool placed = false;  // the target texture holds the current picture

  bool Create(const QSurfaceFormat& format) {
    ctx = std::make_unique<QOpenGLContext>();
    ctx->setFormat(format);
    return ctx->create();
  }

  static std::unique_ptr<QOpenGLShaderProgram> Build(const std::string& vs, const std::string& fs,
                                                     const char* attr0, const char* attr1) {
    auto p = std::make_unique<QOpenGLShaderProgram>();
    if (!p->addShaderFromSourceCode(QOpenGLShader::Vertex, vs.c_str()) ||
        !p->addShaderFromSourceCode(QOpenGLShader::Fragment, fs.c_str()))
      return nullptr;
    p->bindAttributeLocation(attr0, 0);
    if (attr1) p->bindAttributeLocation(attr1, 1);
    if (!p->link()) return nullptr;
    return p;
  }

  // Programs and buffers that do not depend on the window; false when the context cannot run
  // the placing pass (the adjustment pass alone may fail: the picture then shows unadjusted).
  bool InitResources(GlslVariant v, bool es) {
    f = ctx->functions();
    placeNv12 =
        Build(PlaceVertexShader(v, es), PlaceFragmentShader(v, es, true), "position", nullptr);
    placeRgb =
        Build(PlaceVertexShader(v, es), PlaceFragmentShader(v, es, false), "position", nullptr);
    if (!placeNv12 || !placeRgb) return false;
    InitAdjust(v, es);
    stripVao = std::make_unique<QOpenGLVertexArrayObject>();
    quadVao = std::make_unique<QOpenGLVertexArrayObject>();
    stripVao->create();
    quadVao->create();
    static const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    quadVao->bind();
    quadVbo.create();
    quadVbo.bind();
    quadVbo.allocate(quad, sizeof quad);
    f->glEnableVertexAttribArray(0);
    f->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    quadVao->release();
    stripVao->bind();
    stripVbo.create();
    stripVbo.setUsagePattern(QOpenGLBuffer::DynamicDraw);
    stripVbo.bind();
    stripVbo.allocate(int(sizeof(Strip)));
    f->glEnableVertexAttribArray(0);
    f->glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(StripVertex), nullptr);
    f->glEnableVertexAttribArray(1);
    f->glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(StripVertex),
                             reinterpret_cast<void*>(offsetof(StripVertex, u)));
    stripVao->release();
    return true;
  }

  void InitAdjust(GlslVariant v, bool es) {
    adjust = Build(AdjustVertexShader(v, es), AdjustFragmentShader(v, es), "position", "texcoord");
    if (!adjust) return;
    adjust->bind();
    adjust->setUniformValue("S0", 0);
    adjust->setUniformValue("p1", kTapDistance, kTapDistance);
  }

  void ReleaseFrameTextures() {
    if (frameTex[0]) f->glDeleteTextures(2, frameTex);
    frameTex[0] = frameTex[1] = 0;
    frameUploaded = false;
  }
  void ReleaseTarget() {
    if (fbo) f->glDeleteFramebuffers(1, &fbo);
    if (target) f->glDeleteTextures(1, &target);
    fbo = target = 0;
    placed = false;
  }
  void ReleaseAll() {
    if (!ctx) return;
    if (f) {
      ReleaseFrameTextures();
      ReleaseTarget();
    }
    adjust.reset();
    placeNv12.reset();
    placeRgb.reset();
    stripVao.reset();
    quadVao.reset();
    stripVbo.destroy();
    quadVbo.destroy();
    f = nullptr;
  }

  static GLuint NewTexture(QOpenGLFunctions* f, GLint internal, int w, int h, GLenum fmt) {
    GLuint t = 0;
    f->glGenTextures(1, &t);
    f->glBindTexture(GL_TEXTURE_2D, t);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    f->glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, fmt, GL_UNSIGNED_BYTE, nullptr);
    return t;
  }

  void Upload(const std::vector<uint8_t>& staging, int32_t w, int32_t h, bool nv12) {
    if (!frameTex[0] || texW != w || texH != h || texNv12 != nv12) {
      ReleaseFrameTextures();
      texW = w;
      texH = h;
      texNv12 = nv12;
      if (nv12) {
        frameTex[0] = NewTexture(f, GL_R8, w, h, GL_RED);
        frameTex[1] = NewTexture(f, GL_RG8, (w + 1) / 2, (h + 1) / 2, GL_RG);
      } else {
        frameTex[0] = NewTexture(f, GL_RGBA8, w, h, GL_RGBA);
      }
    }
    // NV12 rows are staged at the chroma row width, one more than an odd luma width.
    const int32_t pitch = nv12 ? Nv12ChromaRowBytes(w) : w;
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (pitch != w) f->glPixelStorei(GL_UNPACK_ROW_LENGTH, pitch);
    f->glBindTexture(GL_TEXTURE_2D, frameTex[0]);
    f->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, nv12 ? GL_RED : GL_RGBA, GL_UNSIGNED_BYTE,
                       staging.data());
    if (pitch != w) f->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (nv12) {
      f->glBindTexture(GL_TEXTURE_2D, frameTex[1]);
      f->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, (w + 1) / 2, (h + 1) / 2, GL_RG, GL_UNSIGNED_BYTE,
                         staging.data() + size_t(pitch) * h);
    }
    frameUploaded = true;
  }

  void EnsureTarget(int32_t w, int32_t h) {
    if (target && w == wWidth && h == wHeight) return;
    ReleaseTarget();
    wWidth = w;
    wHeight = h;
    target = NewTexture(f, GL_RGBA8, w, h, GL_RGBA);
    f->glGenFramebuffers(1, &fbo);
    f->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  }

  void BuildScene(double k) {
    const Strip strip = BuildStrip(wWidth, wHeight, k);
    stripVbo.bind();
    stripVbo.write(0, strip.data(), int(sizeof strip));
    stripVbo.release();
  }

  // Pass 1: black, then the frame stretched into its place.
  void Place(const TRect& dst) {
    f->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    f->glViewport(0, 0, wWidth, wHeight);
    f->glClearColor(0, 0, 0, 0);
    f->glClear(GL_COLOR_BUFFER_BIT);
    if (frameUploaded && dst.right > dst.left && dst.bottom > dst.top) {
      // The placement is symmetric, so top-down and bottom-up rows give the same viewport.
      f->glViewport(dst.left, dst.top, dst.right - dst.left, dst.bottom - dst.top);
      QOpenGLShaderProgram* p = texNv12 ? placeNv12.get() : placeRgb.get();
      p->bind();
      p->setUniformValue("Yt", 0);
      f->glActiveTexture(GL_TEXTURE0);
      f->glBindTexture(GL_TEXTURE_2D, frameTex[0]);
      if (texNv12) {
        p->setUniformValue("UVt", 1);
        const auto m = YuvToRgbMatrix(IsHd(texW, texH)).m;
        p->setUniformValue("yuv", QMatrix3x3(m.data()).transposed());
        f->glActiveTexture(GL_TEXTURE1);
        f->glBindTexture(GL_TEXTURE_2D, frameTex[1]);
        f->glActiveTexture(GL_TEXTURE0);
      }
      quadVao->bind();
      f->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      quadVao->release();
    }
    placed = true;
  }

  // Pass 2: the placed picture through the adjustment shader into the window.
  void Draw(const std::array<PSConstantSlot, 6>& pss, GlslVariant v, bool es) {
    if (!adjust) InitAdjust(v, es);  // retried on every draw after a failure
    f->glBindFramebuffer(GL_FRAMEBUFFER, ctx->defaultFramebufferObject());
    f->glViewport(0, 0, wWidth, wHeight);
    f->glActiveTexture(GL_TEXTURE0);
    f->glBindTexture(GL_TEXTURE_2D, target);
    if (adjust) {
      adjust->bind();
      adjust->setUniformValue("target", float(wWidth), float(wHeight));
      for (size_t i = 0; i < pss.size(); ++i)
        if (pss[i].count) adjust->setUniformValue(kConstantNames[i], pss[i].value);
      stripVao->bind();
      f->glDrawArrays(GL_TRIANGLE_STRIP, 0, kStripVertices);
      stripVao->release();
    } else {
      // Without the adjustment the placed picture is shown as it is.
      f->glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
      auto* ef = ctx->extraFunctions();
      ef->glBlitFramebuffer(0, 0, wWidth, wHeight, 0, 0, wWidth, wHeight, GL_COLOR_BUFFER_BIT,
                            GL_NEAREST);
    }
  }

  QImage ReadBack() {
    QImage img(wWidth, wHeight, QImage::Format_RGBA8888);
    f->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    f->glReadPixels(0, 0, wWidth, wHeight, GL_RGBA, GL_UNSIGNED_BYTE, img.bits());
    return img.mirrored(false, true);
  }
};

bool TfrmRenderer::Impl::CopyToStaging(const uint8_t* sample, int32_t size, int32_t stride) {
  if (!sample || fWidth <= 0 || fHeight <= 0) return false;
  if (NV12) {
    if (stride == 0) stride = fWidth;
    const int32_t pitch = Nv12ChromaRowBytes(fWidth);
    if (stride < pitch || size_t(size) < Nv12BytesNeeded(fWidth, fHeight, stride)) return false;
    staging.resize(size_t(pitch) * Nv12Rows(fHeight));
    CopyNV12(sample, stride, staging.data(), fWidth, fHeight, pitch);
  } else {
    if (stride == 0) stride = fWidth * 4;
    if (stride < fWidth * 4 || size_t(size) < PlaneBytesNeeded(fWidth * 4, fHeight, stride))
      return false;
    staging.resize(size_t(fWidth) * fHeight * 4);
    FlipCopyRGB32(sample, stride, staging.data(), fWidth, fHeight, fWidth * 4);
  }
  return true;
}

void TfrmRenderer::Impl::RenderJob(bool upload) {
  struct Release {
    Impl* d;
    ~Release() { d->ReleaseBusy(); }
  } release{this};
  QWindow* w = tv.load();
  if (killed || !w || !gl) return;
  if (!gl->ctx || !gl->ctx->isValid()) {
    // The context was lost: make a new one; the frame is drawn from the staging copy.
    gl->ReleaseAll();
    if (!gl->Create(format) || !gl->ctx->makeCurrent(probeSurface.get()) ||
        !gl->InitResources(variant, es)) {
      ++droppedOther;
      return;
    }
    upload = stagingValid;
    sceneDirty = true;
  }
  if (!gl->ctx->makeCurrent(w)) {
    ++droppedOther;
    return;
  }
  const int32_t W = ui->width, H = ui->height;
  if (W <= 0 || H <= 0) {
    ++droppedOther;
    return;
  }
  if (W != gl->wWidth || H != gl->wHeight || !gl->target) {
    gl->EnsureTarget(W, H);
    sceneDirty = true;
  }
  if (killed) return;
  const auto mode = TDisplayMode(displayMode.load());
  if (sceneDirty) {
    gl->BuildScene(WarpFactor(fWidth, fHeight, mode));
    sceneDirty = false;
    gl->placed = false;
  }
  if (upload && stagingValid) gl->Upload(staging, fWidth, fHeight, NV12);
  if (killed) return;
  if (upload || !gl->placed) gl->Place(PlacePicture(W, H, fAspectRatio, mode));
  std::array<PSConstantSlot, 6> constants;
  {
    std::lock_guard lk(paramMutex);
    constants = pss;
  }
  if (killed) return;
  gl->Draw(constants, variant, es);
  if (capture) KeepPicture(gl->ReadBack());
  if (killed) return;
  gl->ctx->swapBuffers(w);
  ++presented;
}

void TfrmRenderer::Impl::SoftwareFrame(const uint8_t* sample, int32_t size, int32_t stride) {
  // Each call scales into its own image; the UI thread paints whichever arrives.
  int32_t fw, fh;
  {
    std::lock_guard lk(paramMutex);
    if (NewParam.need_set) {
      fWidth = NewParam.Width;
      fHeight = NewParam.Height;
      fAspectRatio = NewParam.AspectRatio;
      NV12 = NewParam.NV12;
      NewParam.need_set = false;
    }
    fw = fWidth;
    fh = fHeight;
  }
  const int32_t cw = ui->width, ch = ui->height;
  if (stride == 0) stride = fw * 3;
  if (!sample || fw <= 0 || fh <= 0 || cw <= 0 || ch <= 0 || stride < fw * 3 ||
      size_t(size) < PlaneBytesNeeded(fw * 3, fh, stride)) {
    ++droppedOther;
    return;
  }
  const int32_t pitch = AlignedStride(cw * 3);
  std::vector<uint8_t> bottomUp(size_t(pitch) * ch);
  StretchRGB24(sample, stride, bottomUp.data(), fw, fh, cw, ch, cw * 3);
  QImage img = QImage(bottomUp.data(), cw, ch, pitch, QImage::Format_BGR888).mirrored(false, true);
  QMetaObject::invokeMethod(
      ui,
      [this, img = std::move(img)] {
        if (killed || !ui->Paint(img)) {
          ++droppedOther;
          return;
        }
        if (capture) KeepPicture(img);
        ++presented;
      },
      Qt::QueuedConnection);
}

TfrmRenderer::TfrmRenderer(QWindow* dev) : d(std::make_unique<Impl>()) {
  d->ui = new UiSide;
  d->useGDI = true;
  if (!EnvSet("TESSARO_VIDEO_SOFTWARE")) {
    const char* glsl = std::getenv("TESSARO_VIDEO_GLSL");
    const bool legacy = glsl && std::strcmp(glsl, "120") == 0;
    d->es = QOpenGLContext::openGLModuleType() == QOpenGLContext::LibGLES;
    d->probeSurface = std::make_unique<QOffscreenSurface>();
    d->probeSurface->setFormat(RequestedFormat(legacy || d->es));
    d->probeSurface->create();
    d->thread = new QThread;
    d->thread->setObjectName("tessaro-presenter");
    d->worker = new QObject;
    d->worker->moveToThread(d->thread);
    QObject::connect(d->thread, &QThread::finished, d->worker, &QObject::deleteLater);
    d->thread->start();
    // The context and everything in it are made on the render thread, which owns them.
    bool ok = false;
    QMetaObject::invokeMethod(
        d->worker,
        [&] {
          auto gl = std::make_unique<Impl::Gl>();
          bool created = gl->Create(RequestedFormat(legacy || d->es));
          if (!created && !legacy) created = gl->Create(RequestedFormat(true));
          if (!created) return;
          d->format = gl->ctx->format();
          const bool core = !d->es && d->format.version() >= qMakePair(3, 3) &&
                            d->format.profile() == QSurfaceFormat::CoreProfile;
          d->variant = core ? GlslVariant::k330 : GlslVariant::k120;
          if (!gl->ctx->makeCurrent(d->probeSurface.get())) return;
          if (gl->InitResources(d->variant, d->es)) {
            const bool rg = d->format.version() >= qMakePair(3, 0) ||
                            gl->ctx->hasExtension("GL_ARB_texture_rg") ||
                            gl->ctx->hasExtension("GL_EXT_texture_rg");
            d->noNV12 = !rg || EnvSet("TESSARO_VIDEO_NO_NV12");
            d->gl = std::move(gl);
            ok = true;
          } else {
            gl->ReleaseAll();
          }
        },
        Qt::BlockingQueuedConnection);
    if (ok) {
      d->useGDI = false;
    } else {
      d->thread->quit();
      d->thread->wait();
      delete d->thread;
      d->thread = nullptr;
      d->worker = nullptr;
    }
  }
  SetVideoWindow(dev);
}

TfrmRenderer::~TfrmRenderer() {
  Kill();
  if (d->thread) {
    QMetaObject::invokeMethod(
        d->worker,
        [this] {
          if (d->gl->ctx->makeCurrent(d->probeSurface.get())) d->gl->ReleaseAll();
          d->gl.reset();
        },
        Qt::BlockingQueuedConnection);
    d->thread->quit();
    d->thread->wait();
    delete d->thread;
  }
  d->probeSurface.reset();
  delete d->ui;
}

int32_t TfrmRenderer::SetVideoWindow(QWindow* w) {
  if (w && !w->handle()) {
    if (d->useGDI) {
      w->setSurfaceType(QSurface::RasterSurface);
    } else {
      w->setSurfaceType(QSurface::OpenGLSurface);
      w->setFormat(d->format);
    }
    w->create();
  }
  d->tv = w;
  d->ui->Watch(w);
  WaitIdle(1000);  // no draw may still use the previous window
  return ResetDevice(0, 0, 0.0, false);
}

QWindow* TfrmRenderer::TV() const {
  return d->tv;
}
void TfrmRenderer::SetSubtitleWindow(QWindow* w) {
  d->sub = w;
}
QWindow* TfrmRenderer::SUB() const {
  return d->sub;
}

int32_t TfrmRenderer::ResetDevice(int32_t vWidth, int32_t vHeight, double vAspect, bool vNV12) {
  const int32_t code = d->PathCode();
  std::lock_guard lk(d->paramMutex);
  TVideoParam& p = d->NewParam;
  if (p.need_set && vAspect == 0) return code;
  if (vAspect != 0) d->newAspect = vAspect;
  p.need_set = false;
  // The applied values are only written under this lock, so reading them here is safe.
  p.Width = vWidth > 0 ? vWidth : d->fWidth;
  p.Height = vHeight > 0 ? vHeight : d->fHeight;
  if (vAspect > 0) {
    p.AspectRatio = vAspect;
    p.NV12 = vNV12;
  } else {
    p.AspectRatio = d->fAspectRatio;
    p.NV12 = d->NV12;
  }
  p.need_set = true;
  return code;
}

void TfrmRenderer::DoRenderSample(const uint8_t* Sample, int32_t sSize, int64_t sTime,
                                  int64_t eTime, bool repeats, int32_t stride) {
  (void)sTime;
  (void)eTime;  // timing is the filter's business
  if (d->killed || !d->tv.load()) return;
  if (d->useGDI) {
    d->SoftwareFrame(Sample, sSize, stride);
    return;
  }
  if (!d->TryBusy()) {
    ++d->droppedBusy;
    return;
  }
  if (d->killed) {
    d->ReleaseBusy();
    return;
  }
  d->ApplyPending();
  const bool upload = !repeats || !d->stagingValid;
  if (upload) {
    d->stagingValid = d->CopyToStaging(Sample, sSize, stride);
    if (!d->stagingValid) {
      ++d->droppedOther;
      d->ReleaseBusy();
      return;
    }
  }
  QMetaObject::invokeMethod(
      d->worker, [this, upload] { d->RenderJob(upload); }, Qt::QueuedConnection);
}

void TfrmRenderer::SetPSConstant(int idx, float vl) {
  if (idx < kFirstConstant || idx > kLastConstant) return;
  std::lock_guard lk(d->paramMutex);
  d->pss[idx - kFirstConstant] = {vl, 1};
}

void TfrmRenderer::SetDisplayMode(TDisplayMode dm) {
  d->displayMode = dm;
}
TDisplayMode TfrmRenderer::DisplayMode() const {
  return TDisplayMode(d->displayMode.load());
}

void TfrmRenderer::Kill() {
  d->killed = true;
  WaitIdle(1000);
}

bool TfrmRenderer::killed() const {
  return d->killed;
}

double TfrmRenderer::NewAspect() const {
  std::lock_guard lk(d->paramMutex);
  return d->newAspect;
}

bool TfrmRenderer::useGDI() const {
  return d->useGDI;
}
bool TfrmRenderer::noNV12() const {
  return d->noNV12;
}
GlslVariant TfrmRenderer::Variant() const {
  return d->variant;
}

TfrmRenderer::Stats TfrmRenderer::GetStats() const {
  return {d->presented.load(), d->droppedBusy.load(), d->droppedOther.load()};
}

bool TfrmRenderer::WaitIdle(int timeoutMs) {
  std::unique_lock lk(d->idleMutex);
  return d->idleCv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return !d->busy; });
}

void TfrmRenderer::SetCapture(bool on) {
  d->capture = on;
}

QImage TfrmRenderer::LastPicture() const {
  std::lock_guard lk(d->pictureMutex);
  return d->lastPicture;
}

}  // namespace tessaro::video

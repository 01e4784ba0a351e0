#include "video/presenter.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QThread>
#include <QWindow>

#include "video/frame_copy.h"
#include "video/gl_pipeline.h"
#include "video/software_path.h"
#include "video/target_window.h"

namespace tessaro::video {

namespace {

bool EnvSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::strcmp(v, "0") != 0;
}

}  // namespace

struct TfrmRenderer::Impl {
  // ---- set at construction ----
  // Set last by the render thread's final task. Qt's queued calls and thread join synchronise
  // in code the race detector cannot see; this release/acquire pair states the same order.
  std::atomic<bool> workerDone{false};
  // Set by the render thread when its context is ready. The call that sets it up blocks on
  // Qt's own semaphore, which ThreadSanitizer cannot see: an atomic gives it the ordering, and
  // the render thread touches nothing on the caller's stack, whose slots are soon reused.
  std::atomic<bool> contextReady{false};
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
  std::atomic<bool> countFragments{false};
  std::atomic<int> lastPasses{0};
  std::atomic<uint64_t> lastFragments{0};
  std::atomic<uint64_t> presented{0}, droppedBusy{0}, droppedOther{0};

  // The draw lock: taken with a try by the caller of DoRenderSample and released by the render
  // thread once the picture is presented, so it is a flag rather than a mutex. It changes only
  // under idleMutex, which also guards the pending frame.
  std::atomic<bool> busy{false};
  bool busyRepeat = false;  // the draw in progress redraws what was uploaded
  std::mutex idleMutex;
  std::condition_variable idleCv;
  // A new frame that found a repaint in progress, drawn right after it.
  bool pendingFrame = false;
  std::vector<uint8_t> pendingStaging;
  TVideoParam pendingParam;  // need_set: it carries parameters not yet applied

  // Something shown changed since the last draw began (parameters, constants, window size or
  // exposure), so a redraw of the same picture would differ from what is on screen.
  std::atomic<bool> stale{true};

  // ---- parameters handed over by ResetDevice and SetPSConstant ----
  mutable std::mutex paramMutex;
  TVideoParam NewParam;
  double newAspect = 16.0 / 9.0;
  std::array<PSConstantSlot, 6> pss = InitialConstants();
  YuvColour colour;

  // ---- owned by whoever holds `busy` ----
  int32_t fWidth = 0, fHeight = 0;
  double fAspectRatio = 16.0 / 9.0;
  bool NV12 = false;
  // The presenter holds the frame of the applied parameters: in the staging buffer, in the
  // caller's buffer it still holds (`held`, until uploaded), or uploaded in the frame textures.
  bool stagingValid = false;
  enum class Source { kCopy, kHeld, kTexture } source = Source::kCopy;
  bool sceneDirty = true;  // the strip must be rebuilt (new parameters)
  std::vector<uint8_t> staging;
  // A frame referenced instead of copied: its caller's buffer, kept alive by `held`.
  std::shared_ptr<const void> held;
  const uint8_t* heldData = nullptr;
  int32_t heldRowBytes = 0;

  mutable std::mutex pictureMutex;
  QImage lastPicture;

  // Software path: the newest scaled picture not yet painted; one paint is queued for it.
  std::mutex unpaintedMutex;
  QImage unpainted;
  bool paintQueued = false;

  // ---- UI thread ----
  TargetWindow* ui = nullptr;
  std::unique_ptr<QOffscreenSurface> probeSurface;

  // ---- render thread ----
  QThread* thread = nullptr;
  QObject* worker = nullptr;  // lives on the render thread; jobs are queued to it
  std::unique_ptr<GlPipeline> gl;

  // Called by the holder of `busy` when its draw is over: true when a pending frame has been
  // moved into the staging buffer and `busy` is kept for drawing it; else releases `busy`.
  bool TakePendingOrRelease() {
    {
      std::lock_guard lk(idleMutex);
      if (pendingFrame && !killed) {
        pendingFrame = false;
        busyRepeat = false;
        staging.swap(pendingStaging);
        stagingValid = true;
        source = Source::kCopy;
        held.reset();
        if (pendingParam.need_set) {
          std::lock_guard plk(paramMutex);
          fWidth = pendingParam.Width;
          fHeight = pendingParam.Height;
          fAspectRatio = pendingParam.AspectRatio;
          NV12 = pendingParam.NV12;
          sceneDirty = true;
        }
        return true;
      }
      pendingFrame = false;
      busy = false;
    }
    idleCv.notify_all();
    return false;
  }
  // Under idleMutex, with a draw in progress: stages a new frame to follow it. Parameters
  // pending from ResetDevice go with the frame.
  bool StagePending(const uint8_t* sample, int32_t size, int32_t stride) {
    {
      std::lock_guard plk(paramMutex);
      if (NewParam.need_set) {
        pendingParam = NewParam;
        NewParam.need_set = false;
      } else if (!pendingFrame) {
        pendingParam = {fWidth, fHeight, fAspectRatio, NV12, false};
      }
    }
    pendingFrame = StageFrame(sample, size, stride, pendingParam.Width, pendingParam.Height,
                              pendingParam.NV12, pendingStaging);
    if (!pendingFrame && pendingParam.need_set) {
      std::lock_guard plk(paramMutex);
      if (!NewParam.need_set) NewParam = pendingParam;  // not lost with the unreadable frame
    }
    return pendingFrame;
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
    held.reset();
    sceneDirty = true;
  }
  // Caller side, holding `busy`: takes the frame to upload, by reference when its owner lets us
  // keep it and the textures can read it in place, else as a copy.
  bool TakeFrame(const uint8_t* sample, int32_t size, int32_t stride,
                 std::shared_ptr<const void> keep) {
    held.reset();
    if (keep && sample && NV12 && fWidth > 0 && fHeight > 0) {
      const int32_t rowBytes = stride == 0 ? fWidth : stride;
      // Chroma pairs must start on whole rows of pairs; ES 2 cannot skip row padding.
      const bool inPlace = rowBytes % 2 == 0 && rowBytes >= Nv12ChromaRowBytes(fWidth) &&
                           (!es || rowBytes == Nv12ChromaRowBytes(fWidth));
      if (inPlace) {
        if (size_t(size) < Nv12BytesNeeded(fWidth, fHeight, rowBytes)) return false;
        held = std::move(keep);
        heldData = sample;
        std::vector<uint8_t>().swap(staging);  // no copy of earlier frames lingers
        heldRowBytes = rowBytes;
        source = Source::kHeld;
        return true;
      }
    }
    source = Source::kCopy;
    return StageFrame(sample, size, stride, fWidth, fHeight, NV12, staging);
  }

  void RenderJob(bool upload);
  void DrawOnce(bool upload);
  void SoftwareFrame(const uint8_t* sample, int32_t size, int32_t stride);
  int32_t PathCode() const {
    return useGDI ? kPathSoftware : noNV12 ? kPathOpenGLNoNV12 : kPathOpenGL;
  }
  void KeepPicture(QImage img) {
    std::lock_guard lk(pictureMutex);
    lastPicture = std::move(img);
  }
};

void TfrmRenderer::Impl::RenderJob(bool upload) {
  DrawOnce(upload);
  while (TakePendingOrRelease()) DrawOnce(true);
}

void TfrmRenderer::Impl::DrawOnce(bool upload) {
  stale = false;  // a change from now on needs another draw
  QWindow* w = tv.load();
  if (killed || !w || !gl) return;
  if (!gl->Valid()) {
    // The context was lost: make a new one; the frame is drawn from the staging copy.
    gl->ReleaseAll();
    if (!gl->Create(format) || !gl->Context()->makeCurrent(probeSurface.get()) ||
        !gl->InitResources(variant, es)) {
      ++droppedOther;
      return;
    }
    // A frame that was only in the lost textures is gone: drawn again from the next frame or
    // repaint that brings its bytes.
    if (source == Source::kTexture) stagingValid = false;
    upload = stagingValid;
    sceneDirty = true;
  }
  if (!gl->Context()->makeCurrent(w)) {
    ++droppedOther;
    return;
  }
  const int32_t W = ui->Width(), H = ui->Height();
  if (W <= 0 || H <= 0) {
    ++droppedOther;
    return;
  }
  if (W != gl->TargetWidth() || H != gl->TargetHeight()) {
    gl->EnsureTarget(W, H);
    sceneDirty = true;
  }
  if (killed) return;
  const auto mode = TDisplayMode(displayMode.load());
  if (sceneDirty) {
    gl->BuildScene(WarpFactor(fWidth, fHeight, mode));
    sceneDirty = false;
  }
  if (upload && stagingValid) {
    if (source == Source::kHeld) {
      gl->Upload(heldData, heldRowBytes, fWidth, fHeight, NV12);
      // Uploaded: the caller's buffer goes back to its owner, the textures keep the picture.
      held.reset();
      heldData = nullptr;
      source = Source::kTexture;
    } else if (source == Source::kCopy) {
      gl->Upload(staging.data(), NV12 ? Nv12ChromaRowBytes(fWidth) : fWidth * 4, fWidth, fHeight,
                 NV12);
    }
  }
  if (killed) return;
  std::array<PSConstantSlot, 6> constants;
  YuvColour yuv;
  {
    std::lock_guard lk(paramMutex);
    constants = pss;
    yuv = colour;
  }
  gl->SetCountFragments(countFragments);
  gl->Render(PlacePicture(W, H, fAspectRatio, mode), yuv, constants, upload);
  lastPasses = gl->LastPasses();
  lastFragments = gl->LastFragments();
  if (capture) KeepPicture(gl->ReadBack());
  if (killed) return;
  gl->Context()->swapBuffers(w);
  ++presented;
}

void TfrmRenderer::Impl::SoftwareFrame(const uint8_t* sample, int32_t size, int32_t stride) {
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
  QImage img = ScaleToWindow(sample, size, stride, fw, fh, ui->Width(), ui->Height());
  if (img.isNull()) {
    ++droppedOther;
    return;
  }
  // A busy UI thread gets only the newest picture: one still unpainted is replaced.
  {
    std::lock_guard lk(unpaintedMutex);
    if (!unpainted.isNull()) ++droppedBusy;
    unpainted = std::move(img);
    if (paintQueued) return;
    paintQueued = true;
  }
  QMetaObject::invokeMethod(
      ui,
      [this] {
        QImage next;
        {
          std::lock_guard lk(unpaintedMutex);
          next.swap(unpainted);
          paintQueued = false;
        }
        if (killed || !ui->Paint(next)) {
          ++droppedOther;
          return;
        }
        if (capture) KeepPicture(next);
        ++presented;
      },
      Qt::QueuedConnection);
}

TfrmRenderer::TfrmRenderer(QWindow* dev) : d_(std::make_unique<Impl>()) {
  d_->ui = new TargetWindow([d = d_.get()] { d->stale = true; });
  d_->useGDI = true;
  if (!EnvSet("TESSARO_VIDEO_SOFTWARE")) {
    const char* glsl = std::getenv("TESSARO_VIDEO_GLSL");
    const bool legacy = glsl && std::strcmp(glsl, "120") == 0;
    d_->es = QOpenGLContext::openGLModuleType() == QOpenGLContext::LibGLES;
    d_->probeSurface = std::make_unique<QOffscreenSurface>();
    d_->probeSurface->setFormat(RequestedFormat(legacy || d_->es));
    d_->probeSurface->create();
    d_->thread = new QThread;
    d_->thread->setObjectName("tessaro-presenter");
    d_->worker = new QObject;
    d_->worker->moveToThread(d_->thread);
    QObject::connect(d_->thread, &QThread::finished, d_->worker, &QObject::deleteLater);
    d_->thread->start();
    // The context and everything in it are made on the render thread, which owns them.
    QMetaObject::invokeMethod(
        d_->worker,
        [this, legacy] {
          auto gl = std::make_unique<GlPipeline>();
          bool created = gl->Create(RequestedFormat(legacy || d_->es));
          if (!created && !legacy) created = gl->Create(RequestedFormat(true));
          if (!created) return;
          d_->format = gl->Context()->format();
          const bool core = !d_->es && d_->format.version() >= qMakePair(3, 3) &&
                            d_->format.profile() == QSurfaceFormat::CoreProfile;
          d_->variant = core ? GlslVariant::k330 : GlslVariant::k120;
          if (!gl->Context()->makeCurrent(d_->probeSurface.get())) return;
          if (gl->InitResources(d_->variant, d_->es)) {
            d_->noNV12 = !gl->HasTwoChannelTextures() || EnvSet("TESSARO_VIDEO_NO_NV12");
            d_->gl = std::move(gl);
            d_->contextReady.store(true, std::memory_order_release);
          } else {
            gl->ReleaseAll();
          }
        },
        Qt::BlockingQueuedConnection);
    if (d_->contextReady.load(std::memory_order_acquire)) {
      d_->useGDI = false;
    } else {
      d_->thread->quit();
      d_->thread->wait();
      delete d_->thread;
      d_->thread = nullptr;
      d_->worker = nullptr;
    }
  }
  SetVideoWindow(dev);
}

TfrmRenderer::~TfrmRenderer() {
  Kill();
  if (d_->thread) {
    const bool ran = QMetaObject::invokeMethod(
        d_->worker,
        [this] {
          if (d_->gl->Context()->makeCurrent(d_->probeSurface.get())) d_->gl->ReleaseAll();
          d_->gl.reset();
          d_->workerDone.store(true, std::memory_order_release);
        },
        Qt::BlockingQueuedConnection);
    d_->thread->quit();
    d_->thread->wait();
    delete d_->thread;
    while (ran && !d_->workerDone.load(std::memory_order_acquire)) std::this_thread::yield();
  }
  d_->probeSurface.reset();
  delete d_->ui;
}

int32_t TfrmRenderer::SetVideoWindow(QWindow* w) {
  if (w && !w->handle()) {
    if (d_->useGDI) {
      w->setSurfaceType(QSurface::RasterSurface);
    } else {
      w->setSurfaceType(QSurface::OpenGLSurface);
      w->setFormat(d_->format);
    }
    w->create();
  }
  d_->tv = w;
  d_->ui->Watch(w);
  WaitIdle(1000);  // no draw may still use the previous window
  return ResetDevice(0, 0, 0.0, false);
}

QWindow* TfrmRenderer::TV() const {
  return d_->tv;
}
void TfrmRenderer::SetSubtitleWindow(QWindow* w) {
  d_->sub = w;
}
QWindow* TfrmRenderer::SUB() const {
  return d_->sub;
}

int32_t TfrmRenderer::ResetDevice(int32_t vWidth, int32_t vHeight, double vAspect, bool vNV12) {
  const int32_t code = d_->PathCode();
  std::lock_guard lk(d_->paramMutex);
  TVideoParam& p = d_->NewParam;
  if (p.need_set && vAspect == 0) return code;
  if (vAspect != 0) d_->newAspect = vAspect;
  p.need_set = false;
  // The applied values are only written under this lock, so reading them here is safe.
  p.Width = vWidth > 0 ? vWidth : d_->fWidth;
  p.Height = vHeight > 0 ? vHeight : d_->fHeight;
  if (vAspect > 0) {
    p.AspectRatio = vAspect;
    p.NV12 = vNV12;
  } else {
    p.AspectRatio = d_->fAspectRatio;
    p.NV12 = d_->NV12;
  }
  p.need_set = true;
  d_->stale = true;
  return code;
}

void TfrmRenderer::DoRenderSample(const uint8_t* Sample, int32_t sSize, int64_t sTime,
                                  int64_t eTime, bool repeats, int32_t stride,
                                  std::shared_ptr<const void> keep) {
  (void)sTime;
  (void)eTime;  // timing is the filter's business
  if (d_->killed || !d_->tv.load()) return;
  if (d_->useGDI) {
    d_->SoftwareFrame(Sample, sSize, stride);
    return;
  }
  {
    std::lock_guard lk(d_->idleMutex);
    if (d_->busy) {
      // Only a redraw of the same picture may be lost; a new frame that finds one in progress
      // (a paused seek against the repaint timer) follows it, replacing any frame still waiting.
      if (repeats || !d_->busyRepeat) {
        ++d_->droppedBusy;
      } else {
        if (d_->pendingFrame) ++d_->droppedBusy;
        if (!d_->StagePending(Sample, sSize, stride)) ++d_->droppedOther;
      }
      return;
    }
    if (d_->killed) return;
    d_->busy = true;
    d_->busyRepeat = repeats;
  }
  d_->ApplyPending();
  bool upload = !repeats || !d_->stagingValid;
  if (upload) {
    d_->stagingValid = d_->TakeFrame(Sample, sSize, stride, std::move(keep));
    if (!d_->stagingValid) {
      ++d_->droppedOther;
      if (!d_->TakePendingOrRelease()) return;
      upload = true;
    }
  }
  QMetaObject::invokeMethod(
      d_->worker, [this, upload] { d_->RenderJob(upload); }, Qt::QueuedConnection);
}

void TfrmRenderer::SetPSConstant(int idx, float vl) {
  if (idx < kFirstConstant || idx > kLastConstant) return;
  std::lock_guard lk(d_->paramMutex);
  d_->pss[idx - kFirstConstant] = {vl, 1};
  d_->stale = true;
}

void TfrmRenderer::SetYuvColour(const YuvColour& c) {
  std::lock_guard lk(d_->paramMutex);
  d_->colour = c;
  d_->stale = true;
}

void TfrmRenderer::SetDisplayMode(TDisplayMode dm) {
  d_->displayMode = dm;
  d_->stale = true;
}
TDisplayMode TfrmRenderer::DisplayMode() const {
  return TDisplayMode(d_->displayMode.load());
}

void TfrmRenderer::Kill() {
  d_->killed = true;
  WaitIdle(1000);
}

bool TfrmRenderer::NeedsRedraw() const {
  return d_->stale;
}

bool TfrmRenderer::killed() const {
  return d_->killed;
}

double TfrmRenderer::NewAspect() const {
  std::lock_guard lk(d_->paramMutex);
  return d_->newAspect;
}

bool TfrmRenderer::useGDI() const {
  return d_->useGDI;
}
bool TfrmRenderer::noNV12() const {
  return d_->noNV12;
}
GlslVariant TfrmRenderer::Variant() const {
  return d_->variant;
}

TfrmRenderer::Stats TfrmRenderer::GetStats() const {
  return {d_->presented.load(), d_->droppedBusy.load(), d_->droppedOther.load(),
          d_->lastPasses.load(), d_->lastFragments.load()};
}

bool TfrmRenderer::WaitIdle(int timeoutMs) {
  std::unique_lock lk(d_->idleMutex);
  return d_->idleCv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return !d_->busy; });
}

void TfrmRenderer::SetCapture(bool on) {
  d_->capture = on;
}

void TfrmRenderer::SetCountFragments(bool on) {
  d_->countFragments = on;
}

QImage TfrmRenderer::LastPicture() const {
  std::lock_guard lk(d_->pictureMutex);
  return d_->lastPicture;
}

}  // namespace tessaro::video

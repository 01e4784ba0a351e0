// The presenter: turns one decoded frame in memory into pixels in a target window.
//
// OpenGL path: the presenter owns one GL context (GlPipeline) on a render thread of its own.
// The caller's thread hands the frame over (holding the caller's buffer until the upload, or
// copying it into the presenter's staging buffer) and returns;
// the render thread uploads it in the decoder's format (NV12 as luma + chroma textures, or
// RGB32) and places it letterboxed straight into the window; with an adjustment or a warp it is
// placed into a window-sized texture and drawn through the adjustment shader over a 360-vertex
// strip. Only one draw is ever in flight and the caller
// never waits for it: a frame that arrives while another frame is drawn is dropped, one that
// finds a redraw of the old picture in progress is drawn right after it.
//
// Software path (no usable OpenGL at construction, or TESSARO_VIDEO_SOFTWARE=1): RGB24 frames
// are scaled to the window by ScaleToWindow and painted on the UI thread, without adjustment.
// At most one picture waits for the UI thread: a newer one replaces it.
//
// This class is the hand-over between those threads: the draw lock, pending parameters, Kill.
//
// Construct, SetVideoWindow and destroy on the UI (GUI) thread. The target window must outlive
// its use: switch it away with SetVideoWindow(nullptr) (or Kill) before destroying it.
#pragma once

#include <cstdint>
#include <memory>

#include <QImage>

#include "platform/common/shared_types.h"
#include "video/adjust.h"

class QWindow;

namespace tessaro::video {

// Rendering path reported by SetVideoWindow and ResetDevice.
enum TRenderPath : int32_t {
  kPathOpenGL = 0,        // OpenGL with the NV12 path
  kPathSoftware = 1,      // no usable OpenGL
  kPathOpenGLNoNV12 = 2,  // OpenGL without two-channel textures: RGB32 frames only
};

// Pending picture parameters handed from ResetDevice to the next draw.
struct TVideoParam {
  int32_t Width = 0;
  int32_t Height = 0;
  double AspectRatio = 0;
  bool NV12 = false;
  bool need_set = false;
};

class TfrmRenderer {
 public:
  // Decides the path: OpenGL unless no context can be made (or the software path is forced).
  // TESSARO_VIDEO_GLSL=120 asks for a legacy context and the GLSL 1.20 shaders;
  // TESSARO_VIDEO_NO_NV12=1 reports the path without two-channel textures.
  explicit TfrmRenderer(QWindow* dev);
  ~TfrmRenderer();
  TfrmRenderer(const TfrmRenderer&) = delete;
  TfrmRenderer& operator=(const TfrmRenderer&) = delete;

  // Makes `w` the target (creating its native window with a matching surface if needed), waits
  // for a draw into the old target to finish, and re-applies the current picture parameters.
  // Returns the path code.
  int32_t SetVideoWindow(QWindow* w);
  QWindow* TV() const;
  void SetSubtitleWindow(QWindow* w);  // stored only
  QWindow* SUB() const;

  // Records picture parameters for the next draw; aspect 0 is a refresh that keeps the current
  // picture and never overwrites a pending change. Returns the path code.
  int32_t ResetDevice(int32_t vWidth, int32_t vHeight, double vAspect, bool vNV12);

  // Draws one frame laid out per the applied parameters: NV12 (chroma plane right after the
  // luma rows) or bottom-up RGB32 on OpenGL, bottom-up RGB24 on the software path. `stride` is
  // the distance between rows in bytes, 0 for tight rows. A frame shorter than `sSize` needs is
  // not drawn. `repeats` redraws what was uploaded last; `Sample` is read only when that upload
  // is gone (new parameters). Safe to call from any thread; never waits for drawing.
  // The frame is copied before the call returns, unless `keep` is given: then the presenter may
  // instead hold `keep`, which keeps `Sample` readable and unchanged, until its upload is done
  // (NV12 frames whose rows the textures can read in place).
  void DoRenderSample(const uint8_t* Sample, int32_t sSize, int64_t sTime, int64_t eTime,
                      bool repeats, int32_t stride = 0, std::shared_ptr<const void> keep = {});

  // Adjustment constant c3..c8; other indexes are ignored. Shows from the next draw on.
  void SetPSConstant(int idx, float vl);

  // How NV12 frames are turned into RGB from the next upload on (untagged: by their height).
  void SetYuvColour(const YuvColour& c);

  // Read by the next placement of a frame (and, for the warp, the next new parameters).
  void SetDisplayMode(TDisplayMode dm);
  TDisplayMode DisplayMode() const;

  // Something shown changed since the last draw began (parameters, adjustment constants, display
  // mode, the window's size or exposure): a redraw of the uploaded picture would show more than
  // what is on screen. A repaint timer asks this first, so that an idle picture costs nothing.
  bool NeedsRedraw() const;

  // Final: from now on nothing is drawn. Returns once a draw in progress has finished.
  void Kill();
  bool killed() const;

  double NewAspect() const;  // last non-zero aspect requested; 16:9 initially
  bool useGDI() const;       // the software path is in use
  bool noNV12() const;
  GlslVariant Variant() const;

  // ---- Observation for tests, benchmarks and the demo ----
  struct Stats {
    uint64_t presented = 0;      // pictures put on screen
    uint64_t dropped_busy = 0;   // frames dropped because a draw was in progress (software
                                 // path: replaced before the UI thread painted them)
    uint64_t dropped_other = 0;  // frames not drawn: short buffer, no target, GL failure
    int last_passes = 0;          // passes of the last OpenGL draw: 1 unadjusted, 2 adjusted
    uint64_t last_fragments = 0;  // fragments it shaded, while SetCountFragments is on
  };
  Stats GetStats() const;
  // Waits until no draw is in progress (OpenGL path); false on time-out.
  bool WaitIdle(int timeoutMs);
  // Keeps a copy of every presented picture (read back from the GL framebuffer, or the painted
  // image on the software path). Costs a read-back per frame.
  void SetCapture(bool on);
  // Counts the fragments each OpenGL draw shades (an occlusion query that waits for the draw).
  void SetCountFragments(bool on);
  QImage LastPicture() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace tessaro::video

/*
 * Wraps an Xlib connection that has the RandR extension so it can count outputs with no CRTC,
 * light one of them to the right of the desktop, and turn one off again by name. Each public call
 * fetches a fresh copy of the screen resources and turns it into a plain snapshot. When attaching,
 * PlanAttach chooses the output, CRTC, mode and position from that snapshot alone. Server requests
 * run under an error trap that counts this connection's errors, so a failed request makes the call
 * return empty rather than end the process. The screen is grown before the CRTC is set, and a
 * failed CRTC change shrinks it back with FitScreen.
 */
#include "system/xrandr_layout.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

namespace tessaro {

// An output counts as dark when its crtc field is 0; an empty snapshot gives 0.
int CountDarkOutputs(const TRandrSnapshot& s) {
  return static_cast<int>(
      std::count_if(s.outputs.begin(), s.outputs.end(), [](const auto& o) { return o.crtc == 0; }));
}

std::optional<TRandrAttachPlan> PlanAttach(const TRandrSnapshot& s) {
  // right is the rightmost edge of any CRTC that drives at least one output; when nothing is lit
  // it stays 0, so the new output goes at x 0.
  int right = 0;
  for (const auto& c : s.crtcs)
    if (c.outputs > 0) right = std::max(right, c.x + c.width);
  for (const auto& o : s.outputs) {
    // Lit outputs and outputs with no modes are passed over; the first remaining output that fits
    // wins, in the server's order.
    if (o.crtc != 0 || o.modes.empty()) continue;
    // Only the output's first listed mode is tried; if that id is missing from the snapshot's mode
    // list, the output is skipped without trying its other modes.
    const auto mode = std::find_if(s.modes.begin(), s.modes.end(),
                                   [&](const auto& m) { return m.id == o.modes.front(); });
    if (mode == s.modes.end()) continue;
    // The CRTC must be free (no outputs) and also listed among those the output can use; the first
    // such CRTC in snapshot order is taken.
    const auto crtc = std::find_if(s.crtcs.begin(), s.crtcs.end(), [&](const auto& c) {
      return c.outputs == 0 && std::find(o.crtcs.begin(), o.crtcs.end(), c.id) != o.crtcs.end();
    });
    if (crtc == s.crtcs.end()) continue;
    // Example: a 1920x1080 screen, one lit CRTC at x 0 that is 1920 wide, and a 1280x1024 mode
    // give x 1920, y 0, a width of max(1920, 3200) = 3200 and a height of max(1080, 1024) = 1080.
    TRandrAttachPlan plan{o.id,
                          crtc->id,
                          mode->id,
                          o.name,
                          right,
                          0,
                          std::max(s.screenWidth, right + mode->width),
                          std::max(s.screenHeight, mode->height)};
    // If the plan would exceed the server's maximum screen size, this output is skipped and the
    // loop tries the next dark one.
    if (plan.screenWidth > s.maxWidth || plan.screenHeight > s.maxHeight) continue;
    return plan;
  }
  return std::nullopt;
}

namespace {

// Xlib reports request errors to one handler for the whole process; while a trap is set, the
// errors of our own connection are counted instead of ending the program, and any other
// connection's go to the handler that was there before.
class TErrorTrap {
 public:
  explicit TErrorTrap(Display* d) : display_(d) {
    // Flushing first lets errors from requests sent before the trap reach the old handler instead
    // of this count.
    XSync(d, False);
    active_ = this;
    previous_ = XSetErrorHandler(&Handle);
  }
  ~TErrorTrap() {
    // Syncing before the handler is restored makes errors from requests sent under the trap arrive
    // while it is still installed.
    XSync(display_, False);
    XSetErrorHandler(previous_);
    active_ = nullptr;
  }
  TErrorTrap(const TErrorTrap&) = delete;
  TErrorTrap& operator=(const TErrorTrap&) = delete;

  // Errors arrive asynchronously; XSync waits until the server has answered every request sent so
  // far, so the count covers them all. The count is never reset, so once it has failed, every
  // later call on the same trap returns true.
  bool Failed() {
    XSync(display_, False);
    return errors_ > 0;
  }

 private:
  static int Handle(Display* d, XErrorEvent* e) {
    if (active_ && d == active_->display_) {
      ++active_->errors_;
      return 0;
    }
    // With no previous handler, errors from other connections are dropped by returning 0.
    return active_ && active_->previous_ ? active_->previous_(d, e) : 0;
  }

  static inline TErrorTrap* active_ = nullptr;
  Display* display_;
  XErrorHandler previous_ = nullptr;
  int errors_ = 0;
};

struct TResources {
  // res is null when the server call fails; callers check it before use, and the destructor frees
  // it only when it is non-null.
  explicit TResources(Display* d, Window root) : res(XRRGetScreenResources(d, root)) {}
  ~TResources() {
    if (res) XRRFreeScreenResources(res);
  }
  TResources(const TResources&) = delete;
  TResources& operator=(const TResources&) = delete;
  XRRScreenResources* res;
};

class TXRandRLayout final : public TDisplayLayout {
 public:
  explicit TXRandRLayout(Display* d) : display_(d), root_(DefaultRootWindow(d)) {}
  // The layout owns the connection: MakeXRandRLayout opens it and this destructor closes it.
  ~TXRandRLayout() override { XCloseDisplay(display_); }
  TXRandRLayout(const TXRandRLayout&) = delete;
  TXRandRLayout& operator=(const TXRandRLayout&) = delete;

  int DarkOutputs() override {
    TErrorTrap trap(display_);
    TResources r(display_, root_);
    // A failed resource fetch reads as no dark outputs.
    return r.res ? CountDarkOutputs(Snapshot(r.res)) : 0;
  }

  std::string AttachDarkOutput() override {
    TErrorTrap trap(display_);
    TResources r(display_, root_);
    // An empty string means nothing was attached.
    if (!r.res) return {};
    const TRandrSnapshot s = Snapshot(r.res);
    const auto plan = PlanAttach(s);
    if (!plan) return {};
    // The screen is resized only when the plan needs a size different from the current one.
    const bool grow = plan->screenWidth != s.screenWidth || plan->screenHeight != s.screenHeight;
    if (grow) {
      SetScreenSize(plan->screenWidth, plan->screenHeight);
      // If the resize is refused, nothing has been attached yet and the call ends empty.
      if (trap.Failed()) return {};
    }
    // XRRSetCrtcConfig takes a pointer to an array of outputs, so the id is placed in a local
    // RROutput.
    RROutput output = plan->output;
    const Status st = XRRSetCrtcConfig(display_, r.res, plan->crtc, CurrentTime, plan->x, plan->y,
                                       plan->mode, RR_Rotate_0, &output, 1);
    // A protocol error counted by the trap and a non-success status both count as failure.
    if (trap.Failed() || st != RRSetConfigSuccess) {
      if (grow) FitScreen();  // undo a growth the output did not take
      return {};
    }
    // This name is what DetachOutput takes to undo the attach.
    return plan->name;
  }

  void DetachOutput(const std::string& name) override {
    // An empty name, which AttachDarkOutput returns on failure, is ignored.
    if (name.empty()) return;
    TErrorTrap trap(display_);
    {
      TResources r(display_, root_);
      if (!r.res) return;
      for (int i = 0; i < r.res->noutput; ++i) {
        XRROutputInfo* o = XRRGetOutputInfo(display_, r.res, r.res->outputs[i]);
        if (!o) continue;
        // The name and CRTC are copied out before the info is freed; only the first output with
        // this name is handled.
        const bool match = name == o->name;
        const RRCrtc crtc = o->crtc;
        XRRFreeOutputInfo(o);
        if (!match) continue;
        // A CRTC is disabled by setting mode None with no outputs; for an output that is already
        // dark nothing is sent, but FitScreen still runs.
        if (crtc)
          XRRSetCrtcConfig(display_, r.res, crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
        break;
      }
    }
    FitScreen();
  }

 private:
  TRandrSnapshot Snapshot(XRRScreenResources* res) {
    TRandrSnapshot s;
    // The current size comes from the default screen; the server's size range supplies maxWidth
    // and maxHeight, and its minimum is discarded.
    s.screenWidth = DisplayWidth(display_, DefaultScreen(display_));
    s.screenHeight = DisplayHeight(display_, DefaultScreen(display_));
    int minW = 0, minH = 0;
    XRRGetScreenSizeRange(display_, root_, &minW, &minH, &s.maxWidth, &s.maxHeight);
    for (int i = 0; i < res->nmode; ++i)
      s.modes.push_back({res->modes[i].id, static_cast<int>(res->modes[i].width),
                         static_cast<int>(res->modes[i].height)});
    for (int i = 0; i < res->ncrtc; ++i) {
      XRRCrtcInfo* c = XRRGetCrtcInfo(display_, res, res->crtcs[i]);
      // CRTCs and outputs whose info cannot be read are left out of the snapshot.
      if (!c) continue;
      s.crtcs.push_back({res->crtcs[i], c->x, c->y, static_cast<int>(c->width),
                         static_cast<int>(c->height), c->noutput});
      XRRFreeCrtcInfo(c);
    }
    for (int i = 0; i < res->noutput; ++i) {
      XRROutputInfo* o = XRRGetOutputInfo(display_, res, res->outputs[i]);
      if (!o) continue;
      TRandrOutput out{res->outputs[i], o->name, o->crtc, {}, {}};
      out.crtcs.assign(o->crtcs, o->crtcs + o->ncrtc);
      out.modes.assign(o->modes, o->modes + o->nmode);  // the server lists preferred modes first
      s.outputs.push_back(std::move(out));
      XRRFreeOutputInfo(o);
    }
    return s;
  }

  // Keeps the physical size in step with the pixels, so the resolution the server reports
  // stays what it was.
  void SetScreenSize(int width, int height) {
    const int screen = DefaultScreen(display_);
    const int pw = DisplayWidth(display_, screen), ph = DisplayHeight(display_, screen);
    // Example: a 1920-pixel screen that is 508 mm wide, grown to 3200 pixels, gets 508*3200/1920 =
    // 846 mm. With a zero pixel size the millimetres fall back to a quarter of the pixels, and at
    // least 1 mm is passed.
    const int mw = pw > 0 ? DisplayWidthMM(display_, screen) * width / pw : width / 4;
    const int mh = ph > 0 ? DisplayHeightMM(display_, screen) * height / ph : height / 4;
    XRRSetScreenSize(display_, root_, width, height, std::max(mw, 1), std::max(mh, 1));
  }

  // Shrinks the screen to the outputs still on it, as it was before an attach grew it.
  void FitScreen() {
    TResources r(display_, root_);
    if (!r.res) return;
    // The fitted size is the bounding box of the lit CRTCs, measured from the origin.
    int width = 0, height = 0;
    for (const auto& c : Snapshot(r.res).crtcs) {
      if (c.outputs == 0) continue;
      width = std::max(width, c.x + c.width);
      height = std::max(height, c.y + c.height);
    }
    const int screen = DefaultScreen(display_);
    // With no lit CRTC the screen is left as it is.
    if (width == 0 || height == 0) return;
    // The screen only shrinks: each side becomes the smaller of the fitted and current sizes, and
    // nothing is sent when neither side is smaller. Example: CRTCs reaching 1920x1080 on a
    // 3200x1080 screen give 1920x1080.
    if (width < DisplayWidth(display_, screen) || height < DisplayHeight(display_, screen))
      SetScreenSize(std::min(width, DisplayWidth(display_, screen)),
                    std::min(height, DisplayHeight(display_, screen)));
  }

  Display* display_;
  Window root_;
};

}  // namespace

std::unique_ptr<TDisplayLayout> MakeXRandRLayout(const char* displayName) {
  Display* d = XOpenDisplay(displayName);
  if (!d) return nullptr;
  int event = 0, error = 0, major = 0, minor = 0;
  // RandR 1.0 and 1.1 are refused because they lack the CRTC and output requests used here.
  if (!XRRQueryExtension(d, &event, &error) || !XRRQueryVersion(d, &major, &minor) ||
      (major == 1 && minor < 2)) {
    // The display is closed here because no layout owns it yet.
    XCloseDisplay(d);
    return nullptr;
  }
  return std::make_unique<TXRandRLayout>(d);
}

}  // namespace tessaro

#include "ui/randr_monitors.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace tessaro::test {

namespace {
int failures = 0;
int CountError(Display*, XErrorEvent*) {
  ++failures;
  return 0;
}
}  // namespace

struct RandrMonitors::Impl {
  Display* d = nullptr;
  ~Impl() {
    if (d) XCloseDisplay(d);
  }
  bool Sync() {
    failures = 0;
    const XErrorHandler previous = XSetErrorHandler(&CountError);
    XSync(d, False);
    XSetErrorHandler(previous);
    return failures == 0;
  }
};

std::unique_ptr<RandrMonitors> RandrMonitors::Open(const std::string& display) {
  auto impl = std::make_unique<Impl>();
  impl->d = XOpenDisplay(display.c_str());
  if (!impl->d) return nullptr;
  int major = 0, minor = 0;
  if (!XRRQueryVersion(impl->d, &major, &minor) || (major == 1 && minor < 5)) return nullptr;
  return std::unique_ptr<RandrMonitors>(new RandrMonitors(std::move(impl)));
}

RandrMonitors::RandrMonitors(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RandrMonitors::~RandrMonitors() = default;

bool RandrMonitors::Set(const std::string& name, int x, int y, int width, int height,
                        bool onOutput) {
  Display* d = impl_->d;
  const Window root = DefaultRootWindow(d);
  XRRScreenResources* res = XRRGetScreenResources(d, root);
  const bool withOutput = onOutput && res && res->noutput > 0;
  XRRMonitorInfo* m = XRRAllocateMonitor(d, withOutput ? 1 : 0);
  m->name = XInternAtom(d, name.c_str(), False);
  m->x = x;
  m->y = y;
  m->width = width;
  m->height = height;
  m->mwidth = width / 4;  // about 100 dpi
  m->mheight = height / 4;
  m->primary = withOutput;
  if (withOutput) m->outputs[0] = res->outputs[0];
  XRRSetMonitor(d, root, m);
  XRRFreeMonitors(m);
  if (res) XRRFreeScreenResources(res);
  return impl_->Sync();
}

bool RandrMonitors::Remove(const std::string& name) {
  XRRDeleteMonitor(impl_->d, DefaultRootWindow(impl_->d),
                   XInternAtom(impl_->d, name.c_str(), False));
  return impl_->Sync();
}

}  // namespace tessaro::test

#include "system/display_layout.h"

#include <QGuiApplication>

#include "system/xrandr_layout.h"

// After Qt: Xlib's macros (None, Bool, Status) would clash with Qt's headers.
#include <X11/Xlib.h>

namespace tessaro {

namespace {

class TNullDisplayLayout final : public TDisplayLayout {
 public:
  int DarkOutputs() override { return 0; }
  std::string AttachDarkOutput() override { return {}; }
  void DetachOutput(const std::string&) override {}
};

}  // namespace

std::unique_ptr<TDisplayLayout> MakeNullDisplayLayout() {
  return std::make_unique<TNullDisplayLayout>();
}

std::unique_ptr<TDisplayLayout> MakeSessionDisplayLayout() {
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    // The server Qt is on: $DISPLAY unless the application was given -display.
    QByteArray name;
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
      if (Display* d = x11->display()) name = DisplayString(d);
    if (auto layout = MakeXRandRLayout(name.isEmpty() ? nullptr : name.constData())) return layout;
  }
  return MakeNullDisplayLayout();
}

}  // namespace tessaro

// Monitors of a test's own X server, made and removed with RandR's monitor requests the way a
// user adds or unplugs a screen; Qt sees each as a screen. Kept free of Qt so Xlib's macros stay
// in its own file.
#pragma once

#include <memory>
#include <string>

namespace tessaro::test {

class RandrMonitors {
 public:
  // Null when the display cannot be opened or lacks RandR 1.5.
  static std::unique_ptr<RandrMonitors> Open(const std::string& display);
  ~RandrMonitors();
  RandrMonitors(const RandrMonitors&) = delete;
  RandrMonitors& operator=(const RandrMonitors&) = delete;

  // `onOutput`: the monitor takes the server's output, replacing the one the server made for
  // it. False when the server refused.
  bool Set(const std::string& name, int x, int y, int width, int height, bool onOutput = false);
  bool Remove(const std::string& name);

 private:
  struct Impl;
  explicit RandrMonitors(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaro::test

// The desktop's layout of display outputs as the monitor watcher needs it: how many outputs are
// present but not part of the desktop ("dark"), attaching the first of them, detaching it again.
// X11 sessions change the layout through XRandR; sessions where a program may not change it
// (Wayland) use the null layout, which reports no dark output and attaches nothing.
#pragma once

#include <memory>
#include <string>

namespace tessaro {

class TDisplayLayout {
 public:
  virtual ~TDisplayLayout() = default;
  virtual int DarkOutputs() = 0;
  // Attaches the first dark output to the right of the desktop; its name, or empty when nothing
  // was attached.
  virtual std::string AttachDarkOutput() = 0;
  // Takes the named output off the desktop; an unknown name does nothing.
  virtual void DetachOutput(const std::string& name) = 0;
};

std::unique_ptr<TDisplayLayout> MakeNullDisplayLayout();

// The layout of the session the application's windows are on: XRandR on the X server Qt is
// connected to, the null layout on any other platform or when the server lacks XRandR 1.2.
std::unique_ptr<TDisplayLayout> MakeSessionDisplayLayout();

}  // namespace tessaro

// The XRandR display layout. An output without a CRTC is dark, whether a monitor is plugged in
// or not; attaching gives the first dark output that offers a mode its preferred mode (its
// first mode when it names none) on a free CRTC it can use, to the right of the desktop,
// growing the screen when needed. The choice is made on a snapshot of the server's resources
// (PlanAttach), so the rules can be checked without a server.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "system/display_layout.h"

namespace tessaro {

struct TRandrOutput {
  uint64_t id = 0;
  std::string name;
  uint64_t crtc = 0;            // 0: not on the desktop
  std::vector<uint64_t> crtcs;  // the CRTCs it can use
  std::vector<uint64_t> modes;  // the preferred ones first
};

struct TRandrCrtc {
  uint64_t id = 0;
  int x = 0, y = 0, width = 0, height = 0;
  int outputs = 0;  // 0: free
};

struct TRandrMode {
  uint64_t id = 0;
  int width = 0, height = 0;
};

struct TRandrSnapshot {
  int screenWidth = 0, screenHeight = 0, maxWidth = 0, maxHeight = 0;
  std::vector<TRandrOutput> outputs;
  std::vector<TRandrCrtc> crtcs;
  std::vector<TRandrMode> modes;
};

struct TRandrAttachPlan {
  uint64_t output = 0, crtc = 0, mode = 0;
  std::string name;
  int x = 0, y = 0;
  int screenWidth = 0, screenHeight = 0;  // the screen size the layout needs afterwards
};

int CountDarkOutputs(const TRandrSnapshot& s);
// Nothing when no dark output offers a mode, none of its CRTCs is free, or the screen cannot
// grow to hold it.
std::optional<TRandrAttachPlan> PlanAttach(const TRandrSnapshot& s);

// Null when the display cannot be opened or lacks XRandR 1.2. `displayName` null: $DISPLAY.
std::unique_ptr<TDisplayLayout> MakeXRandRLayout(const char* displayName);

}  // namespace tessaro

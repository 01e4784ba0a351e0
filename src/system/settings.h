// The player's settings: signed 32-bit integers kept as REG_DWORD values in the two class keys
// (video key: "Language", "Fill", "StayOnTop", "HQ", "LastX", "LastY"; audio key: "EQ0".."EQ9",
// "EQON", "Volume", "AMP"). Nothing is cached: each call opens the key afresh.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaro {

// `value` holds the caller's default on entry and the stored value on return when there is one.
// A missing key leaves the default, a missing value too; a value of another type than REG_DWORD
// counts as missing. Returns whether the final value is not 0.
bool ReadSetting(std::string_view name, int32_t& value, bool audioKey);

// Stores the value, creating the key when needed. Failures are silent by design: a setting that
// cannot be stored must never stop the player.
void WriteSetting(std::string_view name, int32_t value, bool audioKey);

// Reads "LastX" and "LastY" from the video key (0 when absent). Returns whether x + y is not 0:
// a stored position whose coordinates add up to 0 counts as no position.
bool ReadLastPosition(int32_t& x, int32_t& y);

struct ScreenPoint {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

struct ScreenRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  bool Contains(ScreenPoint p) const {
    return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
  }
};

// Where the main window goes at start-up: the stored point when it lies on the virtual desktop
// (with a top edge below 20 raised to 20, so the caption stays reachable), otherwise centred on
// the primary monitor with each halving rounded toward zero.
ScreenPoint StartupWindowPosition(std::optional<ScreenPoint> stored, int32_t windowWidth,
                                  int32_t windowHeight, const ScreenRect& virtualDesktop,
                                  const ScreenRect& primaryMonitor);

}  // namespace tessaro

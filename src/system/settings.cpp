#include "system/settings.h"

#include "platform/registry/registry.h"
#include "system/class_keys.h"

namespace tessaro {
namespace {

std::string_view KeyFor(bool audioKey) {
  return audioKey ? kAudioClassKey : kVideoClassKey;
}

void ReadInto(const registry::KeySnapshot& key, std::string_view name, int32_t& value) {
  if (const registry::Value* v = key.GetValue(name))
    if (auto d = v->AsDword()) value = static_cast<int32_t>(*d);
}

}  // namespace

bool ReadSetting(std::string_view name, int32_t& value, bool audioKey) {
  auto key = registry::Store::CurrentUser().OpenKey(KeyFor(audioKey));
  if (!key) return false;
  ReadInto(*key, name, value);
  return value != 0;
}

void WriteSetting(std::string_view name, int32_t value, bool audioKey) {
  registry::Store::CurrentUser().SetValue(KeyFor(audioKey), name,
                                          registry::Value::Dword(static_cast<uint32_t>(value)));
}

bool ReadLastPosition(int32_t& x, int32_t& y) {
  x = 0;
  y = 0;
  auto key = registry::Store::CurrentUser().OpenKey(kVideoClassKey);
  if (!key) return false;
  ReadInto(*key, "LastX", x);
  ReadInto(*key, "LastY", y);
  // Summed in 64 bits: two large coordinates must not overflow into a false "no position".
  return static_cast<int64_t>(x) + y != 0;
}

ScreenPoint StartupWindowPosition(std::optional<ScreenPoint> stored, int32_t windowWidth,
                                  int32_t windowHeight, const ScreenRect& virtualDesktop,
                                  const ScreenRect& primaryMonitor) {
  if (stored && virtualDesktop.Contains(*stored))
    return {stored->x, stored->y < 20 ? 20 : stored->y};
  // C++ division truncates toward zero, as the placement rule asks. The primary monitor's own
  // origin is added because, unlike elsewhere, it need not be at (0, 0) under X11.
  return {primaryMonitor.left + primaryMonitor.Width() / 2 - windowWidth / 2,
          primaryMonitor.top + primaryMonitor.Height() / 2 - windowHeight / 2};
}

}  // namespace tessaro

#include "system/resume_positions.h"

#include <cstdio>
#include <optional>
#include <string>

#include "platform/registry/registry.h"
#include "system/class_keys.h"

namespace tessaro {
namespace {

// Parses hexadecimal text into a signed 32-bit number the way the stored values were always
// read: up to 32 bits of value wrap into the signed range, anything longer or not hexadecimal
// gives nothing.
std::optional<int32_t> ParseHex32(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                   : -1;
    if (d < 0) return std::nullopt;
    v = (v << 4) | static_cast<uint64_t>(d);
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

}  // namespace

void SaveResumePosition(std::string_view fileName, int64_t position) {
  char text[40];
  std::snprintf(text, sizeof text, "%032llX",
                static_cast<unsigned long long>(static_cast<uint64_t>(position)));
  registry::Store::CurrentUser().SetValue(kBreaksKey, fileName, registry::Value::String(text));
}

int64_t TakeResumePosition(std::string_view fileName) {
  registry::Store store = registry::Store::CurrentUser();
  auto key = store.OpenKey(kBreaksKey);
  if (!key) return 0;
  const registry::Value* v = key->GetValue(fileName);
  if (!v) return 0;
  auto text = v->AsString();
  int64_t result = text ? ParseHex32(*text).value_or(0) : 0;
  if (result != 0) store.DeleteValue(kBreaksKey, fileName);
  return result;
}

}  // namespace tessaro

#include "system/resume_positions.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/common/text.h"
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

// Letters the store folds onto another letter: the upper-case forms its comparison maps to.
// Every such letter lies below U+0500.
constexpr char32_t kFoldedRange = 0x500;
const std::array<bool, kFoldedRange>& UpperCaseLetters() {
  static const std::array<bool, kFoldedRange> table = [] {
    std::array<bool, kFoldedRange> t{};
    for (char32_t c = 0; c < kFoldedRange; ++c) {
      const char32_t u = UpperChar(c);
      if (u != c && u < kFoldedRange) t[u] = true;
    }
    return t;
  }();
  return table;
}

constexpr char kCaseMark = '^';

// Value names compare without regard to case, file names on this system do not. Marking each
// upper-case letter (and the mark itself, doubled) keeps the names of two paths that differ only
// in case apart under that comparison; a path without capitals keeps its name as it is. Works on
// bytes, so a path that is not valid UTF-8 still maps to a name of its own.
std::string ValueName(std::string_view path) {
  const auto& upper = UpperCaseLetters();
  std::string out;
  out.reserve(path.size() + 8);
  for (size_t i = 0; i < path.size(); ++i) {
    const auto b0 = static_cast<unsigned char>(path[i]);
    if ((b0 >= 'A' && b0 <= 'Z') || b0 == static_cast<unsigned char>(kCaseMark)) {
      out += kCaseMark;
    } else if (b0 >= 0xC2 && b0 <= 0xDF && i + 1 < path.size()) {
      const auto b1 = static_cast<unsigned char>(path[i + 1]);
      const char32_t c = (char32_t{b0} & 0x1F) << 6 | (char32_t{b1} & 0x3F);
      if ((b1 & 0xC0) == 0x80 && c < kFoldedRange && upper[c]) out += kCaseMark;
    }
    out += path[i];
  }
  return out;
}

bool HasExactName(const registry::KeySnapshot& key, std::string_view name) {
  const std::vector<std::string> names = key.ValueNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

void SaveResumePosition(std::string_view fileName, int64_t position) {
  char text[40];
  std::snprintf(text, sizeof text, "%032llX",
                static_cast<unsigned long long>(static_cast<uint64_t>(position)));
  const std::string name = ValueName(fileName);
  registry::Store::CurrentUser().Update([&](registry::Key& root) {
    registry::Key* breaks = root.CreatePath(kBreaksKey);
    if (!breaks) return false;
    // A point written under the plain path of another file may fold onto this name: move it to
    // that file's own name first, so neither point is lost.
    for (const std::string& stored : breaks->ValueNames()) {
      if (stored == name || !EqualsNoCase(stored, name)) continue;
      registry::Value old = *breaks->GetValue(stored);
      breaks->DeleteValue(stored);
      const std::string own = ValueName(stored);
      if (!breaks->GetValue(own)) breaks->SetValue(own, std::move(old));
    }
    breaks->SetValue(name, registry::Value::String(text));
    return true;
  });
}

int64_t TakeResumePosition(std::string_view fileName) {
  registry::Store store = registry::Store::CurrentUser();
  auto key = store.OpenKey(kBreaksKey);
  if (!key) return 0;
  // Points written before names kept letter case are stored under the plain path.
  std::string name = ValueName(fileName);
  if (!HasExactName(*key, name)) {
    if (!HasExactName(*key, fileName)) return 0;
    name = std::string(fileName);
  }
  const registry::Value* v = key->GetValue(name);
  if (!v) return 0;
  auto text = v->AsString();
  int64_t result = text ? ParseHex32(*text).value_or(0) : 0;
  if (result != 0) store.DeleteValue(kBreaksKey, name);
  return result;
}

}  // namespace tessaro

// GUIDs in the Windows memory layout, with the "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" text form.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaro::com {

struct GUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  std::array<uint8_t, 8> Data4{};

  friend constexpr bool operator==(const GUID&, const GUID&) = default;
  friend constexpr auto operator<=>(const GUID&, const GUID&) = default;
};

using IID = GUID;
using CLSID = GUID;
using REFIID = const GUID&;
using REFCLSID = const GUID&;

inline constexpr GUID GUID_NULL{};

namespace detail {
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace detail

// Accepts exactly the braced 38-character form; digits in either case.
constexpr std::optional<GUID> ParseGuid(std::string_view s) {
  if (s.size() != 38 || s.front() != '{' || s.back() != '}') return std::nullopt;
  constexpr std::array<int, 4> dashes{9, 14, 19, 24};
  for (int d : dashes)
    if (s[d] != '-') return std::nullopt;
  auto hex = [&](size_t pos, size_t count, uint64_t& out) {
    out = 0;
    for (size_t i = 0; i < count; ++i) {
      int v = detail::HexDigit(s[pos + i]);
      if (v < 0) return false;
      out = (out << 4) | static_cast<uint64_t>(v);
    }
    return true;
  };
  GUID g;
  uint64_t v = 0;
  if (!hex(1, 8, v)) return std::nullopt;
  g.Data1 = static_cast<uint32_t>(v);
  if (!hex(10, 4, v)) return std::nullopt;
  g.Data2 = static_cast<uint16_t>(v);
  if (!hex(15, 4, v)) return std::nullopt;
  g.Data3 = static_cast<uint16_t>(v);
  constexpr std::array<size_t, 8> bytePos{20, 22, 25, 27, 29, 31, 33, 35};
  for (size_t i = 0; i < 8; ++i) {
    if (!hex(bytePos[i], 2, v)) return std::nullopt;
    g.Data4[i] = static_cast<uint8_t>(v);
  }
  return g;
}

// Upper-case braced form, as the registry and the rest of the system write it.
std::string FormatGuid(const GUID& g);

namespace literals {
consteval GUID operator""_guid(const char* s, size_t n) {
  auto g = ParseGuid(std::string_view(s, n));
  if (!g) throw "malformed GUID literal";  // a compile-time error in a consteval context
  return *g;
}
}  // namespace literals

}  // namespace tessaro::com

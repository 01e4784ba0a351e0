// ParseGuid accepts exactly the braced 38-character form (checked here independently of its
// code), and what it accepts formats back to the same text up to letter case.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/com/guid.h"

namespace {

bool WellFormed(std::string_view s) {
  if (s.size() != 38 || s.front() != '{' || s.back() != '}') return false;
  for (size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaro::com;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto g = ParseGuid(text);
  if (g.has_value() != WellFormed(text)) std::abort();
  if (!g) return 0;
  const std::string formatted = FormatGuid(*g);
  if (formatted.size() != text.size()) std::abort();
  for (size_t i = 0; i < text.size(); ++i)
    if (formatted[i] != std::toupper(static_cast<unsigned char>(text[i]))) std::abort();
  if (ParseGuid(formatted) != g) std::abort();
  return 0;
}

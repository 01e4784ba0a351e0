// Any input either fails to parse or parses into a tree whose text form parses back to itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/registry/reg_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaro::registry;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ParseError err;
  auto root = ParseRegText(text, &err);
  if (!root) return 0;
  std::string once = FormatRegText(*root);
  auto again = ParseRegText(once, &err);
  if (!again || FormatRegText(*again) != once) std::abort();
  return 0;
}

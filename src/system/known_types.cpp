/*
 * Decides whether a file name ends in a known extension by checking both tables and upper-casing
 * both sides, so "Clip.MKV" matches the row "mkv".
 */
#include "system/known_types.h"

#include <string>

#include "platform/common/text.h"

namespace tessaro {

bool IsMediaFile(std::string_view name) {
  const std::string upper = UpperUtf8(name);
  auto matches = [&](const MediaType& t) {
    std::string suffix = "." + UpperUtf8(t.Ext);
    return upper.size() >= suffix.size() && upper.ends_with(suffix);
  };
  for (const auto& t : VideoTypes)
    if (matches(t)) return true;
  for (const auto& t : AudioTypes)
    if (matches(t)) return true;
  return false;
}

}  // namespace tessaro

// ISO 639-2 language codes with their English names and, where Windows has one, the primary
// language identifier: names audio tracks tagged with a three-letter code.
#pragma once

#include <cstdint>
#include <string_view>

namespace tessaro::dsp {

struct TISO5392LANG {
  char16_t Code[4];  // three characters, NUL-terminated
  const char* Name;
  uint32_t LCID;  // Windows primary language identifier, 0 when there is none
};

inline constexpr int kISOLanguageRows = 500;
extern const TISO5392LANG ISOLanguageTable[kISOLanguageRows];

// The first row whose code equals `code` lower-cased; nullptr when no row has it.
const TISO5392LANG* FindISOLanguage(std::u16string_view code);

}  // namespace tessaro::dsp

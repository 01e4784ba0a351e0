// Text helpers shared by the layers below the UI: UTF-8/UTF-16 conversion and the case-blind
// comparison used for registry names, file extensions and command-line switches.
#pragma once

#include <string>
#include <string_view>

namespace tessaro {

// Invalid sequences become U+FFFD; nothing throws.
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);

// Upper-cases ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic letters; every other
// character is kept as it is. Locale-independent, so results never depend on the environment.
char32_t UpperChar(char32_t c);
std::string UpperUtf8(std::string_view s);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool EndsWithNoCase(std::string_view s, std::string_view suffix);

// Strict weak order on upper-cased text, for maps keyed case-blind.
struct NoCaseLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

}  // namespace tessaro

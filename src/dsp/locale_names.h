// Names of languages given by Windows locale identifiers. The identifier maps to a locale name
// here, as data; the display name comes from the system's locale data through a provider that
// a layer above supplies (this library reads no locale data itself).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tessaro::dsp {

class LocaleNameProvider {
 public:
  virtual ~LocaleNameProvider() = default;
  // The display name of a locale ("ru-RU", "ru"), with its country or region in parentheses
  // when the locale names one ("Russian (Russia)"); empty when the system does not know it.
  virtual std::string DisplayName(const std::string& locale) const = 0;
};

// The locale name of a Windows locale or primary language identifier: "ru" for 0x19, "ru-RU"
// for 0x0419; empty for an identifier without one.
std::string WindowsLocaleName(uint32_t lcid);

// The language name of a locale identifier: the display name without a parenthesised country
// or region and the blank before it. Empty without a provider or for an unknown identifier.
std::string LocaleLanguageName(uint32_t lcid, const LocaleNameProvider* names);

}  // namespace tessaro::dsp

namespace tessaro::dsp {
// The Windows primary language identifier of a language code ("ru", "ru_RU.UTF-8"); 0 when
// there is none.
uint32_t WindowsLanguageId(const std::string& locale);
}  // namespace tessaro::dsp

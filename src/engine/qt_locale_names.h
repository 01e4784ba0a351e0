// Display names of locales from Qt's copy of the system's locale data, for the DSP filter's
// naming of audio streams by language.
#pragma once

#include <string>

#include "dsp/locale_names.h"

namespace tessaro::engine {

class QtLocaleNames final : public dsp::LocaleNameProvider {
 public:
  // "Russian (Russia)" for "ru-RU", "Russian" for "ru"; empty for a locale Qt does not know.
  std::string DisplayName(const std::string& locale) const override;
};

}  // namespace tessaro::engine

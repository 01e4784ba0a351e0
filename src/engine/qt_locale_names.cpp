#include "engine/qt_locale_names.h"

#include <QLocale>
#include <QString>

namespace tessaro::engine {

std::string QtLocaleNames::DisplayName(const std::string& locale) const {
  const QLocale l(QString::fromStdString(locale));
  // An unknown name gives the C locale rather than a failure.
  if (l.language() == QLocale::C || l.language() == QLocale::AnyLanguage) return {};
  QString name = QLocale::languageToString(l.language());
  // Only a locale that names its territory shows one: "ru" alone stays "Russian".
  if (locale.find_first_of("-_") != std::string::npos && l.territory() != QLocale::AnyTerritory)
    name += " (" + QLocale::territoryToString(l.territory()) + ")";
  return name.toStdString();
}

}  // namespace tessaro::engine

/*
 * Converts between Windows locale identifiers and locale names through one table of primary
 * language identifiers, and names a language through a supplied provider. WindowsLocaleName splits
 * the identifier, binary-searches the table by primary id and appends the default region only for
 * sublanguage 1. WindowsLanguageId goes the other way by scanning the language codes.
 * LocaleLanguageName chains WindowsLocaleName with the provider and cuts the parenthesised region
 * off the answer. No state is kept between calls.
 */
#include "dsp/locale_names.h"

#include <algorithm>
#include <iterator>

namespace tessaro::dsp {

namespace {

// One table row; the lower_bound in WindowsLocaleName relies on rows staying in ascending id
// order.
struct PrimaryLanguage {
  uint16_t id;
  const char* language;
  const char* region;  // of the default sublanguage (1); nullptr when it has none
};

// Windows primary language identifiers, sorted by id.
constexpr PrimaryLanguage kPrimaryLanguages[] = {
    {0x01, "ar", "SA"},     {0x02, "bg", "BG"},    {0x03, "ca", "ES"},  {0x04, "zh", "TW"},
    {0x05, "cs", "CZ"},     {0x06, "da", "DK"},    {0x07, "de", "DE"},  {0x08, "el", "GR"},
    {0x09, "en", "US"},     {0x0A, "es", "ES"},    {0x0B, "fi", "FI"},  {0x0C, "fr", "FR"},
    {0x0D, "he", "IL"},     {0x0E, "hu", "HU"},    {0x0F, "is", "IS"},  {0x10, "it", "IT"},
    {0x11, "ja", "JP"},     {0x12, "ko", "KR"},    {0x13, "nl", "NL"},  {0x14, "nb", "NO"},
    {0x15, "pl", "PL"},     {0x16, "pt", "BR"},    {0x17, "rm", "CH"},  {0x18, "ro", "RO"},
    {0x19, "ru", "RU"},     {0x1A, "hr", "HR"},    {0x1B, "sk", "SK"},  {0x1C, "sq", "AL"},
    {0x1D, "sv", "SE"},     {0x1E, "th", "TH"},    {0x1F, "tr", "TR"},  {0x20, "ur", "PK"},
    {0x21, "id", "ID"},     {0x22, "uk", "UA"},    {0x23, "be", "BY"},  {0x24, "sl", "SI"},
    {0x25, "et", "EE"},     {0x26, "lv", "LV"},    {0x27, "lt", "LT"},  {0x28, "tg", "TJ"},
    {0x29, "fa", "IR"},     {0x2A, "vi", "VN"},    {0x2B, "hy", "AM"},  {0x2C, "az", "AZ"},
    {0x2D, "eu", "ES"},     {0x2E, "hsb", "DE"},   {0x2F, "mk", "MK"},  {0x30, "st", "ZA"},
    {0x31, "ts", "ZA"},     {0x32, "tn", "ZA"},    {0x33, "ve", "ZA"},  {0x34, "xh", "ZA"},
    {0x35, "zu", "ZA"},     {0x36, "af", "ZA"},    {0x37, "ka", "GE"},  {0x38, "fo", "FO"},
    {0x39, "hi", "IN"},     {0x3A, "mt", "MT"},    {0x3B, "se", "NO"},  {0x3C, "ga", "IE"},
    {0x3D, "yi", nullptr},  {0x3E, "ms", "MY"},    {0x3F, "kk", "KZ"},  {0x40, "ky", "KG"},
    {0x41, "sw", "KE"},     {0x42, "tk", "TM"},    {0x43, "uz", "UZ"},  {0x44, "tt", "RU"},
    {0x45, "bn", "IN"},     {0x46, "pa", "IN"},    {0x47, "gu", "IN"},  {0x48, "or", "IN"},
    {0x49, "ta", "IN"},     {0x4A, "te", "IN"},    {0x4B, "kn", "IN"},  {0x4C, "ml", "IN"},
    {0x4D, "as", "IN"},     {0x4E, "mr", "IN"},    {0x4F, "sa", "IN"},  {0x50, "mn", "MN"},
    {0x51, "bo", "CN"},     {0x52, "cy", "GB"},    {0x53, "km", "KH"},  {0x54, "lo", "LA"},
    {0x55, "my", "MM"},     {0x56, "gl", "ES"},    {0x57, "kok", "IN"}, {0x58, "mni", "IN"},
    {0x59, "sd", "IN"},     {0x5A, "syr", "SY"},   {0x5B, "si", "LK"},  {0x5C, "chr", "US"},
    {0x5D, "iu", "CA"},     {0x5E, "am", "ET"},    {0x5F, "tzm", "DZ"}, {0x60, "ks", "IN"},
    {0x61, "ne", "NP"},     {0x62, "fy", "NL"},    {0x63, "ps", "AF"},  {0x64, "fil", "PH"},
    {0x65, "dv", "MV"},     {0x66, "bin", "NG"},   {0x67, "ff", "SN"},  {0x68, "ha", "NG"},
    {0x69, "ibb", "NG"},    {0x6A, "yo", "NG"},    {0x6B, "quz", "BO"}, {0x6C, "nso", "ZA"},
    {0x6D, "ba", "RU"},     {0x6E, "lb", "LU"},    {0x6F, "kl", "GL"},  {0x70, "ig", "NG"},
    {0x71, "kr", "NG"},     {0x72, "om", "ET"},    {0x73, "ti", "ET"},  {0x74, "gn", "PY"},
    {0x75, "haw", "US"},    {0x76, "la", nullptr}, {0x77, "so", "SO"},  {0x78, "ii", "CN"},
    {0x79, "pap", nullptr}, {0x7A, "arn", "CL"},   {0x7C, "moh", "CA"}, {0x7E, "br", "FR"},
    {0x80, "ug", "CN"},     {0x81, "mi", "NZ"},    {0x82, "oc", "FR"},  {0x83, "co", "FR"},
    {0x84, "gsw", "FR"},    {0x85, "sah", "RU"},   {0x86, "quc", "GT"}, {0x87, "rw", "RW"},
    {0x88, "wo", "SN"},     {0x8C, "prs", "AF"},   {0x91, "gd", "GB"},  {0x92, "ku", "IQ"},
};

}  // namespace

// The low 10 bits hold the primary language and the next 6 the sublanguage: 0x0419 gives 0x19 and
// 1, so "ru-RU", while 0x0819 gives sublanguage 2 and only "ru".
std::string WindowsLocaleName(uint32_t lcid) {
  const uint32_t primary = lcid & 0x3FF, sublanguage = (lcid >> 10) & 0x3F;
  if (lcid > 0xFFFF) return {};  // a sort order or a custom locale: none of ours
  // Finds the first row with id >= primary; the check below rejects gaps such as 0x7B, where it
  // lands on the next id instead.
  auto it = std::lower_bound(std::begin(kPrimaryLanguages), std::end(kPrimaryLanguages), primary,
                             [](const PrimaryLanguage& p, uint32_t id) { return p.id < id; });
  if (it == std::end(kPrimaryLanguages) || it->id != primary) return {};
  std::string name = it->language;
  // A row without a region, such as 0x3D, yields the bare language even for sublanguage 1.
  if (sublanguage == 1 && it->region) name += std::string("-") + it->region;
  return name;
}

uint32_t WindowsLanguageId(const std::string& locale) {
  // Takes the part before the first of _ - . @, so "ru_RU.UTF-8" gives "ru"; with no separator the
  // whole string is used.
  const std::string language = locale.substr(0, locale.find_first_of("_-.@"));
  if (language.empty()) return 0;
  // This has to be a linear scan, since the table is sorted by id, not by code; matching is exact
  // and case-sensitive, so "RU" finds nothing.
  for (const auto& p : kPrimaryLanguages)
    if (language == p.language) return p.id;
  return 0;
}

std::string LocaleLanguageName(uint32_t lcid, const LocaleNameProvider* names) {
  if (!names) return {};
  const std::string locale = WindowsLocaleName(lcid);
  // Unknown identifiers return before the provider is asked.
  if (locale.empty()) return {};
  // An empty answer has no "(" and is returned as it is.
  std::string name = names->DisplayName(locale);
  // "Russian (Russia)" -> "Russian": from the character before the first "(" to the end.
  if (auto paren = name.find('('); paren != std::string::npos)
    name.erase(paren == 0 ? 0 : paren - 1);
  return name;
}

}  // namespace tessaro::dsp

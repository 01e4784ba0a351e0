/*
 * Wraps the C interface of the MediaInfo shared library. LoadMediaInfo opens the library once per
 * path and binds its functions into a TMediaInfoApi. TMediaInfo drives one handle through Open,
 * the duration query, the text report and Close. Paths go in as wchar_t text and reports come back
 * converted to UTF-8, because the interface works with wide strings. ParseDurationMs turns the
 * duration field into the program's units.
 */
#include "system/media_info.h"

#include <dlfcn.h>

#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "platform/common/text.h"
#include "platform/common/units.h"

namespace tessaro {

namespace {

// The C interface's enumerations: the general stream, text information, search by name.
constexpr int kStreamGeneral = 0;
constexpr int kInfoText = 1;
constexpr int kInfoName = 0;

// A high surrogate followed by a low one joins into one code point; D83D DE00 gives 0x1F600. An
// unpaired surrogate passes through unchanged.
std::wstring Widen(std::string_view utf8) {
  const std::u16string u16 = Utf8ToUtf16(utf8);
  std::wstring out;
  out.reserve(u16.size());
  for (size_t i = 0; i < u16.size(); ++i) {
    char32_t c = u16[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < u16.size() && u16[i + 1] >= 0xDC00 &&
        u16[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (u16[i + 1] - 0xDC00);
      ++i;
    }
    out.push_back(static_cast<wchar_t>(c));
  }
  return out;
}

// Does the reverse conversion: a wide character above 0xFFFF is split into a surrogate pair, one
// above 0x10FFFF becomes U+FFFD, and a null pointer yields an empty string.
std::string Narrow(const wchar_t* text) {
  std::u16string u16;
  for (; text && *text; ++text) {
    auto c = static_cast<char32_t>(*text);
    if (c > 0x10FFFF) c = 0xFFFD;
    if (c >= 0x10000) {
      c -= 0x10000;
      u16.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      u16.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      u16.push_back(static_cast<char16_t>(c));
    }
  }
  return Utf16ToUtf8(u16);
}

// Stores the dlsym result cast to the function-pointer type; the result is false when the symbol
// is absent.
template <class F>
bool Bind(void* lib, const char* name, F* fn) {
  *fn = reinterpret_cast<F>(dlsym(lib, name));
  return *fn != nullptr;
}

}  // namespace

const TMediaInfoApi* LoadMediaInfo(const std::string& path) {
  static std::mutex mutex;
  // Keyed by path so that a call naming a missing file fails even after another path loaded.
  static std::map<std::string, std::unique_ptr<TMediaInfoApi>> loaded;
  std::lock_guard lock(mutex);
  // A path that loaded before returns the same table. A failed load is not cached, so it is tried
  // again on the next call.
  if (auto it = loaded.find(path); it != loaded.end()) return it->second.get();
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) return nullptr;
  auto api = std::make_unique<TMediaInfoApi>();
  // All five of these functions must be found, or the library is closed again. Delete is optional;
  // without it the destructor leaves the handle alone.
  const bool complete = Bind(lib, "MediaInfo_New", &api->New) &&
                        Bind(lib, "MediaInfo_Open", &api->Open) &&
                        Bind(lib, "MediaInfo_Get", &api->Get) &&
                        Bind(lib, "MediaInfo_Inform", &api->Inform) &&
                        Bind(lib, "MediaInfo_Close", &api->Close);
  if (!complete) {
    dlclose(lib);
    return nullptr;
  }
  Bind(lib, "MediaInfo_Delete", &api->Delete);
  // The library stays mapped for the life of the process, as handles may outlive any caller.
  return loaded.emplace(path, std::move(api)).first->second.get();
}

// The handle comes from New; with a null handle every method below returns nothing or false.
TMediaInfo::TMediaInfo(const TMediaInfoApi& api) : api_(api), handle_(api.New()) {}

TMediaInfo::~TMediaInfo() {
  if (handle_ && api_.Delete) api_.Delete(handle_);
}

bool TMediaInfo::Open(const std::string& path) {
  if (!handle_) return false;
  const std::wstring wide = Widen(path);
  // The interface reports success as 1; any other value counts as failure.
  return api_.Open(handle_, wide.c_str()) == 1;
}

void TMediaInfo::Close() {
  if (handle_) api_.Close(handle_);
}

std::optional<int64_t> TMediaInfo::DurationUnits() {
  if (!handle_) return std::nullopt;
  const wchar_t* text = api_.Get(handle_, kStreamGeneral, 0, L"Duration", kInfoText, kInfoName);
  return ParseDurationMs(text ? std::wstring_view(text) : std::wstring_view());
}

std::string TMediaInfo::Inform() {
  if (!handle_) return {};
  return Narrow(api_.Inform(handle_, 0));
}

std::optional<int64_t> ParseDurationMs(std::wstring_view text) {
  std::string ascii;
  for (wchar_t c : text) {
    // Any non-printable or non-ASCII character rejects the whole text rather than being skipped.
    if (c < 0x20 || c > 0x7E) return std::nullopt;
    ascii.push_back(static_cast<char>(c));
  }
  double ms = 0;
  const auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), ms,
                                         std::chars_format::fixed);
  // Only fixed notation filling the whole text is read: "1500.4" parses, while an empty text,
  // "1e3" or "12 ms" is refused.
  if (ascii.empty() || ec != std::errc() || end != ascii.data() + ascii.size()) return std::nullopt;
  // Zero, negative and infinite values, and anything above 1e15 ms, are refused. Otherwise
  // "1500.4" becomes round(1500.4 × kUnitsPerMs).
  if (!std::isfinite(ms) || ms <= 0 || ms > 1e15) return std::nullopt;
  return static_cast<int64_t>(std::llround(ms * kUnitsPerMs));
}

}  // namespace tessaro

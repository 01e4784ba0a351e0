#include "dsp/stream_language.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <type_traits>

#include "dsp/iso_language_table.h"
#include "platform/common/text.h"

namespace tessaro::dsp {

using namespace tessaro::dshow;

namespace {

class MediaPropertyBag final : public com::ComObject<IMediaPropertyBag> {
 public:
  HRESULT Read(const std::string& name, std::string* value) override {
    if (!value) return E_POINTER;
    for (auto& [n, v] : props_)
      if (n == name) {
        *value = v;
        return S_OK;
      }
    return E_INVALIDARG;
  }
  HRESULT Write(const std::string& name, const std::string& value) override {
    props_.emplace_back(name, value);
    return S_OK;
  }
  HRESULT EnumProperty(uint32_t index, std::string* name, std::string* value) override {
    if (index >= props_.size()) return E_INVALIDARG;
    if (name) *name = props_[index].first;
    if (value) *value = props_[index].second;
    return S_OK;
  }

 private:
  std::vector<std::pair<std::string, std::string>> props_;
};

CLSID ClassOf(IBaseFilter* f) {
  CLSID clsid{};
  f->GetClassID(&clsid);
  return clsid;
}

void Add(LanguageDiscovery& out, uint32_t lcid, const std::string& name) {
  if (out.entries.size() >= kMaxLanguageEntries) return;
  out.entries.push_back({lcid, CutToUnits(name, kMaxLanguageNameUnits)});
}

bool Full(const LanguageDiscovery& out) {
  return out.entries.size() >= kMaxLanguageEntries;
}

// A value of more than two characters starting "0x" or "0X" is a locale identifier in
// hexadecimal; the rest of it is read up to the first character that is not a hex digit.
std::optional<uint32_t> HexLocale(const std::string& value) {
  if (value.size() <= 2 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) return {};
  uint32_t id = 0;
  for (size_t i = 2; i < value.size() && i < 10; ++i) {
    const char c = value[i];
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) break;
    id = id * 16 + static_cast<uint32_t>(digit);
  }
  return id;
}

// Adds an entry from a property or side-file value; true when it was hexadecimal and its id
// matches the thread's language (the caller then prefers it).
bool AddValue(LanguageDiscovery& out, const std::string& value, const DiscoveryContext& ctx) {
  if (auto id = HexLocale(value)) {
    Add(out, *id, LocaleLanguageName(*id, ctx.names));
    return (ctx.threadLocale & 0xFF) == *id;
  }
  Add(out, 0, value);
  return false;
}

// A leading decimal integer, as profile and property readers take one; nothing without digits.
std::optional<int32_t> ParseInt(const std::string& s) {
  size_t i = s.find_first_not_of(" \t");
  if (i == std::string::npos) return {};
  bool negative = false;
  if (s[i] == '-' || s[i] == '+') negative = s[i++] == '-';
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return {};
  int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
    v = std::min<int64_t>(v * 10 + (s[i] - '0'), INT32_MAX);
  return static_cast<int32_t>(negative ? -v : v);
}

// "INFO/ICAS" chooses the stream to play (1-based); "INFO/IAS1" ... "INFO/IAS9" name the
// streams. True when any of the names was present.
bool ReadPropertyBag(IPropertyBag* bag, const DiscoveryContext& ctx, LanguageDiscovery& out) {
  std::string value;
  int32_t chosen = -1;
  if (bag->Read("INFO/ICAS", &value) == S_OK) {
    chosen = ParseInt(value).value_or(0);
    if (chosen > 0) out.preferred = chosen - 1;
  }
  bool any = false;
  for (int i = 1; i <= 9; ++i) {
    if (bag->Read("INFO/IAS" + std::to_string(i), &value) != S_OK) continue;
    any = true;
    if (value.empty()) break;
    if (AddValue(out, value, ctx) && chosen == 0 && HexLocale(value)) out.preferred = i - 1;
  }
  return any;
}

// A splitter's own stream selection, group 1 being audio.
void ReadStreamSelect(IAMStreamSelect* select, const DiscoveryContext& ctx,
                      LanguageDiscovery& out) {
  uint32_t count = 0;
  if (FAILED(select->Count(&count))) return;
  for (uint32_t i = 0; i < count && !Full(out); ++i) {
    uint32_t lcid = 0, group = 0;
    std::string name;
    ComPtr<com::IUnknown> object, unk;
    if (FAILED(select->Info(static_cast<int32_t>(i), nullptr, nullptr, &lcid, &group, &name,
                            object.ReleaseAndGetAddressOf(), unk.ReleaseAndGetAddressOf())) ||
        group != 1)
      continue;
    if (lcid != 0)
      name = LocaleLanguageName(lcid, ctx.names);
    else if (name.find("Ton: ") != std::string::npos)
      name.erase(0, std::min<size_t>(5, name.size()));
    else if (name.empty())
      name = "Unknown Language";
    Add(out, lcid, name);
  }
}

// A track-information interface; the enabled audio track is the one to play.
void ReadTrackInfo(ITrackInfo* info, const DiscoveryContext& ctx, LanguageDiscovery& out) {
  const uint32_t count = info->GetTrackCount();
  int32_t audio = 0;
  for (uint32_t t = 0; t < count && !Full(out); ++t) {
    TrackElement e{};
    if (!info->GetTrackInfo(t, &e) || e.Type != kTrackTypeAudio) continue;
    std::u16string code;
    // By index, with the length taken from the type: the packed record's fields are not
    // aligned for a reference to them (which std::size would bind).
    constexpr size_t kLanguageChars = std::extent_v<decltype(TrackElement::Language)>;
    for (size_t i = 0; i < kLanguageChars && e.Language[i] != 0; ++i) code += e.Language[i];
    uint32_t lcid = 0;
    std::string name;
    if (const TISO5392LANG* row = FindISOLanguage(code)) {
      if (row->LCID != 0) {
        lcid = row->LCID;
        name = LocaleLanguageName(lcid, ctx.names);
      }
      if (name.empty()) name = row->Name;  // no locale data for it: the table's English name
    } else {
      name = "Unknown (" + Utf16ToUtf8(code) + ")";
    }
    const std::u16string track = info->GetTrackName(t);
    if (!track.empty()) name += " [" + Utf16ToUtf8(track) + "]";
    if (e.Enabled) out.preferred = audio;
    Add(out, lcid, name);
    ++audio;
  }
}

// The "Output" pin of a file source, by name or id.
ComPtr<IPin> OutputPinOf(IBaseFilter* filter) {
  std::vector<ComPtr<IPin>> pins;
  filter->EnumPins(&pins);
  for (auto& pin : pins) {
    PIN_INFO info;
    if (FAILED(pin->QueryPinInfo(&info))) continue;
    if (info.pFilter) info.pFilter->Release();
    std::string id;
    pin->QueryId(&id);
    if (info.achName == "Output" || id == "Output") return pin;
  }
  return nullptr;
}

// Profile-file reading of one section: names are compared without case, blanks around names
// and values are dropped, and a value in matching quotes loses them. The first of a name wins.
std::map<std::string, std::string, NoCaseLess> ReadProfileSection(const std::filesystem::path& file,
                                                                  std::string_view section) {
  std::map<std::string, std::string, NoCaseLess> keys;
  std::ifstream in(file, std::ios::binary);
  if (!in) return keys;
  std::string data(kMaxSideFileBytes, '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  data.resize(static_cast<size_t>(in.gcount()));
  auto trim = [](std::string_view s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return std::string_view{};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
  };
  bool inSection = false;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t end = data.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = data.size();
    std::string_view line = trim(std::string_view(data).substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      inSection =
          close != std::string_view::npos && EqualsNoCase(trim(line.substr(1, close - 1)), section);
      continue;
    }
    if (!inSection) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view value = line.substr(eq + 1);
    value = trim(value.substr(0, value.find('\0')));  // a value is a C string
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    keys.emplace(std::string(trim(line.substr(0, eq))), std::string(value));
  }
  return keys;
}

}  // namespace

ComPtr<IMediaPropertyBag> CreateMediaPropertyBag() {
  return com::MakeCom<MediaPropertyBag>();
}

std::string CutToUnits(const std::string& name, size_t units) {
  std::u16string wide = Utf8ToUtf16(name);
  if (wide.size() <= units) return Utf16ToUtf8(wide);
  size_t cut = units;
  // Never leave half of a surrogate pair.
  if (cut > 0 && wide[cut - 1] >= 0xD800 && wide[cut - 1] <= 0xDBFF) --cut;
  wide.resize(cut);
  return Utf16ToUtf8(wide);
}

uint32_t CurrentThreadLocale() {
  const char* locale = std::getenv("LC_ALL");
  if (!locale || !*locale) locale = std::getenv("LC_MESSAGES");
  if (!locale || !*locale) locale = std::getenv("LANG");
  return locale ? WindowsLanguageId(locale) : 0;
}

void ReadSideFile(const std::filesystem::path& file, const DiscoveryContext& ctx,
                  LanguageDiscovery& out) {
  const auto keys = ReadProfileSection(file, "MSS");
  auto find = [&](const std::string& key) -> std::string {
    auto it = keys.find(key);
    return it == keys.end() ? std::string{} : it->second;
  };
  int32_t chosen = -1;
  if (auto it = keys.find("Audio_def"); it != keys.end()) chosen = ParseInt(it->second).value_or(0);
  if (chosen > 0) out.preferred = chosen - 1;
  for (size_t n = 1; !Full(out); ++n) {
    const std::string s = CutToUnits(find("Audio_" + std::to_string(n)), kMaxSideFileValueUnits);
    if (s.empty()) break;
    if (AddValue(out, s, ctx) && chosen == 0 && HexLocale(s))
      out.preferred = static_cast<int32_t>(n - 1);
  }
}

void ReadAviHeaders(const uint8_t* block, size_t size, const DiscoveryContext& ctx,
                    LanguageDiscovery& out) {
  // A stream header chunk: "strh", its size, then the header whose type is "auds" for audio
  // and whose 16-bit language field lies 22 bytes from the chunk's start.
  constexpr size_t kChunk = 8 + 56;
  for (size_t i = 0; i + kChunk <= size && !Full(out); ++i) {
    if (std::memcmp(block + i, "strh", 4) != 0 || std::memcmp(block + i + 8, "auds", 4) != 0)
      continue;
    const uint32_t language = block[i + 22] | (uint32_t{block[i + 23]} << 8);
    if (language != 0) Add(out, language, LocaleLanguageName(language, ctx.names));
  }
}

// In the graph's filter order, with the first source that answers:
//  1. a splitter with its own stream selection names the streams and ends the search;
//  2. a filter with the track-information interface does the same;
//  3. the AVI splitter and the two property-bag splitters give names from their properties and
//     the search goes on;
// and when none of the property bags had names but one of those splitters was there, the file
// source's file gives them: a side file with the extension ".mss", else the AVI stream headers.
LanguageDiscovery DiscoverStreamLanguages(IFilterGraph* graph, const DiscoveryContext& ctx) {
  LanguageDiscovery out;
  if (!graph) return out;
  std::vector<ComPtr<IBaseFilter>> filters;
  graph->EnumFilters(&filters);
  bool aviSeen = false, result = false;
  for (auto& f : filters) {
    const CLSID clsid = ClassOf(f.Get());
    if (clsid == CLSID_StreamSelectSplitter || clsid == CLSID_PlayerSplitter) {
      if (auto select = f.As<IAMStreamSelect>()) {
        ReadStreamSelect(select.Get(), ctx, out);
        result = true;
        break;
      }
    }
    if (auto info = f.As<ITrackInfo>()) {
      ReadTrackInfo(info.Get(), ctx, out);
      result = true;
      break;
    }
    if (clsid == CLSID_AviSplitter) {
      aviSeen = true;
      result = false;
      if (auto persist = f.As<IPersistMediaPropertyBag>()) {
        auto bag = CreateMediaPropertyBag();
        if (SUCCEEDED(persist->Save(bag.Get(), kComFalse, kComFalse)))
          result = ReadPropertyBag(bag.Get(), ctx, out);
      }
    } else if (clsid == CLSID_PropertyBagSplitterA || clsid == CLSID_PropertyBagSplitterB) {
      aviSeen = true;
      result = false;
      if (auto bag = f.As<IPropertyBag>()) result = ReadPropertyBag(bag.Get(), ctx, out);
    }
  }
  if (result || !aviSeen) return out;

  for (auto& f : filters) {
    auto source = f.As<IFileSourceFilter>();
    if (!source) continue;
    std::string file;
    if (FAILED(source->GetCurFile(&file, nullptr)) || file.empty()) return out;
    std::filesystem::path side = std::filesystem::u8path(file);
    side.replace_extension(".mss");
    std::error_code ec;
    if (std::filesystem::is_regular_file(side, ec)) {
      ReadSideFile(side, ctx, out);
      return out;
    }
    ComPtr<IPin> pin = OutputPinOf(f.Get());
    auto reader = pin ? pin.As<IAsyncReader>() : nullptr;
    if (!reader) return out;
    // Only the bytes the file has: a short file leaves the rest of the block undefined.
    int64_t total = 0, available = 0;
    int32_t size = kAviHeaderBlock;
    if (SUCCEEDED(reader->Length(&total, &available)) && total >= 0 && total < size)
      size = static_cast<int32_t>(total);
    std::vector<uint8_t> block(static_cast<size_t>(size), 0);
    if (size > 0 && SUCCEEDED(reader->SyncRead(0, size, block.data())))
      ReadAviHeaders(block.data(), block.size(), ctx, out);
    return out;
  }
  return out;
}

}  // namespace tessaro::dsp

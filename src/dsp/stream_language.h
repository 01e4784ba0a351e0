// Naming the audio streams of a file by language, for the DSP filter's input pins: a look once
// through the graph for a filter that knows the streams' languages, a side file beside the
// media file, or the AVI stream headers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dsp/locale_names.h"
#include "platform/dshow/interfaces.h"

namespace tessaro::dsp {

using com::BOOL32;
using com::HRESULT;
using com::literals::operator""_guid;

// ---------------------------------------------------------------- outside interfaces

// The track record of the track-information interface, in its memory layout.
#pragma pack(push, 1)
struct TrackElement {
  uint16_t Size;
  uint8_t Type;  // 2: audio
  BOOL32 Enabled;
  BOOL32 FlagForced;
  BOOL32 FlagLacing;
  uint32_t MinCache;
  char16_t Language[4];  // ISO 639-2 code, NUL-terminated unless it fills the field
  uint8_t Reserved[37];
};
#pragma pack(pop)
static_assert(offsetof(TrackElement, Type) == 2 && offsetof(TrackElement, Enabled) == 3 &&
              offsetof(TrackElement, Language) == 19);
inline constexpr uint8_t kTrackTypeAudio = 2;

// Per-track information some splitters offer, in slot order.
struct ITrackInfo : com::IUnknown {
  static constexpr com::IID kIID = "{03E98D51-DDE7-43AA-B70C-42EF84A3A23D}"_guid;
  /* 1 */ virtual uint32_t GetTrackCount() = 0;
  // Fills `info` for a track; false for a track index it does not have.
  /* 2 */ virtual BOOL32 GetTrackInfo(uint32_t track, TrackElement* info) = 0;
  /* 3 */ virtual BOOL32 GetTrackExtendedInfo(uint32_t track, void* info) = 0;
  /* 4 */ virtual std::u16string GetTrackCodecID(uint32_t track) = 0;
  /* 5 */ virtual std::u16string GetTrackName(uint32_t track) = 0;

 protected:
  ~ITrackInfo() = default;
};

struct IPropertyBag : com::IUnknown {
  static constexpr com::IID kIID = "{55272A00-42CB-11CE-8135-00AA004BB851}"_guid;
  // E_INVALIDARG when the bag has no such property.
  virtual HRESULT Read(const std::string& name, std::string* value) = 0;
  virtual HRESULT Write(const std::string& name, const std::string& value) = 0;

 protected:
  ~IPropertyBag() = default;
};

struct IMediaPropertyBag : IPropertyBag {
  static constexpr com::IID kIID = "{6025A880-C0D5-11D0-BD4E-00A0C911CE86}"_guid;
  using Base = IPropertyBag;
  // E_INVALIDARG past the last property.
  virtual HRESULT EnumProperty(uint32_t index, std::string* name, std::string* value) = 0;

 protected:
  ~IMediaPropertyBag() = default;
};

struct IPersistMediaPropertyBag : dshow::IPersist {
  static constexpr com::IID kIID = "{5738E040-B67F-11D0-BD4D-00A0C911CE86}"_guid;
  using Base = dshow::IPersist;
  virtual HRESULT InitNew() = 0;
  virtual HRESULT Load(IMediaPropertyBag* bag, com::IUnknown* errorLog) = 0;
  virtual HRESULT Save(IMediaPropertyBag* bag, BOOL32 clearDirty, BOOL32 saveAll) = 0;

 protected:
  ~IPersistMediaPropertyBag() = default;
};

// Random access to a file source's bytes, answered by its output pin.
struct IAsyncReader : com::IUnknown {
  static constexpr com::IID kIID = "{56A868AA-0AD4-11CE-B03A-0020AF0BA770}"_guid;
  // Reads `length` bytes at `position`; S_FALSE when the file ended first, the rest of the
  // buffer then being undefined.
  virtual HRESULT SyncRead(int64_t position, int32_t length, uint8_t* buffer) = 0;
  virtual HRESULT Length(int64_t* total, int64_t* available) = 0;

 protected:
  ~IAsyncReader() = default;
};

inline constexpr com::CLSID CLSID_MediaPropertyBag = "{CDBD8D00-C193-11D0-BD4E-00A0C911CE86}"_guid;
// A splitter whose own stream selection names its audio streams (group 1).
inline constexpr com::CLSID CLSID_StreamSelectSplitter =
    "{F07E245F-5A1F-4D1E-8BFF-DC31D84A55AB}"_guid;
// The player's own splitter, which names its streams the same way.
inline constexpr com::CLSID CLSID_PlayerSplitter = "{B98D13E7-55DB-4385-A33D-09FD1BA26338}"_guid;
inline constexpr com::CLSID CLSID_AviSplitter = "{1B544C20-FD0B-11CE-8C63-00AA0044B51E}"_guid;
inline constexpr com::CLSID CLSID_PropertyBagSplitterA =
    "{9736D831-9D6C-4E72-B6E7-560EF9181001}"_guid;
inline constexpr com::CLSID CLSID_PropertyBagSplitterB =
    "{CEA8DEFF-0AF7-4DB9-9A38-FB3C3AEFC0DE}"_guid;

// An in-process media property bag: properties in the order written, the first of a name
// wins on reading.
com::ComPtr<IMediaPropertyBag> CreateMediaPropertyBag();

// ---------------------------------------------------------------- languages

struct TStreamLanguage {
  uint32_t lcid = 0;  // a Windows locale or language identifier, or 0
  std::string name;   // at most kMaxLanguageNameUnits UTF-16 units
};

inline constexpr size_t kMaxLanguageNameUnits = 1023;
// Entries beyond this many are not read: no graph has that many audio streams.
inline constexpr size_t kMaxLanguageEntries = 256;
// Bytes of the AVI file scanned for stream headers.
inline constexpr int32_t kAviHeaderBlock = 50000;
// A side file is read up to this size; the rest is ignored.
inline constexpr uintmax_t kMaxSideFileBytes = 1 << 20;
// Side-file strings are read up to this many UTF-16 units.
inline constexpr size_t kMaxSideFileValueUnits = 259;

struct LanguageDiscovery {
  std::vector<TStreamLanguage> entries;
  std::optional<int32_t> preferred;  // the stream to select first, when a source says
};

struct DiscoveryContext {
  const LocaleNameProvider* names = nullptr;
  uint32_t threadLocale = 0;  // the Windows identifier of the thread's locale
};

// Looks through the graph's filters in the graph's order (see the .cpp for the sources).
LanguageDiscovery DiscoverStreamLanguages(dshow::IFilterGraph* graph, const DiscoveryContext& ctx);

// The sources on their own, appending to `out`.
void ReadSideFile(const std::filesystem::path& file, const DiscoveryContext& ctx,
                  LanguageDiscovery& out);
void ReadAviHeaders(const uint8_t* block, size_t size, const DiscoveryContext& ctx,
                    LanguageDiscovery& out);

// Cuts a UTF-8 name to at most `units` UTF-16 units, never inside a character.
std::string CutToUnits(const std::string& name, size_t units);

// The Windows language identifier of the process's message locale (LC_MESSAGES, LANG), 0 when
// it has none of ours.
uint32_t CurrentThreadLocale();

}  // namespace tessaro::dsp

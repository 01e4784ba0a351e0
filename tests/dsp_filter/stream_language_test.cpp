// Naming audio streams by language: the sources the DSP filter looks through, the language
// table, locale names from the system's locale data, and bad input.
#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <fstream>
#include <functional>
#include <random>

#include "dsp/iso_language_table.h"
#include "dsp/stream_language.h"
#include "dsp_filter/fake_filters.h"
#include "engine/qt_locale_names.h"
#include "platform/common/text.h"
#include "platform/dshow/base_filter.h"
#include "platform/dshow/graph.h"

namespace tessaro::dsp {
namespace {

using namespace tessaro::dshow;
using fakes::NoPins;
using fakes::Track;
using fakes::TrackInfoFilter;
namespace fs = std::filesystem;

// ---------------------------------------------------------------- fake filters

class SelectFilter final : public ComExtend<NoPins, IAMStreamSelect> {
 public:
  // In the cases here, group 1 holds the audio streams, and the expectations show streams of
  // groups 0 and 2 left out.
  struct Stream {
    std::string name;
    uint32_t lcid;
    uint32_t group;
  };
  SelectFilter(CLSID clsid, std::vector<Stream> streams)
      : ComExtend("select", clsid), streams_(std::move(streams)) {}
  HRESULT Count(uint32_t* n) override {
    *n = static_cast<uint32_t>(streams_.size());
    return S_OK;
  }
  HRESULT Info(int32_t i, AM_MEDIA_TYPE*, uint32_t*, uint32_t* lcid, uint32_t* group,
               std::string* name, IUnknown**, IUnknown**) override {
    // at() throws on an index past the list instead of reading beyond it.
    const Stream& s = streams_.at(static_cast<size_t>(i));
    *lcid = s.lcid;
    *group = s.group;
    *name = s.name;
    return S_OK;
  }
  HRESULT Enable(int32_t, uint32_t) override { return E_NOTIMPL; }

 private:
  std::vector<Stream> streams_;
};

using Props = std::vector<std::pair<std::string, std::string>>;

// The AVI splitter saves its properties into a bag it is given.
class AviSplitter final : public ComExtend<NoPins, IPersistMediaPropertyBag> {
 public:
  explicit AviSplitter(Props props)
      : ComExtend("avi", CLSID_AviSplitter), props_(std::move(props)) {}
  HRESULT GetClassID(CLSID* c) override { return NoPins::GetClassID(c); }
  HRESULT InitNew() override { return S_OK; }
  HRESULT Load(IMediaPropertyBag*, IUnknown*) override { return E_NOTIMPL; }
  // The checks fail the test if discovery asks the splitter to clear its dirty flag or save
  // everything. The pairs are written into the caller's bag in list order.
  HRESULT Save(IMediaPropertyBag* bag, BOOL32 clearDirty, BOOL32 saveAll) override {
    EXPECT_EQ(clearDirty, kComFalse);
    EXPECT_EQ(saveAll, kComFalse);
    for (auto& [k, v] : props_) bag->Write(k, v);
    return S_OK;
  }

 private:
  Props props_;
};

// A splitter that answers its properties itself.
class BagSplitter final : public ComExtend<NoPins, IPropertyBag> {
 public:
  BagSplitter(CLSID clsid, Props props) : ComExtend("bag", clsid), props_(std::move(props)) {}
  // Searches linearly, and the first matching key wins. An unknown name gives E_INVALIDARG, which
  // the property-bag case uses for the missing INFO/IAS2.
  HRESULT Read(const std::string& name, std::string* value) override {
    for (auto& [k, v] : props_)
      if (k == name) {
        *value = v;
        return S_OK;
      }
    return E_INVALIDARG;
  }
  HRESULT Write(const std::string&, const std::string&) override { return E_NOTIMPL; }

 private:
  Props props_;
};

// Serves an in-memory string as the file's content, and records the largest length ever requested
// so a test can check how much discovery reads at once.
class Reader final : public com::ComObject<IAsyncReader> {
 public:
  explicit Reader(std::string bytes) : bytes_(std::move(bytes)) {}
  HRESULT SyncRead(int64_t pos, int32_t length, uint8_t* buffer) override {
    largest = std::max(largest, length);
    // Clamps the copy to what remains after pos. For example, with 10 bytes, pos 8 and length 4, n
    // is 2 and the call returns S_FALSE; with pos past the end, n is 0.
    const size_t n =
        std::min<size_t>(static_cast<size_t>(length),
                         bytes_.size() - std::min<size_t>(bytes_.size(), static_cast<size_t>(pos)));
    std::memcpy(buffer, bytes_.data() + pos, n);
    return n == static_cast<size_t>(length) ? S_OK : S_FALSE;
  }
  HRESULT Length(int64_t* total, int64_t* available) override {
    *total = *available = static_cast<int64_t>(bytes_.size());
    return S_OK;
  }
  int32_t largest = 0;

 private:
  std::string bytes_;
};

// Never accepts a media type. QueryExtraInterface hands IAsyncReader queries to the reader, so the
// file's bytes are reached through this pin.
class ReaderPin final : public CBaseOutputPin {
 public:
  ReaderPin(CBaseFilter* f, ComPtr<Reader> reader)
      : CBaseOutputPin(f, "Output"), reader_(std::move(reader)) {}
  HRESULT CheckMediaType(const AM_MEDIA_TYPE&) override { return S_FALSE; }
  HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return E_FAIL; }

 protected:
  HRESULT QueryExtraInterface(REFIID iid, void** ppv) override {
    return reader_->QueryInterface(iid, ppv);
  }

 private:
  ComPtr<Reader> reader_;
};

// GetCurFile reports the path, so movie.mss written beside movie.avi sits next to the reported
// file. The reader is public so a test can read its largest request.
class FileSource final : public ComExtend<CBaseFilter, IFileSourceFilter> {
 public:
  FileSource(std::string file, std::string bytes)
      : ComExtend("file", CLSID{}),
        file_(std::move(file)),
        reader(com::MakeCom<Reader>(std::move(bytes))),
        pin_(this, reader) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int i) override { return i == 0 ? &pin_ : nullptr; }
  HRESULT Load(const std::string&, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT GetCurFile(std::string* name, AM_MEDIA_TYPE*) override {
    *name = file_;
    return S_OK;
  }

 private:
  std::string file_;

 public:
  ComPtr<Reader> reader;

 private:
  ReaderPin pin_;
};

// ---------------------------------------------------------------- helpers

struct TempDir {
  // The process id plus a random number keeps concurrent runs from sharing a directory.
  fs::path path = fs::temp_directory_path() / ("tessaro-langs-" + std::to_string(::getpid()) + "-" +
                                               std::to_string(std::random_device{}()));
  TempDir() { fs::create_directories(path); }
  // Removes the whole tree, including every file a case wrote.
  ~TempDir() { fs::remove_all(path); }
};

void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// An AVI stream header chunk of type `type` with its language field.
std::string StreamHeader(const char* type, uint16_t language) {
  // The chunk is 64 bytes: "strh", size 56 (the 8-byte chunk header plus 56 is 64), the fourcc at
  // offset 8, and the language little-endian at offsets 22–23. For example, 0x0419 gives
  // h[22]=0x19 and h[23]=0x04.
  std::string h(64, '\0');
  std::memcpy(h.data(), "strh", 4);
  h[4] = 56;
  std::memcpy(h.data() + 8, type, 4);
  h[22] = static_cast<char>(language & 0xFF);
  h[23] = static_cast<char>(language >> 8);
  return h;
}

// One locale-names object is shared by every discovery call in this file.
const engine::QtLocaleNames kNames;

using Entries = std::vector<std::pair<uint32_t, std::string>>;

// Keeps only the locale id and name of each entry, so one EXPECT_EQ compares a whole result in
// order.
Entries Flatten(const LanguageDiscovery& d) {
  Entries e;
  for (auto& x : d.entries) e.emplace_back(x.lcid, x.name);
  return e;
}

// ---------------------------------------------------------------- discovery

TEST(StreamLanguage, DiscoverySources) {
  // An empty preferred means no stream is chosen. threadLocale defaults to 0x0409 unless a case
  // sets it.
  struct Case {
    const char* what;
    // Adds the case's filters to the graph; files go to the directory.
    std::function<void(IFilterGraph*, const fs::path&, std::vector<ComPtr<IBaseFilter>>&)> build;
    Entries expected;
    std::optional<int32_t> preferred;
    uint32_t threadLocale = 0x0409;
  };
  // keep holds a reference to each new filter for the whole case. The graph names are f1, f2 and
  // so on by count.
  auto add = [](IFilterGraph* g, std::vector<ComPtr<IBaseFilter>>& keep, IBaseFilter* f) {
    keep.emplace_back(f);
    g->AddFilter(f, "f" + std::to_string(keep.size()));
  };
  // Pairs a property-less AVI splitter with an empty movie.avi source, so the side file's text is
  // the only source of names.
  auto aviWithSideFile = [&](const std::string& mss) {
    return [=](IFilterGraph* g, const fs::path& dir, std::vector<ComPtr<IBaseFilter>>& keep) {
      add(g, keep, new AviSplitter({}));
      WriteFile(dir / "movie.mss", mss);
      add(g, keep, new FileSource((dir / "movie.avi").string(), ""));
    };
  };
  // In the second case, comments and other sections are ignored, and keys are matched without
  // regard to case with spaces trimmed. Audio_DEF=2 gives preferred 1, and Audio_4 is not read
  // because Audio_3 is missing. In the third case, the thread locale 0x0419 has primary language
  // 0x19, which matches the second stream.
  const Case cases[] = {
      {"side file: hexadecimal Russian, then a plain name",
       aviWithSideFile("[MSS]\r\nAudio_1=0x0419\r\nAudio_2=English\r\n"),
       {{0x0419, "Russian"}, {0, "English"}},
       {}},
      {"side file: default stream, names without case, quotes dropped",
       aviWithSideFile(
           "; comment\n[Other]\nAudio_1=no\n[mss]\n audio_DEF = 2\nAUDIO_1 = \"Deutsch\"\n"
           "Audio_2=x\nAudio_4=skipped after the gap\n"),
       {{0, "Deutsch"}, {0, "x"}},
       1},
      {"side file: default 0 prefers the thread's language",
       aviWithSideFile("[MSS]\nAudio_def=0\nAudio_1=0x07\nAudio_2=0x19\n"),
       {{0x07, "German"}, {0x19, "Russian"}},
       1,
       0x0419},
      {"track information: upper-case RUS",
       [&](IFilterGraph* g, const fs::path&, auto& keep) {
         // Upper-case RUS still finds the table row with id 0x19.
         add(g, keep, new TrackInfoFilter({{kTrackTypeAudio, u"RUS", u""}}));
       },
       {{0x19, "Russian"}},
       {}},
      {"track information: unknown code with a track name, enabled second audio track",
       [&](IFilterGraph* g, const fs::path&, auto& keep) {
         // The type-1 track is not audio and is skipped. preferred 1 counts audio tracks only, and
         // the enabled one is the second.
         add(g, keep,
             new TrackInfoFilter({{1, u"eng", u"video"},
                                  {kTrackTypeAudio, u"ger", u""},
                                  {kTrackTypeAudio, u"xyz", u"Commentary", true}}));
       },
       {{0x07, "German"}, {0, "Unknown (xyz) [Commentary]"}},
       1},
      {"track information: a code without a locale id keeps the table's name",
       [&](IFilterGraph* g, const fs::path&, auto& keep) {
         // The code has no locale id, so the entry is the table's name with the track name in
         // brackets.
         add(g, keep, new TrackInfoFilter({{kTrackTypeAudio, u"epo", u"Dub"}}));
       },
       {{0, "Esperanto [Dub]"}},
       {}},
      {"stream selection: locale id, 'Ton: ' prefix, no name; other groups skipped",
       [&](IFilterGraph* g, const fs::path&, auto& keep) {
         // Only group 1 counts. Locale id 0x0409 wins over the stream's own name, the "Ton: "
         // prefix is stripped, and an empty name becomes "Unknown Language".
         add(g, keep,
             new SelectFilter(CLSID_StreamSelectSplitter, {{"Video", 0, 0},
                                                           {"whatever", 0x0409, 1},
                                                           {"Ton: Deutsch", 0, 1},
                                                           {"", 0, 1},
                                                           {"Subtitle", 0, 2}}));
         // The search ended at the splitter: a later source is not read.
         add(g, keep, new TrackInfoFilter({{kTrackTypeAudio, u"rus", u""}}));
       },
       {{0x0409, "English"}, {0, "Deutsch"}, {0, "Unknown Language"}},
       {}},
      {"stream selection of a filter of another class is not read",
       [&](IFilterGraph* g, const fs::path&, auto& keep) {
         // CLSID{} is not CLSID_StreamSelectSplitter, so this filter yields nothing.
         add(g, keep, new SelectFilter(CLSID{}, {{"Deutsch", 0, 1}}));
       },
       {},
       {}},
      {"AVI splitter's properties: chosen stream, hexadecimal and plain names",
       [&](IFilterGraph* g, const fs::path& dir, auto& keep) {
         // ICAS "2" gives preferred 1, counted from one in the properties and from zero in the
         // result. The side file written beside the source is not read.
         add(g, keep,
             new AviSplitter(
                 {{"INFO/ICAS", "2"}, {"INFO/IAS1", "0x0407"}, {"INFO/IAS2", "Français"}}));
         WriteFile(dir / "movie.mss", "[MSS]\nAudio_1=not read\n");
         add(g, keep, new FileSource((dir / "movie.avi").string(), ""));
       },
       {{0x0407, "German"}, {0, "Français"}},
       1},
      {"property-bag splitter: a missing number is skipped, an empty value ends the list",
       [&](IFilterGraph* g, const fs::path&, auto& keep) {
         // IAS2 is absent and skipped. The empty IAS4 ends the list, so IAS5 is never reached.
         add(g, keep,
             new BagSplitter(CLSID_PropertyBagSplitterB, {{"INFO/IAS1", "one"},
                                                          {"INFO/IAS3", "three"},
                                                          {"INFO/IAS4", ""},
                                                          {"INFO/IAS5", "five"}}));
       },
       {{0, "one"}, {0, "three"}},
       {}},
      {"AVI headers when there is no side file",
       [&](IFilterGraph* g, const fs::path& dir, auto& keep) {
         // The splitter has no properties. Among the headers, the video one and the audio one with
         // language 0 are skipped.
         add(g, keep, new BagSplitter(CLSID_PropertyBagSplitterA, {}));
         std::string bytes = "RIFF....AVI LIST" + StreamHeader("vids", 0x0419) +
                             StreamHeader("auds", 0x0407) + StreamHeader("auds", 0) +
                             StreamHeader("auds", 0x040C);
         add(g, keep, new FileSource((dir / "movie.avi").string(), bytes));
       },
       {{0x0407, "German"}, {0x040C, "French"}},
       {}},
      {"no AVI splitter: the file is not looked at",
       [&](IFilterGraph* g, const fs::path& dir, auto& keep) {
         // Without a splitter filter, neither the side file nor the headers give any entry.
         WriteFile(dir / "movie.mss", "[MSS]\nAudio_1=English\n");
         add(g, keep, new FileSource((dir / "movie.avi").string(), StreamHeader("auds", 0x0407)));
       },
       {},
       {}},
  };
  // Each case gets a fresh directory and graph, so files and filters never carry over.
  for (const Case& c : cases) {
    TempDir dir;
    auto graph = CreateFilterGraph();
    std::vector<ComPtr<IBaseFilter>> keep;
    c.build(graph.Get(), dir.path, keep);
    LanguageDiscovery d = DiscoverStreamLanguages(graph.Get(), {&kNames, c.threadLocale});
    EXPECT_EQ(Flatten(d), c.expected) << c.what;
    EXPECT_EQ(d.preferred, c.preferred) << c.what;
  }
}

TEST(StreamLanguage, LocaleNamesAndTheLanguageTable) {
  // A primary id alone gives only the language; 0x0819 falls back to "ru"; 0x7F and a value with
  // bits above the low 16 give an empty name.
  EXPECT_EQ(WindowsLocaleName(0x19), "ru");
  EXPECT_EQ(WindowsLocaleName(0x0419), "ru-RU");
  EXPECT_EQ(WindowsLocaleName(0x0819), "ru");  // a sublanguage without a region of ours
  EXPECT_EQ(WindowsLocaleName(0x7F), "");
  EXPECT_EQ(WindowsLocaleName(0x10419), "");
  // The region and encoding of a POSIX name are dropped, keeping the primary id 0x19; "C" gives 0.
  EXPECT_EQ(WindowsLanguageId("ru_RU.UTF-8"), 0x19u);
  EXPECT_EQ(WindowsLanguageId("C"), 0u);
  // The system's name, without the region in parentheses.
  EXPECT_EQ(kNames.DisplayName("ru-RU"), "Russian (Russia)");
  // Drops the region that DisplayName adds in parentheses. Without a names object, the result is
  // empty.
  EXPECT_EQ(LocaleLanguageName(0x0419, &kNames), "Russian");
  EXPECT_EQ(LocaleLanguageName(0x0419, nullptr), "");
  EXPECT_EQ(LocaleLanguageName(0x7F, &kNames), "");

  int withId = 0;
  // Exactly 111 rows carry a locale id.
  for (const auto& row : ISOLanguageTable) withId += row.LCID != 0 ? 1 : 0;
  EXPECT_EQ(withId, 111);
  // Every row's own id has a locale name to ask the system about.
  for (const auto& row : ISOLanguageTable)
    if (row.LCID) {
      EXPECT_NE(WindowsLocaleName(row.LCID), "") << row.Name;
    }
  struct Lookup {
    std::u16string code;
    const char* name;
    uint32_t lcid;
  };
  // Lookups ignore case. spa resolves to the first of its rows, and a three-space code also
  // matches a row.
  const Lookup lookups[] = {
      {u"rus", "Russian", 0x19},
      {u"RuS", "Russian", 0x19},
      {u"spa", "Castilian; Spanish", 0},  // the first of its rows
      {u"gla", "Gaelic; Scottish Gaelic", 0x3C},
      {u"sqi", "Unknown sqi", 0},
      {u"cpe", "Creoles and pidgin", 0},
      {u"   ", "English-based (Other)", 0},
  };
  for (const Lookup& l : lookups) {
    const TISO5392LANG* row = FindISOLanguage(l.code);
    ASSERT_TRUE(row) << Utf16ToUtf8(l.code);
    EXPECT_STREQ(row->Name, l.name);
    EXPECT_EQ(row->LCID, l.lcid);
  }
  // An unknown three-letter code and a two-letter code both find no row.
  EXPECT_FALSE(FindISOLanguage(u"xyz"));
  EXPECT_FALSE(FindISOLanguage(u"ru"));
}

// ---------------------------------------------------------------- bad input

TEST(StreamLanguage, BadSideFilesAreReadBounded) {
  // The fixed seed makes the random bytes the same on every run.
  std::mt19937 rng(7);
  std::string binary(64 << 10, '\0');
  for (char& ch : binary) ch = static_cast<char>(rng());
  // The explicit length 20 keeps the embedded NUL. The value holds bytes that are not valid UTF-8,
  // yet the result must be.
  const std::string section("\n[MSS]\nAudio_1=\xff\xfe\0x\n", 20);
  binary.replace(1000, section.size(), section);

  std::string huge = "[MSS]\nAudio_1=first\n";
  // About 20 MiB of spaces push Audio_2 beyond what is read, so only "first" is expected.
  huge += std::string(20 << 20, ' ') + "\nAudio_2=beyond the part read\n";

  std::string manyKeys = "[MSS]\n";
  // Ten thousand keys must stop at kMaxLanguageEntries.
  for (int i = 1; i <= 10000; ++i) manyKeys += "Audio_" + std::to_string(i) + "=Track\n";

  // The 400-unit value must come back cut to at most kMaxSideFileValueUnits.
  std::string longValue = "[MSS]\nAudio_1=" + std::string(400, 'y') + "\n";

  struct Case {
    const char* what;
    std::string text;
    size_t entries;
  };
  const Case cases[] = {
      {"binary", binary, 1},
      {"huge", huge, 1},
      {"ten thousand keys", manyKeys, kMaxLanguageEntries},
      {"long value", longValue, 1},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir.path / "a.mss", c.text);
    LanguageDiscovery d;
    const auto t0 = std::chrono::steady_clock::now();
    ReadSideFile(dir.path / "a.mss", {&kNames, 0}, d);
    // Each case must finish within two seconds, whatever the input size.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << c.what;
    ASSERT_EQ(d.entries.size(), c.entries) << c.what;
    for (auto& e : d.entries) {
      // A round trip through UTF-16 returning the same bytes shows the name is valid UTF-8.
      EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(e.name)), e.name) << c.what << ": valid UTF-8";
      EXPECT_LE(Utf8ToUtf16(e.name).size(), kMaxSideFileValueUnits) << c.what;
    }
  }
}

TEST(StreamLanguage, AviHeadersAreReadOnlyWithinTheirBlock) {
  // One header that ends exactly at the block's end, one cut by it, one past it.
  std::string bytes(kAviHeaderBlock + 1000, 'A');
  // This header lies wholly inside the block, and the next ends exactly at its end. The one at
  // block − 40 runs 24 bytes past, and the last starts after the block, so only German and French
  // are expected.
  bytes.replace(kAviHeaderBlock - 64 - 200, 64, StreamHeader("auds", 0x0407));
  bytes.replace(kAviHeaderBlock - 64, 64, StreamHeader("auds", 0x040C));
  bytes.replace(kAviHeaderBlock - 40, 64, StreamHeader("auds", 0x0419));
  bytes.replace(kAviHeaderBlock + 100, 64, StreamHeader("auds", 0x0410));
  TempDir dir;
  auto graph = CreateFilterGraph();
  auto avi = com::MakeCom<AviSplitter>(Props{});
  auto source = com::MakeCom<FileSource>((dir.path / "m.avi").string(), bytes);
  graph->AddFilter(avi.Get(), "avi");
  graph->AddFilter(source.Get(), "file");
  LanguageDiscovery d = DiscoverStreamLanguages(graph.Get(), {&kNames, 0});
  EXPECT_EQ(Flatten(d), (Entries{{0x0407, "German"}, {0x040C, "French"}}));
  // The largest single read must equal the block, not the file's length.
  EXPECT_EQ(source->reader->largest, kAviHeaderBlock);
}

TEST(StreamLanguage, LongNamesAreCut) {
  // The two-unit character is used to test cutting at the limit.
  const std::u16string smile = u"\U0001F600";  // two UTF-16 units
  struct Case {
    std::u16string name;
    size_t units;
  };
  // A cut never splits the pair: at max − 1 the character would straddle the limit and is dropped
  // whole, while at max − 2 it fits exactly.
  const Case cases[] = {
      {std::u16string(2000, u'n'), kMaxLanguageNameUnits},
      {std::u16string(kMaxLanguageNameUnits - 1, u'n') + smile, kMaxLanguageNameUnits - 1},
      {std::u16string(kMaxLanguageNameUnits - 2, u'n') + smile, kMaxLanguageNameUnits},
      {u"short", 5},
  };
  for (const Case& c : cases) {
    auto graph = CreateFilterGraph();
    auto select = com::MakeCom<SelectFilter>(
        CLSID_StreamSelectSplitter, std::vector<SelectFilter::Stream>{{Utf16ToUtf8(c.name), 0, 1}});
    graph->AddFilter(select.Get(), "select");
    LanguageDiscovery d = DiscoverStreamLanguages(graph.Get(), {&kNames, 0});
    ASSERT_EQ(d.entries.size(), 1u);
    const std::u16string got = Utf8ToUtf16(d.entries[0].name);
    EXPECT_EQ(got.size(), c.units);
    // The kept name must be a prefix of the input.
    EXPECT_EQ(got, c.name.substr(0, c.units));
  }
}

}  // namespace
}  // namespace tessaro::dsp

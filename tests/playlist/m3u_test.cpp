// Playlist files: what is read from them in every encoding and from bad input, and what is
// written. Also the other ways paths come in: the open dialog's filter and dropped paths.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "playlist/file_sources.h"
#include "playlist/m3u.h"
#include "playlist/playlist.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;

class M3u : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tessaro-m3u-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  std::vector<std::string> Read(const std::string& path) {
    std::vector<std::string> lines;
    EXPECT_TRUE(ReadM3u(path, [&](std::string&& l) {
      lines.push_back(std::move(l));
      return true;
    }));
    return lines;
  }
  std::string Dir() const { return dir_.string() + "/"; }

  fs::path dir_;
};

// "Песня" in Windows-1251.
const std::string kSong1251 = "\xCF\xE5\xF1\xED\xFF";

TEST_F(M3u, ReadsOnlyThePaths) {
  const std::string path = Write("list.m3u",
                                 "#EXTM3U\r\n"
                                 "#EXTINF:123,Artist - Title\r\n"
                                 "\r\n"
                                 "/abs/one.mp3\r\n"
                                 "   \t\r\n"
                                 "nested.m3u\r\n"
                                 "/abs/Other.M3U\n"
                                 "two.flac \r\n"
                                 "sub/three.mkv\n"
                                 "  # indented comment\n"
                                 "/abs/" + kSong1251 + ".mp3\r"
                                 "/abs/four.ogg");
  EXPECT_EQ(Read(path), (std::vector<std::string>{
                            "/abs/one.mp3",
                            Dir() + "two.flac ",  // kept: the extension test rejects it later
                            Dir() + "sub/three.mkv",
                            "/abs/Песня.mp3",
                            "/abs/four.ogg",
                        }));

  // Added through the playlist: the line with a trailing blank is no media file.
  TPlaylist pl({}, "");
  pl.ParsePlaylist(path);
  ASSERT_EQ(pl.Count(), 4);
  EXPECT_EQ(pl.Item(0).FilePath, "/abs/one.mp3");
  EXPECT_EQ(pl.Item(1).FilePath, Dir() + "sub/three.mkv");
  EXPECT_EQ(pl.Item(2).name, "Песня");
  EXPECT_EQ(pl.Item(3).FilePath, "/abs/four.ogg");
}

TEST_F(M3u, Encodings) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  auto utf16 = [](const std::u16string& s, bool le) {
    std::string out = le ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t c : s) {
      const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
      out += le ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out;
  };
  const std::u16string text = u"#EXTM3U\r\n/м/Песня 😀.mp3\r\n";
  const std::vector<Case> cases = {
      {"UTF-8 with a mark", "\xEF\xBB\xBF#EXTM3U\r\n/м/Песня 😀.mp3\r\n"},
      {"UTF-8 without a mark", "#EXTM3U\r\n/м/Песня 😀.mp3\r\n"},
      {"UTF-16 little-endian", utf16(text, true)},
      {"UTF-16 big-endian", utf16(text, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Read(Write("e.m3u", c.bytes)), (std::vector<std::string>{"/м/Песня 😀.mp3"}));
  }
  // Windows-1251 (not valid UTF-8), with letters from the upper half of the code page.
  EXPECT_EQ(Read(Write("w.m3u", "/\xB8\xF1\xA8\xD1\xB9 " + kSong1251 + ".mp3\n")),
            (std::vector<std::string>{"/ёсЁС№ Песня.mp3"}));
}

TEST_F(M3u, BadInputIsBounded) {
  // A line of 100 000 characters, binary garbage, and a line naming the playlist itself: none
  // of them is an entry, and the line after them still is.
  std::string garbage;
  for (int i = 0; i < 200000; ++i) garbage.push_back(static_cast<char>((i * 7919) % 251));
  const std::string self = Dir() + "self.m3u";
  const std::string path = Write("self.m3u", std::string(100000, 'a') + ".mp3\n" + garbage +
                                                 "\n" + self + "\n/ok/after.mp3\n");
  TPlaylist pl({}, "");
  pl.ParsePlaylist(path);
  std::vector<std::string> media;
  for (int64_t i = 0; i < pl.Count(); ++i) media.push_back(pl.Item(i).FilePath);
  EXPECT_EQ(media, (std::vector<std::string>{"/ok/after.mp3"}));

  // A missing or unreadable file reads nothing.
  EXPECT_FALSE(ReadM3u(Dir() + "missing.m3u", [](std::string&&) { return true; }));
}

TEST_F(M3u, SavingThreeEntriesWritesFourCrLfLines) {
  TPlaylist pl({}, "");
  for (const char* p : {"/a/one.mp3", "rel/Песня.flac", "/c/three.mkv"}) pl.Add(p);
  const std::string out = Dir() + "saved.m3u";
  Write("saved.m3u", "older and longer content that must go away\n");
  ASSERT_TRUE(pl.SavePlaylist(out));
  std::ifstream in(out, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, "#EXTM3U\r\n/a/one.mp3\r\nrel/Песня.flac\r\n/c/three.mkv\r\n");

  // Read back beside the saved file: the relative entry now resolves against its folder.
  TPlaylist back({}, "");
  back.ParsePlaylist(out);
  ASSERT_EQ(back.Count(), 3);
  EXPECT_EQ(back.Item(1).FilePath, Dir() + "rel/Песня.flac");

  EXPECT_FALSE(pl.SavePlaylist(Dir() + "no/such/folder/x.m3u"));
}

// Opening the first entry may run an event loop in which the list is replaced (a drop, a
// second start): the rest of the playlist file then stays out of the new list.
TEST_F(M3u, ListReplacedWhileTheFirstEntryOpens) {
  const std::string path = Write("three.m3u", "/a/one.mp3\n/a/two.mp3\n/a/three.mp3\n");
  TPlaylist* self = nullptr;
  TPlaylist pl({[&](const std::string&) {
                  self->Clear();
                  self->Add("/new/only.mp3");
                  return true;
                },
                nullptr},
               "");
  self = &pl;
  pl.toMainForm = true;
  pl.ParsePlaylist(path);
  ASSERT_EQ(pl.Count(), 1);
  EXPECT_EQ(pl.Item(0).FilePath, "/new/only.mp3");
}

TEST(FileSources, OpenDialogFilter) {
  const std::string f = OpenDialogFilter("Mediafiles|", "Video|", "Audio|");
  EXPECT_TRUE(f.starts_with("Mediafiles|*.3gp;*.asf;")) << f.substr(0, 40);
  EXPECT_NE(f.find(";*.xmv;*.3ga;"), std::string::npos);  // video types, then audio types
  EXPECT_NE(f.find("*.m3u;|Video|*.3gp;"), std::string::npos);
  EXPECT_NE(f.find("*.xmv;|3GP контейнер|*.3gp|ASF видеопоток|*.asf|"), std::string::npos);
  EXPECT_NE(f.find("|Windows Media X|*.xmv|Audio|*.3ga;"), std::string::npos);
  EXPECT_TRUE(f.ends_with("|M3U Плейлист|*.m3u|All|*.*"));

  const QStringList qt = QtNameFilters(f);
  ASSERT_EQ(qt.size(), 1 + 1 + 42 + 1 + 27 + 1);
  EXPECT_TRUE(qt.front().startsWith(QStringLiteral("Mediafiles (*.3gp *.3GP *.asf *.ASF")));
  EXPECT_EQ(qt[2], QStringLiteral("3GP контейнер (*.3gp *.3GP)"));
  EXPECT_EQ(qt.back(), QStringLiteral("All (*)"));
}

TEST(FileSources, DroppedPathsAreCut) {
  const QString longPath = QStringLiteral("/") + QString(5000, QLatin1Char('x'));
  QString surrogate = QStringLiteral("/") + QString(4093, QLatin1Char('y')) + QStringLiteral("😀");
  const std::vector<std::string> paths = DroppedPaths(
      {QUrl::fromLocalFile(longPath), QUrl(QStringLiteral("http://host/a.mp3")),
       QUrl::fromLocalFile(QStringLiteral("/m/Песня.mp3")), QUrl::fromLocalFile(surrogate)});
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[0], "/" + std::string(4094, 'x'));
  EXPECT_EQ(paths[1], "/m/Песня.mp3");
  EXPECT_EQ(paths[2], "/" + std::string(4093, 'y'));  // never half a character
}

}  // namespace
}  // namespace tessaro

/*
 * Checks the two extension tables and the media-file test built on them. Every extension across
 * both tables must appear once and contain no upper-case ASCII letter, and a few entries are
 * pinned by position and exact text. IsMediaFile is then driven by file names that cover letter
 * case, full paths, double suffixes and empty input.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "system/known_types.h"

namespace tessaro {
namespace {

TEST(KnownTypes, TablesHoldDistinctLowerCaseExtensions) {
  std::set<std::string_view> seen;
  for (const auto& t : VideoTypes) EXPECT_TRUE(seen.insert(t.Ext).second) << t.Ext;
  for (const auto& t : AudioTypes) EXPECT_TRUE(seen.insert(t.Ext).second) << t.Ext;
  for (auto ext : seen)
    for (char c : ext) EXPECT_FALSE(c >= 'A' && c <= 'Z') << ext;
  EXPECT_EQ(VideoTypes.front().Ext, "3gp");
  EXPECT_EQ(VideoTypes[35].Desc, "MPEG2\\4 TS видеопоток");
  EXPECT_EQ(VideoTypes.back().Ext, "xmv");
  EXPECT_EQ(AudioTypes.back().Ext, "m3u");
  EXPECT_EQ(AudioTypes.back().Desc, "M3U Плейлист");
}

TEST(KnownTypes, IsMediaFile) {
  struct Case {
    const char* name;
    bool media;
  } cases[] = {
      {"MOVIE.MKV", true},
      {"/home/u/Фильм.Mkv", true},
      {"list.m3u", true},
      {"clip.mpeg-ts", true},
      {"clip.ts", true},
      {"song.FLAC", true},
      {"x.heifs", true},
      {"name.m2", false},
      {"mkv", false},
      {".mkv", true},
      {"archive.mkv.zip", false},
      {"notes.txt", false},
      {"", false},
  };
  // As the cases read, the match ignores letter case and looks only at the text after the last
  // dot. A dot is needed: "mkv" alone fails but ".mkv" passes, and "archive.mkv.zip" fails because
  // its last suffix is zip.
  for (const auto& c : cases) EXPECT_EQ(IsMediaFile(c.name), c.media) << c.name;
}

}  // namespace
}  // namespace tessaro

/*
 * Tests the resume-position store end to end: each test gets its own temporary config home, saves
 * points with SaveResumePosition or plants raw values under kBreaksKey, then checks what
 * TakeResumePosition returns and which values remain. A point is stored as a 32-digit uppercase
 * hex string. A take returns 0 when it finds nothing it can read. A value that yields a position
 * is deleted by the take, while unreadable values stay. Paths that differ only in case keep
 * separate points even though the store's own names fold case.
 */
#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "support/temp_config.h"
#include "system/class_keys.h"
#include "system/resume_positions.h"

namespace tessaro {
namespace {

using registry::Store;
using registry::Value;

// Reads the stored text directly from the store, bypassing the code under test; empty when no
// value of that name exists.
std::optional<std::string> Stored(std::string_view file) {
  auto v = Store::CurrentUser().GetValue(kBreaksKey, file);
  return v ? v->AsString() : std::nullopt;
}

TEST(ResumePositions, SavedAs32HexDigitsAndTakenOnce) {
  testing::TempConfigHome home;
  SaveResumePosition("/films/a.mkv", 90'000);
  // 90000 is 0x15F90, five hex digits, so 27 leading zeros make up the 32.
  EXPECT_EQ(Stored("/films/a.mkv"), std::string(27, '0') + "15F90");
  SaveResumePosition("/films/b.mkv", 5'000);

  // The upper-case path names another file, so it must find nothing and must leave a.mkv's point
  // in place.
  EXPECT_EQ(TakeResumePosition("/FILMS/A.MKV"), 0);  // another file on this system
  EXPECT_EQ(TakeResumePosition("/films/a.mkv"), 90'000);
  EXPECT_FALSE(Stored("/films/a.mkv"));
  EXPECT_EQ(TakeResumePosition("/films/a.mkv"), 0);
  EXPECT_EQ(TakeResumePosition("/films/b.mkv"), 5'000);  // independent of a.mkv
  EXPECT_EQ(TakeResumePosition("/films/other.mkv"), 0);
}

TEST(ResumePositions, ReadingRules) {
  testing::TempConfigHome home;
  EXPECT_EQ(TakeResumePosition("/x.mkv"), 0);  // no key at all
  Store s = Store::CurrentUser();
  struct Case {
    const char* file;
    Value stored;
    int64_t result;
    // Whether the value is still stored after the take. Only the two cases that yield a nonzero
    // position are removed: "00ff" gives 255, and "FFFFFFFF" gives -1 because it is read as a
    // signed 32-bit number.
    bool keptAfterRead;
  } cases[] = {
      {"/zero.mkv", Value::String(std::string(32, '0')), 0, true},
      {"/garbage.mkv", Value::String("not hex"), 0, true},
      {"/empty.mkv", Value::String(""), 0, true},
      {"/dword.mkv", Value::Dword(1234), 0, true},
      {"/lower.mkv", Value::String("00ff"), 255, false},
      {"/wide.mkv", Value::String("100000000"), 0, true},  // beyond 32 bits
      {"/wraps.mkv", Value::String("FFFFFFFF"), -1, false},
  };
  // All values are planted before any take, so a take that disturbed another name would show up in
  // a later case.
  for (const auto& c : cases) ASSERT_TRUE(s.SetValue(kBreaksKey, c.file, c.stored));
  for (const auto& c : cases) {
    EXPECT_EQ(TakeResumePosition(c.file), c.result) << c.file;
    EXPECT_EQ(s.GetValue(kBreaksKey, c.file).has_value(), c.keptAfterRead) << c.file;
  }
}

// File names are case-sensitive here while the store's names are not.
TEST(ResumePositions, PathsDifferingOnlyInCaseKeepTheirOwnPoints) {
  testing::TempConfigHome home;
  const char* paths[] = {"/films/Film.mkv",  "/films/film.mkv",  "/films/FILM.mkv",
                         "/фильмы/Кино.mkv", "/фильмы/кино.mkv", "/films/^film.mkv"};
  // Positions 1000 to 6000, one per path, so a lookup that landed on another case variant returns
  // a visibly wrong number.
  for (int i = 0; i < 6; ++i) SaveResumePosition(paths[i], 1000 * (i + 1));
  // Taken in reverse order of saving, so the result cannot depend on which variant was written
  // last.
  for (int i = 5; i >= 0; --i) EXPECT_EQ(TakeResumePosition(paths[i]), 1000 * (i + 1)) << paths[i];
  auto key = Store::CurrentUser().OpenKey(kBreaksKey);
  ASSERT_TRUE(key);
  // Each take removed its value, and the points that were moved aside are gone as well.
  EXPECT_TRUE(key->ValueNames().empty());
}

TEST(ResumePositions, PointsWrittenUnderThePlainPathAreStillFound) {
  testing::TempConfigHome home;
  Store s = Store::CurrentUser();
  ASSERT_TRUE(s.SetValue(kBreaksKey, "/films/Old.mkv", Value::String("00003A98")));
  ASSERT_TRUE(s.SetValue(kBreaksKey, "/films/Kept.mkv", Value::String("000007D0")));
  EXPECT_EQ(TakeResumePosition("/films/old.mkv"), 0);  // only the exact path matches
  EXPECT_EQ(TakeResumePosition("/films/Old.mkv"), 15'000);
  EXPECT_FALSE(s.GetValue(kBreaksKey, "/films/Old.mkv"));

  // A new point whose name folds onto the old one moves that one aside instead of replacing it.
  SaveResumePosition("/films/kept.mkv", 7'000);
  // The older "Kept" point, 0x7D0 = 2000, is still found under its exact name after "kept" was
  // saved.
  EXPECT_EQ(TakeResumePosition("/films/Kept.mkv"), 2'000);
  EXPECT_EQ(TakeResumePosition("/films/kept.mkv"), 7'000);
}

TEST(ResumePositions, NegativeAndLargePositionsKeepTheirBits) {
  testing::TempConfigHome home;
  SaveResumePosition("/n.mkv", -1);
  // -1 is written with all 64 bits set, as 16 F digits padded to 32.
  EXPECT_EQ(Stored("/n.mkv"), std::string(16, '0') + std::string(16, 'F'));
  SaveResumePosition("/big.mkv", int64_t{1} << 40);
  // 2^40 is 0x10000000000, eleven digits, padded with 21 zeros.
  EXPECT_EQ(Stored("/big.mkv"), std::string(21, '0') + "10000000000");
}

}  // namespace
}  // namespace tessaro

/*
 * Tests UTF-8/UTF-16 conversion with invalid input, case-blind comparison of non-ASCII text, and
 * the clock-style time formatting used for positions and remaining time.
 */
#include <gtest/gtest.h>

#include "platform/common/text.h"
#include "platform/common/time_format.h"

namespace tessaro {
namespace {

TEST(Text, Utf16RoundTripAndInvalidInput) {
  std::string s = "Фильм \xF0\x9F\x8E\xAC.mkv";
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s);
  EXPECT_EQ(Utf8ToUtf16("\xC3").size(), 1u);  // truncated sequence → one replacement
  EXPECT_EQ(Utf8ToUtf16("\xC3")[0], u'\xFFFD');
  // A lone high surrogate becomes U+FFFD, encoded in UTF-8 as EF BF BD.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Text, CaseBlindComparison) {
  EXPECT_TRUE(EqualsNoCase("Фильм.MKV", "фИЛЬМ.mkv"));
  EXPECT_TRUE(EqualsNoCase("ЁЖИК", "ёжик"));
  EXPECT_TRUE(EqualsNoCase("ÉTÉ", "été"));
  EXPECT_FALSE(EqualsNoCase("a", "b"));
  EXPECT_TRUE(EndsWithNoCase("MOVIE.MKV", ".mkv"));
  EXPECT_FALSE(EndsWithNoCase("kv", ".mkv"));
  NoCaseLess less;
  // Neither order compares less, so NoCaseLess treats case variants as equivalent keys.
  EXPECT_FALSE(less("abc", "ABC"));
  EXPECT_FALSE(less("ABC", "abc"));
}

TEST(TimeFormat, TimeOfDay) {
  struct Case {
    int64_t ms;
    const char* text;
  } cases[] = {
      {0, "0:00:00"},
      {999, "0:00:00"},
      {61'000, "0:01:01"},
      {3'599'999, "0:59:59"},
      {3'600'000, "1:00:00"},
      {36'000'000 + 754'000, "10:12:34"},
      {25 * 3'600'000, "1:00:00"},
      {-90'000, "0:01:30"},
  };
  // Milliseconds are dropped and hours wrap at 24, so 25 hours shows as 1:00:00. The sign is
  // dropped too, so -90000 gives 0:01:30; FormatRemainingTime adds a leading minus.
  for (const auto& c : cases) EXPECT_EQ(FormatTime(c.ms), c.text) << c.ms;
  EXPECT_EQ(FormatRemainingTime(90'000), "-0:01:30");
}

}  // namespace
}  // namespace tessaro

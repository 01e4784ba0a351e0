// Durations read in the background through the media-information library, judged against
// ffprobe; the list cleared while they are read; running without the library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/common/units.h"
#include "playlist/playlist.h"
#include "playlist/playlist_informator.h"
#include "support/fixtures.h"
#include "support/wait.h"
#include "system/media_info.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;

// The filters directory macro is joined to the file name as it stands, so it has to end with a
// path separator for the library to be found.
std::string Library() {
  return std::string(TESSARO_FILTERS_DIR) + "libmediainfo.so.0";
}

// The container's duration as ffprobe reports it, in 100-ns units.
int64_t Ffprobe(const fs::path& file) {
  // With csv=p=0 ffprobe prints only the container duration as a bare number of seconds, such as
  // "8.000000".
  const std::string cmd =
      "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file.string() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[64] = {};
  // Only the first output line is read, at most 63 characters, which is enough for one number.
  const bool got = fgets(buf, sizeof buf, p) != nullptr;
  pclose(p);
  // Seconds are scaled to units and rounded: 8.0 s at 100-ns units gives 80 000 000. A failed
  // start or no output gives -1, which the tests reject with ASSERT_GT.
  return got ? std::llround(std::strtod(buf, nullptr) * kUnitsPerSecond) : -1;
}

// Each poll first delivers queued Qt events, so results that the metadata thread posts to the main
// thread reach the playlist. The result is false when the wall-clock limit runs out first.
template <class Done>
bool Pump(Done done, int seconds = 60) {
  return test::WaitFor(
      [&] {
        QCoreApplication::processEvents();
        return done();
      },
      test::WallClockLimit(std::chrono::seconds(seconds)));
}

class Durations : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tessaro-durations-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  std::vector<std::string> opened_;
  // Records every file the playlist asks its owner to open, so a test can check what playback
  // started.
  TPlaylist::TOwner owner_{[this](const std::string& f) {
                             opened_.push_back(f);
                             return true;
                           },
                           nullptr};
};

TEST_F(Durations, RealFilesGetTheirsATextFileNone) {
  const fs::path unicode = dir_ / "Песня № 1.flac";
  fs::copy_file(testing::Fixture("tone.flac"), unicode);
  const std::vector<fs::path> media = {testing::Fixture("h264_aac_8s.mkv"),
                                       testing::Fixture("tone.mp3"), unicode};
  const fs::path text = dir_ / "not really.mp3";
  std::ofstream(text) << "just some words, no audio at all\n";

  TPlaylist pl(owner_, Library());
  for (const fs::path& m : media) pl.Add(m.string());
  pl.Add(text.string());
  // One attempt per added entry, the text file included. The next wait is still needed, because a
  // counted attempt does not mean its result has reached the item on this thread.
  ASSERT_TRUE(Pump([&] { return pl.Informator()->Attempts() >= 4; }));
  ASSERT_TRUE(Pump([&] {
    for (int i = 0; i < 3; ++i)
      if (!pl.Item(i).mediainfo) return false;
    return true;
  }));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(media[static_cast<size_t>(i)].string());
    const int64_t expected = Ffprobe(media[static_cast<size_t>(i)]);
    ASSERT_GT(expected, 0);
    // A tolerance of 0.05 s between the library's duration and ffprobe's.
    EXPECT_NEAR(static_cast<double>(pl.Item(i).duration), static_cast<double>(expected),
                0.05 * kUnitsPerSecond);
  }
  // Delivers any result still queued for the text entry before checking that it got none.
  QCoreApplication::processEvents();
  EXPECT_FALSE(pl.Item(3).mediainfo);
  EXPECT_EQ(pl.Item(3).duration, 0);

  // The text file is looked at again once it changes, and still gets no duration.
  std::ofstream(text, std::ios::app) << "more words\n";
  // Appending changes the file, so a fifth attempt is expected for the same entry.
  ASSERT_TRUE(Pump([&] { return pl.Informator()->Attempts() >= 5; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(pl.Item(3).duration, 0);
}

TEST_F(Durations, ClearingWhileTheyAreRead) {
  const std::string longer = testing::Fixture("h264_aac_8s.mkv").string();
  const std::string shorter = testing::Fixture("tone.flac").string();
  const int64_t shortLength = Ffprobe(shorter);
  // The two lengths must differ by more than a second, well beyond the 0.05 s tolerance, so a
  // stale result from the longer file would be caught on the new rows.
  ASSERT_GT(std::abs(Ffprobe(longer) - shortLength), kUnitsPerSecond);

  TPlaylist pl(owner_, Library());
  bool cleared = false;
  std::vector<int64_t> seen;  // durations shown on rows of the final list
  QObject::connect(&pl, &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& first, const QModelIndex&) {
                     // Only changes after the last clear are recorded, and only rows that already
                     // show a duration.
                     if (cleared && pl.Item(first.row()).duration > 0)
                       seen.push_back(pl.Item(first.row()).duration);
                   });
  // Eight rounds of 50 entries each, each cleared once the thread has made a new attempt, so
  // clearing happens while reads are in flight.
  for (int round = 0; round < 8; ++round) {
    for (int i = 0; i < 50; ++i) pl.Add(longer);
    const int64_t before = pl.Informator()->Attempts();
    // Clear while the thread is reading: once it has started on this round's entries.
    ASSERT_TRUE(Pump([&] { return pl.Informator()->Attempts() > before; }));
    pl.Clear();
  }
  cleared = true;
  for (int i = 0; i < 3; ++i) pl.Add(shorter);
  ASSERT_TRUE(Pump([&] {
    return pl.Item(0).mediainfo && pl.Item(1).mediainfo && pl.Item(2).mediainfo;
  }));
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(static_cast<double>(pl.Item(i).duration), static_cast<double>(shortLength),
                0.05 * kUnitsPerSecond);
  // No result read for a removed entry ever showed on the new rows.
  for (int64_t d : seen)
    EXPECT_NEAR(static_cast<double>(d), static_cast<double>(shortLength), 0.05 * kUnitsPerSecond);
}

TEST_F(Durations, WithoutTheLibraryThePlaylistWorks) {
  // The path points into the empty temporary folder, so loading fails and the informator should
  // report NoLibrary.
  TPlaylist pl(owner_, (dir_ / "libmediainfo.so.0").string());
  ASSERT_TRUE(Pump([&] {
    return pl.Informator()->State() == TPlaylistInformator::TState::NoLibrary;
  }));
  const std::string file = testing::Fixture("tone.mp3").string();
  pl.Add(file);
  pl.Add(file);
  // Both entries are the same file, so after Play(1) the owner has been asked to open exactly one
  // path, and no duration is ever attempted.
  pl.Play(1);
  QCoreApplication::processEvents();
  EXPECT_EQ(opened_, std::vector<std::string>{file});
  EXPECT_EQ(pl.Item(0).duration, 0);
  EXPECT_EQ(pl.Informator()->Attempts(), 0);
}

// The metadata thread reads at a lower priority than the rest of the program.
TEST_F(Durations, ReadAtLowPriority) {
  auto niceOfThreads = [] {
    std::vector<int> nice;
    // Reads the stat line of every thread of this process.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
      std::ifstream in(task.path() / "stat");
      std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Fields after the parenthesised name: state is the 3rd field, nice the 19th.
      std::istringstream rest(stat.substr(stat.rfind(')') + 2));
      std::string field;
      // Reads fields 3 to 19 in turn, so field is left holding the nice value.
      for (int i = 3; i <= 19 && rest >> field; ++i) {
      }
      nice.push_back(std::stoi(field));
    }
    return nice;
  };
  const std::vector<int> before = niceOfThreads();
  TPlaylist pl(owner_, Library());
  ASSERT_TRUE(Pump([&] {
    return pl.Informator()->State() == TPlaylistInformator::TState::Running;
  }));
  const std::vector<int> during = niceOfThreads();
  // No thread runs at a positive nice before the playlist exists, and exactly one does once the
  // informator runs.
  EXPECT_EQ(std::count_if(before.begin(), before.end(), [](int n) { return n > 0; }), 0);
  EXPECT_EQ(std::count_if(during.begin(), during.end(), [](int n) { return n > 0; }), 1);
}

TEST(MediaInfoBinding, LoadsOnlyACompleteLibrary) {
  // A path that does not exist loads nothing.
  EXPECT_EQ(LoadMediaInfo("/nonexistent/libmediainfo.so.0"), nullptr);
  // A real library without the five entry points.
  EXPECT_EQ(LoadMediaInfo("libz.so.1"), nullptr);
  const TMediaInfoApi* api = LoadMediaInfo(Library());
  ASSERT_NE(api, nullptr);
  // A second load of the same path returns the same table.
  EXPECT_EQ(LoadMediaInfo(Library()), api);  // loaded once

  // The report the file-information window shows.
  TMediaInfo info(*api);
  ASSERT_TRUE(info.Open(testing::Fixture("h264_aac.mkv").string()));
  const std::string report = info.Inform();
  EXPECT_NE(report.find("Matroska"), std::string::npos) << report;
  EXPECT_NE(report.find("AVC"), std::string::npos) << report;
  info.Close();
  EXPECT_FALSE(info.Open("/nonexistent/file.mkv"));
}

TEST(MediaInfoBinding, DurationText) {
  struct Case {
    const wchar_t* text;
    std::optional<int64_t> units;
  };
  // Text is in milliseconds and the result in units: "2022.500" gives 2022.5 ms, that is 20 225
  // 000 units. A comma decimal, zero, a negative value, empty text and letters all give no value.
  for (const Case& c : std::vector<Case>{{L"5000", 5000 * kUnitsPerMs},
                                         {L"2022.500", 20'225'000},
                                         {L"", std::nullopt},
                                         {L"12,5", std::nullopt},
                                         {L"0", std::nullopt},
                                         {L"-3", std::nullopt},
                                         {L"abc", std::nullopt}}) {
    SCOPED_TRACE(::testing::Message() << "case of length " << std::wstring(c.text).size());
    EXPECT_EQ(ParseDurationMs(c.text), c.units);
  }
}

}  // namespace
}  // namespace tessaro

// The folder scan with its thread: what a dropped folder tree fills in, replacing scans, and
// scans cut short by the end of the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "playlist/playlist.h"
#include "support/wait.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;

class Scan : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("tessaro-scan-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string Touch(const fs::path& rel) {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    return p.string();
  }
  // Runs the event loop until every scan has handed over all it found.
  static bool Settle(TPlaylist& pl) {
    const bool done = test::WaitFor(
        [&] {
          QCoreApplication::processEvents();
          return !pl.Scanning();
        },
        test::WallClockLimit(std::chrono::seconds(30)));
    QCoreApplication::processEvents();  // batches posted before the scan ended
    return done;
  }
  static std::vector<std::string> Paths(const TPlaylist& pl) {
    std::vector<std::string> out;
    for (int64_t i = 0; i < pl.Count(); ++i) out.push_back(pl.Item(i).FilePath);
    return out;
  }

  fs::path root_;
  std::vector<std::string> opened_;
  TPlaylist::TOwner owner_{[this](const std::string& f) {
                             opened_.push_back(f);
                             return true;
                           },
                           nullptr};
};

TEST_F(Scan, DroppedFolderTreeReplacesTheListDepthFirst) {
  const fs::path tree = root_ / "tree";
  std::set<std::string> expected;
  for (const char* rel : {"a.mp3", "b.MKV", "sub1/c.flac", "sub1/d.ogg", "sub1/deep/e.wav",
                          "sub1/deep/f.mp4", "sub2/g.webm", ".hidden/h.mp3"})
    expected.insert(Touch(fs::path("tree") / rel));
  Touch("tree/notes.txt");
  Touch("tree/sub2/cover.jpg");
  fs::create_directory_symlink(tree, tree / "sub1" / "deep" / "loop");  // back to the top
  fs::create_directory_symlink(root_ / "nowhere", tree / "dangling");
  // A playlist file met in the walk is read where it is met.
  std::ofstream(tree / "sub2" / "list.m3u") << "#EXTM3U\r\n/elsewhere/x.mp3\r\nrel.flac\r\n";
  expected.insert("/elsewhere/x.mp3");
  expected.insert((tree / "sub2" / "rel.flac").string());

  TPlaylist pl(owner_, "");
  pl.Add("/old/entry.mp3");
  pl.ParseList({tree.string(), (root_ / "missing").string()}, true);
  ASSERT_TRUE(Settle(pl));
  const std::vector<std::string> got = Paths(pl);
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), expected);
  EXPECT_EQ(got.size(), expected.size()) << "an entry came twice";
  ASSERT_FALSE(opened_.empty());
  EXPECT_EQ(opened_, std::vector<std::string>{got.front()});
  EXPECT_EQ(pl.Playeditem, 0);

  // Depth first: the entries under any folder are contiguous in the list.
  for (const char* folder : {"sub1", "sub1/deep", "sub2", ".hidden"}) {
    const std::string prefix = (tree / folder).string() + "/";
    std::vector<size_t> at;
    for (size_t i = 0; i < got.size(); ++i)
      if (got[i].starts_with(prefix) || (std::string(folder) == "sub2" &&
                                         got[i] == "/elsewhere/x.mp3"))
        at.push_back(i);
    ASSERT_FALSE(at.empty()) << folder;
    EXPECT_EQ(at.back() - at.front() + 1, at.size()) << folder << " is split";
  }
}

TEST_F(Scan, DepthLimit) {
  // A chain of folders: the files at levels 512 and 513 below the dropped one.
  fs::path p = root_ / "d";
  std::string at512;
  std::string at513;
  for (int level = 1; level <= 513; ++level) {
    p /= "l";
    if (level == 512) at512 = (p / "in512.mp3").string();
    if (level == 513) at513 = (p / "in513.mp3").string();
  }
  fs::create_directories(p);
  std::ofstream(at512) << "x";
  std::ofstream(at513) << "x";
  TPlaylist pl(owner_, "");
  pl.ParseList({(root_ / "d").string() + "/"}, true);
  ASSERT_TRUE(Settle(pl));
  EXPECT_EQ(Paths(pl), std::vector<std::string>{at512});
}

TEST_F(Scan, ReplacingScanLeavesOnlyItsOwnFiles) {
  // A first scan big enough to be still running when the second replaces it.
  for (int f = 0; f < 40; ++f)
    for (int i = 0; i < 100; ++i)
      Touch("big/f" + std::to_string(f) + "/" + std::to_string(i) + ".mp3");
  std::vector<std::string> second;
  for (const char* n : {"x.mp3", "y.mp3", "z.mp3"}) second.push_back(Touch(fs::path("small") / n));

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    opened_.clear();
    TPlaylist pl(owner_, "");
    pl.ParseList({(root_ / "big").string()}, true);
    if (round == 1) {
      // Let part of the first scan arrive before it is replaced.
      ASSERT_TRUE(test::WaitFor(
          [&] {
            QCoreApplication::processEvents();
            return pl.Count() > 0;
          },
          test::WallClockLimit(std::chrono::seconds(10))));
    }
    pl.ParseList({(root_ / "small").string()}, true);
    ASSERT_TRUE(Settle(pl));
    std::vector<std::string> got = Paths(pl);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, second);
    ASSERT_FALSE(opened_.empty());
    EXPECT_TRUE(opened_.back().find("/small/") != std::string::npos) << opened_.back();
  }
}

TEST_F(Scan, AppendingKeepsTheListAndPlayback) {
  const std::string a = Touch("one/a.mp3");
  const std::string b = Touch("two/b.flac");
  TPlaylist pl(owner_, "");
  pl.ParseList({a}, true);
  ASSERT_TRUE(Settle(pl));
  pl.ParseList({(root_ / "two").string()}, false);
  ASSERT_TRUE(Settle(pl));
  EXPECT_EQ(Paths(pl), (std::vector<std::string>{a, b}));
  EXPECT_EQ(opened_, std::vector<std::string>{a});
}

TEST_F(Scan, EndingDuringAScanCancelsAndJoinsIt) {
  for (int f = 0; f < 20; ++f)
    for (int i = 0; i < 100; ++i) Touch("big/f" + std::to_string(f) + "/" + std::to_string(i) + ".mp3");
  const auto start = std::chrono::steady_clock::now();
  {
    TPlaylist pl(owner_, "");
    pl.ParseList({(root_ / "big").string()}, true);
    pl.ParseList({(root_ / "big").string()}, false);
  }  // the scans are still walking; the playlist goes away with them
  EXPECT_LT(std::chrono::steady_clock::now() - start, test::WallClockLimit(std::chrono::seconds(5)));
}

}  // namespace
}  // namespace tessaro

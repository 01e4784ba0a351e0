// The playlist's rules of play without threads or a display: navigation, the end of a file in
// every mode, adding paths, removing rows.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "playlist/playlist.h"

namespace tessaro {
namespace {

// A playlist whose owner records the files it was asked to open.
struct Recorder {
  std::vector<std::string> opened;
  TPlaylist pl{TPlaylist::TOwner{[this](const std::string& f) {
                                   opened.push_back(f);
                                   return true;
                                 },
                                 nullptr},
               ""};

  explicit Recorder(int entries) {
    for (int i = 0; i < entries; ++i) pl.Add("/music/track" + std::to_string(i) + ".mp3");
  }
  // Index of the file opened last, or nothing when none was opened since the last call.
  std::optional<int64_t> Take() {
    if (opened.empty()) return std::nullopt;
    const std::string f = opened.back();
    opened.clear();
    return std::stoll(f.substr(f.find("track") + 5));
  }
};

enum class Op { Next, Prev, PlayAt };

struct NavCase {
  const char* what;
  int entries;
  int64_t playeditem;
  Op op;
  int64_t arg;  // PlayAt's index
  std::optional<int64_t> expected;
};

TEST(PlaylistModel, Navigation) {
  const std::vector<NavCase> cases = {
      {"next steps forward", 3, 0, Op::Next, 0, 1},
      {"next on the last plays the first", 3, 2, Op::Next, 0, 0},
      {"prev steps back", 3, 2, Op::Prev, 0, 1},
      {"prev on the first plays the last", 3, 0, Op::Prev, 0, 2},
      {"next on an empty list", 0, 0, Op::Next, 0, std::nullopt},
      {"prev on an empty list", 0, 0, Op::Prev, 0, std::nullopt},
      {"play -1", 3, 0, Op::PlayAt, -1, std::nullopt},
      {"play the count", 3, 0, Op::PlayAt, 3, std::nullopt},
      {"play a row", 3, 0, Op::PlayAt, 2, 2},
      {"next past a list that shrank", 3, 5, Op::Next, 0, std::nullopt},
      {"one entry: next plays it again", 1, 0, Op::Next, 0, 0},
  };
  for (const NavCase& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder r(c.entries);
    r.pl.Playeditem = c.playeditem;
    switch (c.op) {
      case Op::Next: r.pl.Next(); break;
      case Op::Prev: r.pl.Prev(); break;
      case Op::PlayAt: r.pl.Play(c.arg); break;
    }
    EXPECT_EQ(r.Take(), c.expected);
    if (c.expected) {
      EXPECT_EQ(r.pl.Playeditem, *c.expected);
      EXPECT_TRUE(r.pl.Item(*c.expected).played);
    } else {
      EXPECT_EQ(r.pl.Playeditem, c.playeditem);
    }
  }
}

// With shuffle on, previous is another random entry not yet played, never the one before.
TEST(PlaylistModel, ShufflePrevIsRandomWithoutRepeats) {
  std::set<int64_t> firstPicks;
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    Recorder r(6);
    r.pl.SeedRandom(seed);
    r.pl.shuffle = true;
    r.pl.Play(3);
    r.Take();
    std::set<int64_t> seen{3};
    for (int i = 0; i < 5; ++i) {
      r.pl.Prev();
      const auto got = r.Take();
      ASSERT_TRUE(got);
      EXPECT_TRUE(seen.insert(*got).second) << "entry " << *got << " repeated within the pass";
      if (i == 0) firstPicks.insert(*got);
    }
  }
  // Twenty seeds that always picked the same entry would mean no random choice at all.
  EXPECT_GE(firstPicks.size(), 3u);
}

// The main window's end-of-file step, repeated: the files started after the first one, until
// playback stops (or `limit` files).
std::vector<int64_t> RunToEnd(Recorder& r, int limit, bool* stopped) {
  std::vector<int64_t> started;
  *stopped = false;
  for (int i = 0; i < limit; ++i) {
    if (!r.pl.MediaEnded()) {
      *stopped = true;
      break;
    }
    started.push_back(*r.Take());
  }
  return started;
}

TEST(PlaylistModel, EndOfFileInEveryMode) {
  struct Case {
    bool shuffle, loop;
  };
  for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(testing::Message() << "shuffle " << c.shuffle << " loop " << c.loop);
    Recorder r(3);
    r.pl.SeedRandom(7);
    r.pl.shuffle = c.shuffle;
    r.pl.loop = c.loop;
    r.pl.Play(1);  // starting in the middle
    r.Take();
    bool stopped = false;
    const std::vector<int64_t> started = RunToEnd(r, 12, &stopped);
    if (!c.loop) {
      // Every entry once in this pass, then a stop with the marks cleared.
      EXPECT_TRUE(stopped);
      ASSERT_EQ(started.size(), 2u);
      if (!c.shuffle) {
        EXPECT_EQ(started, (std::vector<int64_t>{2, 0}));
      }
      EXPECT_EQ((std::set<int64_t>(started.begin(), started.end())), (std::set<int64_t>{0, 2}));
      for (int i = 0; i < 3; ++i) EXPECT_FALSE(r.pl.Item(i).played);
      continue;
    }
    EXPECT_FALSE(stopped);
    ASSERT_EQ(started.size(), 12u);
    if (!c.shuffle) {
      for (size_t i = 0; i < started.size(); ++i)
        EXPECT_EQ(started[i], static_cast<int64_t>((i + 2) % 3));
      continue;
    }
    // Random and repeating: the first pass finishes the two entries left, then each following
    // pass of three plays every entry once, and no entry plays twice in a row.
    std::vector<int64_t> all{1};
    all.insert(all.end(), started.begin(), started.end());
    for (size_t pass = 0; pass + 3 <= all.size(); pass += 3) {
      EXPECT_EQ((std::set<int64_t>(all.begin() + static_cast<long>(pass),
                                   all.begin() + static_cast<long>(pass) + 3)),
                (std::set<int64_t>{0, 1, 2}))
          << "pass starting at " << pass;
    }
    for (size_t i = 1; i < all.size(); ++i) {
      EXPECT_NE(all[i], all[i - 1]) << "at " << i;
    }
  }
}

TEST(PlaylistModel, OneEntryEndsOrRepeats) {
  Recorder once(1);
  once.pl.shuffle = true;
  once.pl.Play(0);
  EXPECT_FALSE(once.pl.MediaEnded());

  Recorder repeat(1);
  repeat.pl.shuffle = true;
  repeat.pl.loop = true;
  repeat.pl.Play(0);
  repeat.Take();
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(repeat.pl.MediaEnded());
    EXPECT_EQ(repeat.Take(), 0);
  }
}

// Switching repeat off after repeated passes, with every entry marked, stops at the end of the
// file; the play button (Next) then goes on after the last entry played.
TEST(PlaylistModel, RepeatOffStopsThenNextContinues) {
  Recorder r(3);
  r.pl.loop = true;
  r.pl.Play(0);
  r.pl.Next();
  r.pl.Next();
  r.Take();
  r.pl.loop = false;
  EXPECT_FALSE(r.pl.MediaEnded());
  r.pl.Next();
  EXPECT_EQ(r.Take(), 0);
}

TEST(PlaylistModel, AddTakesMediaFilesOnly) {
  struct Case {
    const char* path;
    const char* name;  // nullptr: no entry
    const char* ext;
  };
  const std::vector<Case> cases = {
      {"/v/clip.MKV", "clip", "MKV"},
      {"/v/notes.txt", nullptr, nullptr},
      {"rel/x.tar.mp3", "x.tar", "mp3"},
      {"/a.b/song.flac", "song", "flac"},
      {"/v/song.mp3 ", nullptr, nullptr},           // trailing blank
      {"/v/missing-playlist.M3U", nullptr, nullptr},  // read as a playlist, which is missing
      {"/v/Видео.webm", "Видео", "webm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Recorder r(0);
    r.pl.Add(c.path);
    if (!c.name) {
      EXPECT_EQ(r.pl.Count(), 0);
      continue;
    }
    ASSERT_EQ(r.pl.Count(), 1);
    EXPECT_EQ(r.pl.Item(0).FilePath, c.path);
    EXPECT_EQ(r.pl.Item(0).name, c.name);
    EXPECT_EQ(r.pl.Item(0).ext, c.ext);
    EXPECT_FALSE(r.pl.Item(0).played);
    EXPECT_EQ(r.pl.Item(0).duration, 0);
    EXPECT_TRUE(r.opened.empty());
  }
}

TEST(PlaylistModel, FirstArrivalPlaysWhenAsked) {
  Recorder r(0);
  r.pl.toMainForm = true;
  r.pl.Add("/v/notes.txt");  // not an entry: the flag waits for one
  EXPECT_TRUE(r.pl.toMainForm);
  r.pl.Add("/v/a.mp3");
  r.pl.Add("/v/b.mp3");
  EXPECT_FALSE(r.pl.toMainForm);
  EXPECT_EQ(r.opened, (std::vector<std::string>{"/v/a.mp3"}));
  EXPECT_EQ(r.pl.Playeditem, 0);
}

TEST(PlaylistModel, ClearKeepsPlayeditemAndTheRowDrawnAsPlaying) {
  Recorder r(4);
  r.pl.Play(2);
  r.pl.Clear();
  EXPECT_EQ(r.pl.Count(), 0);
  EXPECT_EQ(r.pl.Playeditem, 2);
  for (int i = 0; i < 3; ++i) r.pl.Add("/new/n" + std::to_string(i) + ".mp3");
  EXPECT_TRUE(r.pl.data(r.pl.index(2), TPlaylist::RolePlaying).toBool());
  EXPECT_FALSE(r.pl.data(r.pl.index(0), TPlaylist::RolePlaying).toBool());
}

TEST(PlaylistModel, RemoveKeepsThePlayingEntry) {
  Recorder r(5);
  r.pl.Play(3);
  r.pl.Remove({0, 1});
  ASSERT_EQ(r.pl.Count(), 3);
  EXPECT_EQ(r.pl.Item(r.pl.Playeditem).FilePath, "/music/track3.mp3");
  // Removing the entry playing: next goes on with the one that followed it.
  r.pl.Remove({r.pl.Playeditem});
  r.Take();
  r.pl.Next();
  EXPECT_EQ(r.Take(), 4);
}

TEST(PlaylistModel, ModelRowsFollowTheList) {
  Recorder r(3);
  EXPECT_EQ(r.pl.rowCount(), 3);
  EXPECT_EQ(r.pl.data(r.pl.index(1), Qt::DisplayRole).toString(), QStringLiteral("track1"));
  EXPECT_EQ(r.pl.data(r.pl.index(1), TPlaylist::RoleExt).toString(), QStringLiteral("mp3"));
  EXPECT_FALSE(r.pl.data(r.pl.index(3), Qt::DisplayRole).isValid());
}

}  // namespace
}  // namespace tessaro

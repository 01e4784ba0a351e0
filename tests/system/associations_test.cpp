// File associations in a private freedesktop environment. What the desktop would do is asked of
// the desktop's own tools (xdg-mime, gio) where they are installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "support/wait.h"
#include "support/xdg_sandbox.h"
#include "system/associations.h"
#include "system/class_keys.h"
#include "system/desktop_entry.h"
#include "system/known_types.h"
#include "system/mimeapps_list.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using testing::XdgSandbox;
using Rows = std::vector<std::pair<std::string, bool>>;

// The rows of both tables with only `checked` ticked.
std::pair<Rows, Rows> RowsWith(const std::vector<std::string>& checked) {
  // Linear search over the checked names, which are bare extensions without a dot, such as "avi".
  auto has = [&](std::string_view e) {
    return std::find(checked.begin(), checked.end(), e) != checked.end();
  };
  std::pair<Rows, Rows> rows;
  // Rows keep the order of the known-type tables. A name in `checked` that no table holds ticks
  // nothing and adds no row.
  for (const MediaType& m : VideoTypes) rows.first.emplace_back(m.Ext, has(m.Ext));
  for (const MediaType& m : AudioTypes) rows.second.emplace_back(m.Ext, has(m.Ext));
  return rows;
}

// The desktop's answers for the default of a type: one per installed tool.
std::vector<std::pair<std::string, std::string>> DesktopDefaults(const std::string& type) {
  // A tool that is not installed adds no answer, so with neither tool the callers' loops check
  // nothing and pass.
  std::vector<std::pair<std::string, std::string>> answers;
  if (XdgSandbox::HasTool("xdg-mime")) {
    // A failed query yields "<failed>", never an empty string, so it cannot equal an entry id.
    answers.emplace_back("xdg-mime",
                         XdgSandbox::Run("xdg-mime query default " + type + " 2>/dev/null")
                             .value_or("<failed>"));
  } else {
    std::printf("[ SKIPPED  ] xdg-mime is not installed: its answer is not checked\n");
  }
  if (XdgSandbox::HasTool("gio")) {
    const std::string out = XdgSandbox::Run("gio mime " + type + " 2>/dev/null").value_or("");
    std::string id;
    const std::string head = "Default application for";
    // Takes the id only when the output starts with `head`: the text after the first ": " up to
    // the first line end, or to the end when there is none. Otherwise `id` stays empty and any
    // comparison with an entry id fails.
    if (out.rfind(head, 0) == 0) {
      const size_t colon = out.find(": ");
      const size_t nl = out.find('\n');
      if (colon != std::string::npos) id = out.substr(colon + 2, nl - colon - 2);
    }
    answers.emplace_back("gio", id);
  } else {
    std::printf("[ SKIPPED  ] gio is not installed: its answer is not checked\n");
  }
  return answers;
}

// xdg_ is built before SetUp and destroyed after TearDown, so every test gets its own sandbox and
// the environment is restored when it ends.
class Associations : public ::testing::Test {
 protected:
  void SetUp() override {
    // A path with a blank and Cyrillic letters, as a user's home often gives.
    // The desktop only trusts an entry whose program exists.
    program_ = (xdg_.Root() / "мои программы" / "tessaro").string();
    XdgSandbox::Write(program_, "#!/bin/sh\n");
    // Replaces the mode with read, write and execute for the owner, so the script exists and runs.
    fs::permissions(program_, fs::perms::owner_all);
    // The code under test puts this path in the entries' Exec line. TearDown clears it again
    // before the sandbox holding it is removed.
    SetAssociationProgramPath(program_);
  }
  void TearDown() override { SetAssociationProgramPath(""); }

  fs::path UserEntry(desktop::Kind k) const {
    return xdg_.DataHome() / "applications" / desktop::EntryId(k);
  }

  XdgSandbox xdg_;
  std::string program_;
};

TEST_F(Associations, FreshSystemIsNotAssociatedAndGetsValidEntries) {
  // Besides answering, this call writes the entries that the checks below expect to exist.
  EXPECT_FALSE(IsAllAssociated());
  for (auto k : {desktop::Kind::Video, desktop::Kind::Audio}) {
    const fs::path entry = UserEntry(k);
    ASSERT_TRUE(fs::exists(entry)) << entry;
    const std::string text = XdgSandbox::Read(entry);
    // The program path appears double-quoted in Exec, followed by %F for the list of files.
    EXPECT_NE(text.find("Exec=\"" + program_ + "\" %F\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Icon=tessaro\n"), std::string::npos);
    EXPECT_NE(text.find(k == desktop::Kind::Video ? "Categories=AudioVideo;Player;Video;\n"
                                                  : "Categories=AudioVideo;Player;Audio;\n"),
              std::string::npos);
    if (XdgSandbox::HasTool("desktop-file-validate")) {
      // The first run passes only when validation succeeds. The second, made to succeed with "||
      // true", yields the validator's messages for the failure report.
      EXPECT_TRUE(XdgSandbox::Run("desktop-file-validate '" + entry.string() + "' 2>&1"))
          << XdgSandbox::Run("desktop-file-validate '" + entry.string() + "' 2>&1 || true")
                 .value_or("");
    }
  }
  // The icon in the theme at the usual sizes, our MIME package for the types the database lacks.
  const fs::path theme = xdg_.DataHome() / "icons/hicolor";
  EXPECT_TRUE(fs::exists(theme / "scalable/apps/tessaro.svg"));
  for (int s : {16, 32, 48, 256}) {
    const fs::path png = theme / (std::to_string(s) + "x" + std::to_string(s)) / "apps/tessaro.png";
    ASSERT_TRUE(fs::exists(png)) << png;
    // A PNG file starts with one byte followed by the letters "PNG", so bytes 1 to 3 tell a real
    // image from an empty or text file.
    EXPECT_EQ(XdgSandbox::Read(png).substr(1, 3), "PNG");
  }
  const std::string package = XdgSandbox::Read(xdg_.DataHome() / "mime/packages/tessaro.xml");
  EXPECT_NE(package.find("<glob pattern=\"*.avchd\"/>"), std::string::npos);
  EXPECT_EQ(package.find("<glob pattern=\"*.avi\"/>"), std::string::npos);  // the database has it
  // Nothing has been saved yet, so .avi is not ours even though the entries exist.
  EXPECT_FALSE(IsExtAssociated(".avi", kVideoProgID));
}

TEST_F(Associations, SavedTypesOpenWithOurEntriesAndStayListed) {
  auto [video, audio] = RowsWith({"avi", "mp3", "avchd"});
  IsAllAssociated();  // writes the entries, as the dialog's caller does first
  // false here means the save needed no elevated repair; the unwritable-config test expects true.
  EXPECT_FALSE(SaveChoices(video, audio));

  for (const auto& [type, id] : {std::pair{"video/x-msvideo", "tessaro-video.desktop"},
                                 std::pair{"audio/mpeg", "tessaro-audio.desktop"}}) {
    for (const auto& [tool, answer] : DesktopDefaults(type)) EXPECT_EQ(answer, id) << tool;
  }
  // "avchd" has no type in the shared database: our package gives it one the desktop sees.
  if (XdgSandbox::HasTool("gio")) {
    const fs::path clip = xdg_.Root() / "clip.avchd";
    // The leading NUL bytes keep the content from looking like text, so the type has to come from
    // our glob. sizeof minus one drops only the terminator; building the string from a plain char
    // pointer would stop at the first NUL.
    static constexpr char kBinary[] = "\x00\x01\x02\x03 not text";
    XdgSandbox::Write(clip, std::string(kBinary, sizeof kBinary - 1));
    // sed prints just the value after the attribute name, so Run's result can be compared with the
    // bare type.
    EXPECT_EQ(XdgSandbox::Run("gio info -a standard::content-type '" + clip.string() +
                              "' 2>/dev/null | sed -n 's/^ *standard::content-type: //p'"),
              "video/x-tessaro-avchd");
    for (const auto& [tool, answer] : DesktopDefaults("video/x-tessaro-avchd"))
      EXPECT_EQ(answer, "tessaro-video.desktop") << tool;
  }
  EXPECT_TRUE(IsExtAssociated(".avi", kVideoProgID));
  EXPECT_TRUE(IsExtAssociated(".avchd", kVideoProgID));
  EXPECT_FALSE(IsExtAssociated(".mkv", kVideoProgID));
  EXPECT_TRUE(IsAllAssociated());
  // Both lists come back in the order shown, and the store holds them joined by '|'.
  EXPECT_EQ(RegisteredVideo(), (std::vector<std::string>{"avchd", "avi"}));
  EXPECT_EQ(RegisteredAudio(), (std::vector<std::string>{"mp3"}));
  // This is the same registry file that the code under test writes under the sandbox's config
  // home.
  registry::Store store(xdg_.ConfigHome() / "tessaro/registry.reg");
  EXPECT_EQ(store.GetValue(kVideoClassKey, "Registered")->AsString(), "avchd|avi");
  EXPECT_EQ(store.GetValue(kAudioClassKey, "Registered")->AsString(), "mp3");
}

// Where another program's default for "avi" sits decides whether the type is still ours.
TEST_F(Associations, AnotherProgramsDefaultTakesTheTypeOnlyWhereItComesFirst) {
  struct Case {
    const char* name;
    const char* desktop;  // XDG_CURRENT_DESKTOP
    fs::path file;        // relative to the sandbox root
    std::string line;
    bool stillOurs;
  };
  // The user's list, and with XDG_CURRENT_DESKTOP=KDE the KDE-specific user list, each outrank our
  // default. The system config ranks below the user's list, so ours survives there. A first entry
  // that is not installed is passed over, leaving ours next.
  const std::vector<Case> cases = {
      {"user's file", nullptr, "config/mimeapps.list", "video/x-msvideo=other.desktop;", false},
      {"desktop-specific user file", "KDE", "config/kde-mimeapps.list",
       "video/x-msvideo=other.desktop;", false},
      {"system config, below the user's", nullptr, "etc/mimeapps.list",
       "video/x-msvideo=other.desktop;", true},
      {"user's file names one not installed", nullptr, "config/mimeapps.list",
       "video/x-msvideo=missing.desktop;tessaro-video.desktop;", true},
  };
  xdg_.InstallOtherApp("other.desktop");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts over: without the user's list, and saved again, so the previous case's
    // edits do not carry over.
    fs::remove(xdg_.UserList());
    auto [video, audio] = RowsWith({"avi"});
    SaveChoices(video, audio);
    ASSERT_TRUE(IsAllAssociated());
    xdg_.Set("XDG_CURRENT_DESKTOP", c.desktop ? std::optional<fs::path>(c.desktop) : std::nullopt);
    const fs::path file = xdg_.Root() / c.file;
    std::string bytes = fs::exists(file) ? XdgSandbox::Read(file) : std::string();
    // Other files get a fresh file holding only the default group. The user's own list is edited
    // where our line stands.
    if (file != xdg_.UserList()) {
      XdgSandbox::Write(file, "[Default Applications]\n" + c.line + "\n");
    } else {
      // Replaces our line, as a desktop's "open with" does.
      const size_t at = bytes.find("video/x-msvideo=");
      ASSERT_NE(at, std::string::npos);
      // Replaces from the key up to, but not including, the line end, so the line keeps its
      // ending.
      bytes.replace(at, bytes.find('\n', at) - at, c.line);
      XdgSandbox::Write(file, bytes);
    }
    EXPECT_EQ(IsExtAssociated(".avi", kVideoProgID), c.stillOurs);
    EXPECT_EQ(IsAllAssociated(), c.stillOurs);
    // Other files are removed here. The user's list goes at the start of the next case.
    if (file != xdg_.UserList()) fs::remove(file);
    xdg_.Set("XDG_CURRENT_DESKTOP", std::nullopt);
  }
}

TEST_F(Associations, UncheckingRemovesTheUsersDefaultWhateverItNamed) {
  xdg_.InstallOtherApp("other.desktop");
  // Unchecking audio must drop the wav default even though it names another program. From Added
  // Associations only our id is cut, and other.desktop stays. The avi line is appended at the end
  // of each group with the file's own CRLF endings, and the comment is kept.
  const std::string before =
      "# kept\r\n[Default Applications]\r\naudio/x-wav=other.desktop;\r\n"
      "text/html=browser.desktop;\r\n[Added Associations]\r\n"
      "audio/x-wav=tessaro-audio.desktop;other.desktop;\r\nimage/png=viewer.desktop;\r\n";
  XdgSandbox::Write(xdg_.UserList(), before);
  auto [video, audio] = RowsWith({"avi"});
  EXPECT_FALSE(SaveChoices(video, audio));
  const std::string after = XdgSandbox::Read(xdg_.UserList());
  EXPECT_EQ(after,
            "# kept\r\n[Default Applications]\r\ntext/html=browser.desktop;\r\n"
            "video/x-msvideo=tessaro-video.desktop;\r\n[Added Associations]\r\n"
            "audio/x-wav=other.desktop;\r\nimage/png=viewer.desktop;\r\n"
            "video/x-msvideo=tessaro-video.desktop;\r\n");
  // Whatever the desktop now picks for wav, it is not our audio entry.
  for (const auto& [tool, answer] : DesktopDefaults("audio/x-wav"))
    EXPECT_NE(answer, "tessaro-audio.desktop") << tool;
}

// A type both tables map to ("3gp" video, "3ga" audio: video/3gpp) keeps our default when one
// of the two rows stays checked.
TEST_F(Associations, SharedTypeStaysOursWhileOneOfItsRowsIsChecked) {
  // Video only, audio only, then both. Each save must leave the shared type ours.
  for (const auto& checked : {std::vector<std::string>{"3gp"}, std::vector<std::string>{"3ga"},
                              std::vector<std::string>{"3gp", "3ga"}}) {
    auto [video, audio] = RowsWith(checked);
    SaveChoices(video, audio);
    EXPECT_TRUE(IsAllAssociated()) << checked.front() << " of " << checked.size();
  }
}

// Other programs' lines come back byte for byte, whatever shape the file has.
TEST_F(Associations, BadUserFilesKeepEverythingNotOurs) {
  // Each key is numbered by the string's size so far, so the keys are unique. The loop stops once
  // the text passes 1u << 20 = 1048576 bytes.
  std::string big = "[Default Applications]\n";
  while (big.size() < (1u << 20)) big += "x-test/t" + std::to_string(big.size()) + "=a.desktop;\n";
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const std::string ours = "video/x-msvideo=tessaro-video.desktop;";
  // Worked results: an empty file gets both groups, separated by a blank line. A CRLF file missing
  // its last line end gets that ending completed and CRLF on every added line. For duplicate
  // groups, the first Added Associations group gains our line, and the second Default Applications
  // group puts ours ahead of old.desktop rather than dropping it. Non-UTF-8 bytes pass through
  // unchanged.
  const std::vector<Case> cases = {
      {"empty", "",
       "[Default Applications]\n" + ours + "\n\n[Added Associations]\n" + ours + "\n"},
      {"CRLF, no end on the last line", "[Default Applications]\r\ntext/html=b.desktop;",
       "[Default Applications]\r\ntext/html=b.desktop;\r\n" + ours +
           "\r\n\r\n[Added Associations]\r\n" + ours + "\r\n"},
      {"duplicate groups and our old key in the second",
       "[Default Applications]\na=1;\n\n[Added Associations]\nb=2;\n\n[Default Applications]\n"
       "video/x-msvideo=old.desktop;\n# note\n",
       "[Default Applications]\na=1;\n\n[Added Associations]\nb=2;\n" + ours +
           "\n\n[Default Applications]\nvideo/x-msvideo=tessaro-video.desktop;old.desktop;\n"
           "# note\n"},
      {"comments, other groups and bytes that are not UTF-8",
       "# \xff\xfe comment\n[Removed Associations]\nimage/png=\xc3\x28.desktop;\n"
       "[Added Associations]\nvideo/x-msvideo=\xe9t\xe9.desktop;\n",
       "# \xff\xfe comment\n[Removed Associations]\nimage/png=\xc3\x28.desktop;\n"
       "[Added Associations]\nvideo/x-msvideo=tessaro-video.desktop;\xe9t\xe9.desktop;\n"
       "\n[Default Applications]\n" +
           ours + "\n"},
      {"1 MB of lines", big, big + ours + "\n\n[Added Associations]\n" + ours + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XdgSandbox::Write(xdg_.UserList(), c.before);
    // AssociateExt returns true on success, unlike SaveChoices.
    ASSERT_TRUE(AssociateExt(".avi", kVideoProgID));
    // EXPECT_TRUE on == keeps a 1 MB mismatch from being printed whole; only the first 400
    // characters are shown.
    EXPECT_TRUE(XdgSandbox::Read(xdg_.UserList()) == c.after)
        << "got:\n" << XdgSandbox::Read(xdg_.UserList()).substr(0, 400);
    // Associating again changes nothing.
    ASSERT_TRUE(AssociateExt(".avi", kVideoProgID));
    EXPECT_TRUE(XdgSandbox::Read(xdg_.UserList()) == c.after);
  }
}

TEST_F(Associations, UnwritableConfigAsksForTheElevatedRepair) {
  // A config folder that cannot be made (a file stands in its way): no write can succeed, even
  // for root.
  XdgSandbox::Write(xdg_.Root() / "blocked", "");
  // The config home lies beneath a regular file, so the folders can never be created.
  xdg_.Set("XDG_CONFIG_HOME", xdg_.Root() / "blocked/config");
  auto [video, audio] = RowsWith({"avi"});
  // true from SaveChoices is its request for the elevated repair; AssociateExt reports the same
  // failure as false.
  EXPECT_TRUE(SaveChoices(video, audio));
  EXPECT_FALSE(AssociateExt(".avi", kVideoProgID));
}

TEST_F(Associations, RegRepairWritesBothEntriesAndTheSavedAssociations) {
  // Lists saved earlier, entries gone or naming a program that has since moved.
  registry::Store store(xdg_.ConfigHome() / "tessaro/registry.reg");
  // Saved lists separate extensions with '|'.
  store.SetValue(kVideoClassKey, "Registered", registry::Value::String("avi|mkv"));
  store.SetValue(kAudioClassKey, "Registered", registry::Value::String("mp3"));
  // The video entry points at a path that does not exist, and the audio entry is missing, so both
  // checks below fail.
  XdgSandbox::Write(UserEntry(desktop::Kind::Video),
                    "[Desktop Entry]\nType=Application\nName=Tessaro\nExec=\"/old/tessaro\" %F\n");
  EXPECT_FALSE(CheckProgID(kVideoProgID));
  EXPECT_FALSE(CheckProgID(kAudioProgID));

  RegRepair();

  EXPECT_TRUE(CheckProgID(kVideoProgID));
  EXPECT_TRUE(CheckProgID(kAudioProgID));
  for (auto k : {desktop::Kind::Video, desktop::Kind::Audio})
    EXPECT_TRUE(fs::exists(xdg_.SystemData() / "applications" / desktop::EntryId(k)));
  // mkv comes only from the saved list, so the desktop's default for it shows that the repair
  // reapplied the saved associations.
  for (const auto& [type, id] : {std::pair{"video/x-msvideo", "tessaro-video.desktop"},
                                 std::pair{"video/x-matroska", "tessaro-video.desktop"},
                                 std::pair{"audio/mpeg", "tessaro-audio.desktop"}}) {
    for (const auto& [tool, answer] : DesktopDefaults(type)) EXPECT_EQ(answer, id) << tool;
  }
  EXPECT_TRUE(IsAllAssociated());
}

// The desktop's own launcher reads our Exec back into the program's path, whatever it holds.
TEST_F(Associations, ExecQuotingSurvivesTheDesktopsLauncher) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/opt/tessaro/tessaro", "\"/opt/tessaro/tessaro\""},
      {"/home/a b/Видео плеер/tessaro", "\"/home/a b/Видео плеер/tessaro\""},
      {"/x/\"q\"/$HOME/`t`/a\\b/100%/tessaro",
       "\"/x/\\\\\"q\\\\\"/\\\\$HOME/\\\\`t\\\\`/a\\\\\\\\b/100%%/tessaro\""},
  };
  for (const auto& [path, quoted] : cases) EXPECT_EQ(desktop::QuoteExecArg(path), quoted) << path;

  // Without gio, only the table above is checked.
  if (!XdgSandbox::HasTool("gio")) {
    std::printf("[ SKIPPED  ] gio is not installed: the launch through our Exec is not checked\n");
    return;
  }
  const fs::path out = xdg_.Root() / "args.txt";
  // No '%' here: GLib looks for the program under the unexpanded path ("%%"), so it refuses such
  // an entry whatever the quoting; the table above checks that case.
  for (const std::string name : {"a b", "Видео плеер", "$q`\"x\\y 1"}) {
    SCOPED_TRACE(name);
    const fs::path dir = xdg_.Root() / name;
    fs::create_directories(dir);
    const fs::path script = dir / "tessaro";
    // The script writes its own path and each argument, one per line, to `out`. That lets the test
    // compare what the launcher actually passed.
    XdgSandbox::Write(script, "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                  out.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    const fs::path entry = xdg_.Root() / "probe.desktop";
    // The probe entry uses the same text the program writes, with this script as the program.
    XdgSandbox::Write(entry, desktop::EntryText(desktop::Kind::Video, script.string()));
    // Removing the file first means that what is read below comes only from this launch.
    fs::remove(out);
    ASSERT_TRUE(XdgSandbox::Run("gio launch '" + entry.string() +
                                "' /tmp/one.avi '/tmp/two files.avi' >/dev/null 2>&1"));
    // The launcher does not wait for the program.
    const std::string expected = script.string() + "\n/tmp/one.avi\n/tmp/two files.avi\n";
    // The result is not checked here; the next EXPECT_EQ reports a timeout, and a file that never
    // appears reads as an empty string.
    test::WaitFor([&] { return XdgSandbox::Read(out) == expected; }, std::chrono::seconds(10));
    EXPECT_EQ(XdgSandbox::Read(out), expected);
  }
}

}  // namespace
}  // namespace tessaro

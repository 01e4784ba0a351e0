/*
 * Tests the .reg text format and the file-backed Store. For the format it checks round trips of
 * every value kind, export variants written by other editors, and rejection of damaged input. Each
 * Store test runs under a temporary config home and covers key and value operations, a damaged or
 * unreadable file, a directory in the file's place, concurrent forked writers, and writers killed
 * mid-write.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/registry/registry.h"
#include "support/temp_config.h"
#include "support/wait.h"

namespace tessaro::registry {
namespace {

namespace fs = std::filesystem;
using tessaro::testing::TempConfigHome;

constexpr const char* kKey = "HKEY_CURRENT_USER\\Software\\Classes\\Tessaro.Video";

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Collects siblings named after the registry file plus ".damaged-", which is where a file the
// Store could not parse ends up.
std::vector<fs::path> DamagedCopies(const fs::path& file) {
  std::vector<fs::path> out;
  for (auto& e : fs::directory_iterator(file.parent_path()))
    if (e.path().filename().string().starts_with(file.filename().string() + ".damaged-"))
      out.push_back(e.path());
  return out;
}

TEST(RegText, RoundTripsEveryValueKind) {
  Key root;
  Key* k = root.CreatePath(kKey);
  k->SetValue("Language", Value::Dword(2));
  // -100 is stored as 0xFFFFFF9C; casting it back to int32_t on read gives -100 again.
  k->SetValue("Negative", Value::Dword(static_cast<uint32_t>(-100)));
  k->SetValue("", Value::String("default \"quoted\" C:\\path"));
  // ExpandSz is written as hex(2) UTF-16LE, so '%' (0x25) appears as 25,00.
  k->SetValue("Путь", Value::String("%HOME%\\видео", ValueType::ExpandSz));
  k->SetValue("MultiLine", Value::String("a\nb"));
  k->SetValue("Blob", Value{ValueType::Binary, std::vector<uint8_t>(100, 0xAB)});
  k->SetValue("Q", Value{ValueType::Qword, {1, 2, 3, 4, 5, 6, 7, 8}});
  root.CreatePath("HKEY_CURRENT_USER\\Software\\Empty");

  std::string text = FormatRegText(root);
  EXPECT_TRUE(text.starts_with("Windows Registry Editor Version 5.00\n\n"));
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Classes\\Tessaro.Video]\n"),
            std::string::npos);
  EXPECT_NE(text.find("\"Language\"=dword:00000002\n"), std::string::npos);
  EXPECT_NE(text.find("@=\"default \\\"quoted\\\" C:\\\\path\"\n"), std::string::npos);
  EXPECT_NE(text.find("\"Путь\"=hex(2):25,00,"), std::string::npos);
  // The 100-byte blob forces continuation lines, and no line may pass 80 characters.
  for (std::istringstream lines(text); !lines.eof();) {
    std::string line;
    std::getline(lines, line);
    EXPECT_LE(line.size(), 80u) << line;
  }

  ParseError err;
  auto back = ParseRegText(text, &err);
  ASSERT_TRUE(back) << err.line << ": " << err.message;
  EXPECT_EQ(FormatRegText(*back), text);
  // Key and value names match regardless of case, Cyrillic included.
  const Key* bk = back->Find("hkey_current_user\\SOFTWARE\\classes\\tessaro.video");
  ASSERT_TRUE(bk);
  EXPECT_EQ(bk->GetValue("language")->AsDword(), 2u);
  EXPECT_EQ(static_cast<int32_t>(*bk->GetValue("NEGATIVE")->AsDword()), -100);
  EXPECT_EQ(bk->GetValue("путь")->AsString(), "%HOME%\\видео");
  EXPECT_EQ(bk->GetValue("multiline")->AsString(), "a\nb");
  EXPECT_EQ(*bk->GetValue("Blob"), (Value{ValueType::Binary, std::vector<uint8_t>(100, 0xAB)}));
  EXPECT_EQ(bk->GetValue("Q")->type, ValueType::Qword);
  EXPECT_TRUE(back->Find("HKEY_CURRENT_USER\\Software\\Empty"));
}

TEST(RegText, AcceptsExportVariants) {
  // CRLF, a byte-order mark, comments and blank lines as another editor may write them.
  std::string text =
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n; comment\r\n"
      "[HKEY_CURRENT_USER\\A]\r\n\"x\"=dword:0000000A\r\n\"h\"=hex(2):41,00,\\\r\n  "
      "42,00,00,00\r\n";
  ParseError err;
  auto root = ParseRegText(text, &err);
  ASSERT_TRUE(root) << err.message;
  EXPECT_EQ(root->Find("HKEY_CURRENT_USER\\A")->GetValue("x")->AsDword(), 10u);
  // The hex(2) bytes continue past the backslash line break. 41,00,42,00,00,00 read as UTF-16
  // gives "AB", with the terminating null dropped.
  EXPECT_EQ(root->Find("HKEY_CURRENT_USER\\A")->GetValue("h")->AsString(), "AB");
}

// Every case must fail and leave a non-empty message. Nine hex digits overflow a dword, and the
// huge line exceeds kMaxLineBytes.
TEST(RegText, RejectsDamage) {
  const std::string header = "Windows Registry Editor Version 5.00\n\n";
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"no header", "[HKEY_CURRENT_USER\\A]\n"},
      {"binary garbage", std::string("\x7f"
                                     "ELF\0\x01\x02",
                                     7)},
      {"truncated string", header + "[HKEY_CURRENT_USER\\A]\n\"x\"=\"abc\n"},
      {"value outside key", header + "\"x\"=dword:00000001\n"},
      {"bad dword", header + "[HKEY_CURRENT_USER\\A]\n\"x\"=dword:zz\n"},
      {"dword too long", header + "[HKEY_CURRENT_USER\\A]\n\"x\"=dword:123456789\n"},
      {"bad hex", header + "[HKEY_CURRENT_USER\\A]\n\"x\"=hex:4g\n"},
      {"open continuation", header + "[HKEY_CURRENT_USER\\A]\n\"x\"=hex:41,\\\n"},
      {"unclosed key", header + "[HKEY_CURRENT_USER\\A\n"},
      {"empty path part", header + "[HKEY_CURRENT_USER\\\\A]\n"},
      {"huge line",
       header + "[HKEY_CURRENT_USER\\A]\n\"x\"=\"" + std::string(kMaxLineBytes, 'a') + "\"\n"},
  };
  for (const auto& c : cases) {
    ParseError err;
    EXPECT_FALSE(ParseRegText(c.text, &err)) << c.what;
    EXPECT_FALSE(err.message.empty()) << c.what;
  }
}

TEST(Store, KeysValuesAndDeletion) {
  TempConfigHome home;
  Store s = Store::CurrentUser();
  EXPECT_EQ(s.File(), home.RegistryFile());
  EXPECT_FALSE(s.KeyExists(kKey));
  EXPECT_FALSE(fs::exists(s.File()));  // reads never create the file

  // SetValue creates any missing intermediate keys, so Classes exists afterwards.
  ASSERT_TRUE(s.SetValue(std::string(kKey) + "\\Breaks", "/a/b.mkv", Value::String("1")));
  ASSERT_TRUE(s.SetValue(kKey, "Fill", Value::Dword(1)));
  EXPECT_TRUE(s.KeyExists("HKEY_CURRENT_USER\\SOFTWARE\\Classes"));
  auto key = s.OpenKey(kKey);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->SubKeyNames(), std::vector<std::string>{"Breaks"});
  EXPECT_EQ(key->ValueNames(), std::vector<std::string>{"Fill"});
  EXPECT_EQ(s.GetValue(kKey, "FILL")->AsDword(), 1u);
  // Snapshots do not change under the reader's feet.
  ASSERT_TRUE(s.SetValue(kKey, "Fill", Value::Dword(3)));
  EXPECT_EQ(key->GetValue("Fill")->AsDword(), 1u);
  EXPECT_EQ(s.GetValue(kKey, "Fill")->AsDword(), 3u);

  EXPECT_TRUE(s.DeleteValue(kKey, "fill"));
  // The second delete finds nothing to remove and returns false.
  EXPECT_FALSE(s.DeleteValue(kKey, "fill"));
  EXPECT_TRUE(s.DeleteKeyTree("HKEY_CURRENT_USER\\Software\\Classes"));
  EXPECT_FALSE(s.KeyExists(kKey));
  EXPECT_FALSE(s.DeleteKeyTree("HKEY_CURRENT_USER\\Software\\Classes"));
  // An empty path part or a newline in a value name is refused, and the final KeyExists confirms
  // nothing was partly created.
  EXPECT_FALSE(s.SetValue("HKEY_CURRENT_USER\\\\bad", "x", Value::Dword(1)));
  EXPECT_FALSE(s.SetValue(kKey, "line\nbreak", Value::Dword(1)));
  EXPECT_FALSE(s.KeyExists(kKey));
}

TEST(Store, DamagedFileIsKeptAsideAndDefaultsApply) {
  TempConfigHome home;
  const std::string garbage = "\x01\x02garbage that is not a registry file\n";
  WriteFile(home.RegistryFile(), garbage);
  Store s = Store::CurrentUser();

  ::testing::internal::CaptureStderr();
  // Reading twice checks that the damage is reported only once per Store.
  EXPECT_FALSE(s.KeyExists(kKey));
  EXPECT_FALSE(s.KeyExists(kKey));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("is damaged"), std::string::npos);
  EXPECT_EQ(err.find("tessaro:"), err.rfind("tessaro:"));  // reported once

  auto aside = DamagedCopies(home.RegistryFile());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(ReadFile(aside[0]), garbage);  // nothing lost
  // Writes then start a fresh file and leave the moved-aside copy byte for byte as it was.
  ASSERT_TRUE(s.SetValue(kKey, "Volume", Value::Dword(50)));
  EXPECT_EQ(s.GetValue(kKey, "Volume")->AsDword(), 50u);
  EXPECT_EQ(ReadFile(aside[0]), garbage);
}

TEST(Store, UnreadableFileIsNeverReplaced) {
  // Root ignores permission bits, so the unreadable case cannot be set up there.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempConfigHome home;
  WriteFile(home.RegistryFile(), "Windows Registry Editor Version 5.00\n\n");
  fs::permissions(home.RegistryFile(), fs::perms::none);
  Store s = Store::CurrentUser();
  // A file the Store cannot read must make writes fail instead of being overwritten. Read
  // permission is restored only to check the content.
  EXPECT_FALSE(s.SetValue(kKey, "x", Value::Dword(1)));
  fs::permissions(home.RegistryFile(), fs::perms::owner_read);
  EXPECT_EQ(ReadFile(home.RegistryFile()), "Windows Registry Editor Version 5.00\n\n");
}

TEST(Store, DirectoryInPlaceOfTheFileFailsCleanly) {
  TempConfigHome home;
  // A directory at the file's path makes both reads and writes fail, and it is left in place.
  fs::create_directories(home.RegistryFile());
  Store s = Store::CurrentUser();
  EXPECT_FALSE(s.KeyExists(kKey));
  EXPECT_FALSE(s.SetValue(kKey, "x", Value::Dword(1)));
  EXPECT_TRUE(fs::is_directory(home.RegistryFile()));
}

// Children write disjoint values at the same moment; none may be lost.
TEST(Store, ConcurrentWritersLoseNothing) {
  TempConfigHome home;
  constexpr int kChildren = 4, kValues = 40;
  std::vector<pid_t> kids;
  for (int c = 0; c < kChildren; ++c) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // Each child uses its own Store and reports through its exit code whether every write
    // succeeded. _exit skips the test framework's cleanup in the child.
    if (pid == 0) {
      Store s = Store::CurrentUser();
      bool ok = true;
      for (int i = 0; i < kValues; ++i)
        ok &= s.SetValue(kKey, "c" + std::to_string(c) + "v" + std::to_string(i),
                         Value::Dword(static_cast<uint32_t>(i)));
      ::_exit(ok ? 0 : 1);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto key = Store::CurrentUser().OpenKey(kKey);
  ASSERT_TRUE(key);
  // 4 children times 40 values gives 160 names, so any write lost by an overlapping writer shows
  // up here.
  EXPECT_EQ(key->ValueNames().size(), static_cast<size_t>(kChildren * kValues));
  for (int c = 0; c < kChildren; ++c)
    for (int i = 0; i < kValues; ++i)
      EXPECT_EQ(key->GetValue("c" + std::to_string(c) + "v" + std::to_string(i))->AsDword(),
                static_cast<uint32_t>(i));
}

// A writer killed at random moments leaves a parseable file holding a prefix of its writes.
TEST(Store, KillDuringWriteLeavesOldOrNewFile) {
  TempConfigHome home;
  Store s = Store::CurrentUser();
  // A large value makes each write take long enough to be interrupted half-way.
  ASSERT_TRUE(
      s.SetValue(kKey, "Padding", Value{ValueType::Binary, std::vector<uint8_t>(256 << 10, 7)}));
  uint32_t lastSeen = 0;
  // Each round forks a writer that counts up from lastSeen + 1 without end, and kills it after a
  // sleep that grows by 7 ms per round.
  for (int round = 0; round < 12; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Store cs = Store::CurrentUser();
      for (uint32_t i = lastSeen + 1;; ++i) cs.SetValue(kKey, "Counter", Value::Dword(i));
    }
    // Sanitizer builds write far slower: give the writer time to finish some writes there too.
    std::this_thread::sleep_for(test::WallClockLimit(std::chrono::milliseconds(20 + 7 * round)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);

    ParseError err;
    // Whenever the kill lands, the file must parse and still hold the full 256 KiB padding. The
    // counter must never go below what an earlier round left.
    auto root = ParseRegText(ReadFile(home.RegistryFile()), &err);
    ASSERT_TRUE(root) << "round " << round << ": line " << err.line << ": " << err.message;
    const Key* k = root->Find(kKey);
    ASSERT_TRUE(k);
    ASSERT_TRUE(k->GetValue("Padding"));
    EXPECT_EQ(k->GetValue("Padding")->data.size(), 256u << 10);
    if (const Value* c = k->GetValue("Counter")) {
      EXPECT_GE(*c->AsDword(), lastSeen);
      lastSeen = *c->AsDword();
    }
  }
  // At least one write must have finished across the rounds, and no kill may leave a file the
  // Store treats as damaged.
  EXPECT_GT(lastSeen, 0u);
  EXPECT_TRUE(DamagedCopies(home.RegistryFile()).empty());
}

}  // namespace
}  // namespace tessaro::registry

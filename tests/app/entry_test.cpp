#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

struct RunResult {
  int exitCode = -1;
  std::string output;
};

// Runs the player with no display at all: anything that tried to open a window would fail.
RunResult RunPlayer(const std::string& args) {
  std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb " +
                    std::string(TESSARO_EXE) + " " + args + " 2>&1";
  RunResult r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 256> buf;
  while (size_t n = std::fread(buf.data(), 1, buf.size(), p)) r.output.append(buf.data(), n);
  int status = ::pclose(p);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(Entry, SwitchesThatExitBeforeAnyWindow) {
  EXPECT_EQ(RunPlayer("-REGREPAIR").exitCode, 0);
  EXPECT_EQ(RunPlayer("some.mkv -FULLSCREEN -REGREPAIR").exitCode, 0);
  RunResult help = RunPlayer("--help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.output.find("Usage: tessaro"), std::string::npos);
  RunResult version = RunPlayer("--version");
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_NE(version.output.find("Tessaro "), std::string::npos);
  // The test is exact: in lower case it is not the repair switch, so the player tries to start
  // its window and, without a display, fails.
  EXPECT_NE(RunPlayer("-regrepair").exitCode, 0);
}

}  // namespace

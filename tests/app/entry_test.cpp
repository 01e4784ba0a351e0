#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/xdg_sandbox.h"

namespace {

// The program lets one instance run per user and runtime folder: a private folder keeps these
// starts from handing their arguments to a player that happens to run elsewhere.
struct PrivateRuntimeDir {
  PrivateRuntimeDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tessaro-run-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) dir = tmpl, ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  }
  ~PrivateRuntimeDir() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
} privateRuntimeDir;

// The repair switch writes desktop entries (machine-wide when run as root): into a private
// freedesktop environment, never the machine's.
tessaro::testing::XdgSandbox xdgSandbox;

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

// Starts the player on the test display and collects what it prints until `expected` shows up
// or `limit` passes; the player keeps running after an error, so it is killed either way.
std::string OutputUntil(const std::vector<std::string>& args, const std::string& expected,
                        std::chrono::seconds limit) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    std::vector<char*> argv{const_cast<char*>(TESSARO_EXE)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(TESSARO_EXE, argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (out.find(expected) == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(fds[0]);
  return out;
}

// Qt takes its own options (and their values) out of argv; the player's list must not lose the
// file that follows one.
TEST(Entry, FileAfterAnOptionQtKnowsIsStillOpened) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test display";
  const std::string file = "/nonexistent/tessaro-entry-test.mkv";
  const std::string expected = "cannot play " + file;
  // Given after "-style", Qt reads the path as a style's name and removes it from argv.
  EXPECT_NE(OutputUntil({"-style", file}, expected, std::chrono::seconds(20)).find(expected),
            std::string::npos);
}

}  // namespace

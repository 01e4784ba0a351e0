// A second start of the built program while the first runs: the first plays the file the second
// was given and the second ends at once. Both run on the test display with a runtime folder and
// settings of their own; the window titles are read from the X server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "support/own_xvfb.h"
#include "support/temp_config.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Starts the program; on `display` when one is given, else on the test display.
pid_t Start(const std::vector<std::string>& args, const std::string& display = "") {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(TESSARO_EXE)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(TESSARO_EXE, argv.data());
    ::_exit(127);
  }
  return pid;
}

// Whether a window with exactly this title exists on the display (the test display unless one
// is given), as the X server tells it.
bool WindowTitled(const std::string& title, const std::string& display = "") {
  std::string pattern;
  for (char c : title) {
    if (!std::isalnum(static_cast<unsigned char>(c))) pattern += '\\';
    pattern += c;
  }
  const std::string on = display.empty() ? "" : "DISPLAY=" + display + " ";
  const std::string cmd = on + "xdotool search --name '^" + pattern + "$' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

class HandOverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test display";
    std::string tmpl = (fs::temp_directory_path() / "tessaro-run-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    runtime_ = tmpl;
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    // No session bus: the program must not reach one outside the test.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  }
  void TearDown() override {
    if (first_ > 0) {
      ::kill(first_, SIGKILL);
      ::waitpid(first_, nullptr, 0);
    }
    std::error_code ec;
    if (!runtime_.empty()) fs::remove_all(runtime_, ec);
  }

  tessaro::testing::TempConfigHome config_;
  fs::path runtime_;
  pid_t first_ = -1;
};

TEST_F(HandOverTest, SecondStartHandsItsFileToTheFirstAndEnds) {
  const fs::path a = tessaro::testing::Fixture("h264_aac.mkv");
  const fs::path b = tessaro::testing::Fixture("tone.flac");
  first_ = Start({a.string()});
  ASSERT_TRUE(tessaro::test::WaitFor([&] { return WindowTitled(a.filename().string()); },
                                     tessaro::test::WallClockLimit(milliseconds(20000))));

  const pid_t second = Start({b.string()});
  int status = 0;
  pid_t done = 0;
  EXPECT_TRUE(
      tessaro::test::WaitFor([&] { return (done = ::waitpid(second, &status, WNOHANG)) == second; },
                             tessaro::test::WallClockLimit(milliseconds(10000))));
  if (done != second) {
    ::kill(second, SIGKILL);
    ::waitpid(second, nullptr, 0);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  EXPECT_TRUE(tessaro::test::WaitFor([&] { return WindowTitled(b.filename().string()); },
                                     tessaro::test::WallClockLimit(milliseconds(10000))));
  // The first is still the one running: the second never made a window of its own.
  EXPECT_EQ(::waitpid(first_, nullptr, WNOHANG), 0);
  EXPECT_FALSE(WindowTitled(a.filename().string()));
}

// The display going away while a file plays (the X server ends, the session is logged out) ends
// the program with the error status, never with a crash: with the render thread and the main
// thread both noticing, their exit paths used to pull state from under each other (about one
// end in two crashed).
TEST_F(HandOverTest, LostDisplayEndsTheProgramWithoutACrash) {
  const fs::path clip = tessaro::testing::Fixture("h264_aac_8s.mkv");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::optional<tessaro::test::OwnXvfb> x;
    x.emplace("1024x768x24");
    ASSERT_TRUE(x->Started());
    const std::string display = x->Name();
    first_ = Start({clip.string()}, display);
    ASSERT_TRUE(
        tessaro::test::WaitFor([&] { return WindowTitled(clip.filename().string(), display); },
                               tessaro::test::WallClockLimit(milliseconds(20000))));
    // Playing for a while, so that every library the program loads is in.
    std::this_thread::sleep_for(milliseconds(4000));
    x.reset();
    int status = 0;
    pid_t done = 0;
    EXPECT_TRUE(tessaro::test::WaitFor(
        [&] { return (done = ::waitpid(first_, &status, WNOHANG)) == first_; },
        tessaro::test::WallClockLimit(milliseconds(10000))));
    if (done != first_) {
      ::kill(first_, SIGKILL);
      ::waitpid(first_, nullptr, 0);
      first_ = -1;
      continue;
    }
    first_ = -1;
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 1);
    }
  }
}

}  // namespace

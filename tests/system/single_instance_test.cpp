// Single instance and hand-over between real processes: the probe program claims the marker as
// the player's entry point does and logs what it handles, so the log file is the oracle.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.h"
#include "system/event_loop.h"
#include "system/single_instance.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The parent's environment, copied into each child's environment with the test's overrides
// applied.
extern "C" char** environ;

// One log line of the probe, in the form "<pid> <text>".
struct LogLine {
  pid_t pid;
  std::string text;
};

// Each test gets a fresh temporary folder holding the runtime folder, where the marker socket
// lives, and the probe's log file. Every started process is tracked in pids_ until it is reaped.
class InstanceTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tessaro-instance-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    runtime_ = dir_ / "run";
    fs::create_directory(runtime_);
    // The runtime folder is kept closed to others; MarkerDirectory refuses one that is open to
    // others, as MarkerFolderIsPrivateOrNone shows.
    fs::permissions(runtime_, fs::perms::owner_all);
    log_ = dir_ / "log";
  }
  // Kills and reaps any process still listed, so a hung probe cannot outlive the test or keep
  // files in the folder.
  void TearDown() override {
    for (pid_t pid : pids_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  // Starts `exe` with `args` (the program path is added in front) and the test's runtime folder.
  pid_t Start(const std::vector<std::string>& args, std::map<std::string, std::string> env = {},
              const std::string& exe = TESSARO_PROBE_EXE) {
    // These two always override the caller's env and the inherited environment.
    env["XDG_RUNTIME_DIR"] = runtime_.string();
    env["TESSARO_PROBE_LOG"] = log_.string();
    std::vector<std::string> envText;
    // Inherited entries are dropped when their name appears in env, so each variable occurs once
    // and the test's value wins.
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      if (!env.contains(entry.substr(0, entry.find('=')))) envText.push_back(entry);
    }
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    std::vector<std::string> argText{exe};
    argText.insert(argText.end(), args.begin(), args.end());

    // The argument and environment strings are built before fork, so the child only takes pointers
    // to them before execve.
    pid_t pid = ::fork();
    if (pid == 0) {
      std::vector<char*> argv, envp;
      for (auto& a : argText) argv.push_back(a.data());
      for (auto& e : envText) envp.push_back(e.data());
      argv.push_back(nullptr);
      envp.push_back(nullptr);
      ::execve(exe.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    pids_.push_back(pid);
    return pid;
  }

  // The exit code, or -1 when the process did not end within `limit` (it is then killed).
  int WaitExit(pid_t pid, milliseconds limit) {
    int status = 0;
    bool ended = test::WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
    // Removed from pids_ here because the process is reaped below in every case; TearDown must not
    // wait for it again.
    std::erase(pids_, pid);
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return -1;
    }
    // A process ended by a signal also gives -1, like one that did not end in time.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::vector<LogLine> Log() const {
    std::vector<LogLine> lines;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
      size_t space = line.find(' ');
      // Splits at the first space: the pid before it, the text after it.
      lines.push_back({std::atoi(line.substr(0, space).c_str()), line.substr(space + 1)});
    }
    return lines;
  }
  // What `pid` logged, in order.
  std::vector<std::string> LogOf(pid_t pid) const {
    std::vector<std::string> texts;
    for (const auto& l : Log())
      if (l.pid == pid) texts.push_back(l.text);
    return texts;
  }
  // Polls the log until `pid` has written exactly `text`, or the wall-clock limit passes.
  bool WaitLogged(pid_t pid, const std::string& text, milliseconds limit = milliseconds(5000)) {
    return test::WaitFor(
        [&] {
          for (const auto& t : LogOf(pid))
            if (t == text) return true;
          return false;
        },
        test::WallClockLimit(limit));
  }
  // Starts a first instance and waits until it has handled its own command line.
  pid_t StartFirst(std::map<std::string, std::string> env = {},
                   const std::string& exe = TESSARO_PROBE_EXE) {
    pid_t pid = Start({}, std::move(env), exe);
    // With no arguments, the probe logs its own command line as "line " followed by the program
    // path.
    EXPECT_TRUE(WaitLogged(pid, "line " + exe)) << "the first instance did not come up";
    return pid;
  }
  fs::path SocketOf(const std::string& exe = TESSARO_PROBE_EXE) const {
    // The socket is named after the program's file name and the effective uid. For example,
    // "probe" run by uid 1000 gives "probe.1000.instance".
    return runtime_ /
           (fs::path(exe).filename().string() + "." + std::to_string(::geteuid()) + ".instance");
  }

  fs::path dir_, runtime_, log_;
  std::vector<pid_t> pids_;
};

// Shared limit for a hand-over start to end.
const milliseconds kExitLimit = test::WallClockLimit(milliseconds(8000));

TEST_F(InstanceTest, SecondStartHandsOverItsWholeArgumentListAndWaitsForTheHandler) {
  pid_t first = StartFirst();
  ASSERT_EQ(LogOf(first).front(), "first");

  // The handler takes 400 ms: the second start must not end before it has returned.
  const auto t0 = Clock::now();
  // The arguments include a space, a leading dash, a non-ASCII name and an empty last argument, to
  // check that each one arrives unchanged.
  pid_t second = Start({"/films/a film.mkv", "-fullscreen", "--slow=400", "ÿ.mkv", ""});
  // The arguments are joined with "|", so the empty last argument shows up as a trailing "|".
  const std::string expected =
      std::string("line ") + TESSARO_PROBE_EXE + "|/films/a film.mkv|-fullscreen|--slow=400|ÿ.mkv|";
  ASSERT_EQ(WaitExit(second, kExitLimit), 0);
  // The second start must have lasted at least as long as the 400 ms handler.
  EXPECT_GE(Clock::now() - t0, milliseconds(400));
  EXPECT_EQ(LogOf(first).back(), expected) << "the second start ended before the handler returned";
  // A start that handed over logs nothing, not even "first".
  EXPECT_TRUE(LogOf(second).empty()) << "a second start must not run as an instance";
}

TEST_F(InstanceTest, HandOverDuringStartUpIsHandledAfterTheOwnCommandLine) {
  // The probe delays its start-up by 1500 ms after claiming the marker, so the hand-over below
  // arrives before its own command line is handled.
  pid_t first = Start({"own.mkv"}, {{"TESSARO_PROBE_STARTUP_MS", "1500"}});
  ASSERT_TRUE(WaitLogged(first, "first"));
  pid_t second = Start({"later.mkv"});
  ASSERT_EQ(WaitExit(second, kExitLimit), 0);
  const std::string exe = TESSARO_PROBE_EXE;
  // The log must show the instance's own command line before the one that was handed over.
  EXPECT_EQ(LogOf(first), (std::vector<std::string>{"first", "line " + exe + "|own.mkv",
                                                    "line " + exe + "|later.mkv"}));
}

TEST_F(InstanceTest, SecondStartEndsAfterItsTimeLimitWhenTheHandlerHangs) {
  pid_t first = StartFirst();
  const auto t0 = Clock::now();
  // TESSARO_PROBE_ACK_MS sets the sender's wait for confirmation to 800 ms, while the handler
  // takes 3000 ms.
  pid_t second = Start({"--slow=3000", "x.mkv"}, {{"TESSARO_PROBE_ACK_MS", "800"}});
  ASSERT_EQ(WaitExit(second, kExitLimit), 0);
  const auto waited = Clock::now() - t0;
  EXPECT_GE(waited, milliseconds(800));
  // The start must have ended on its own limit, well before the 3000 ms handler returned.
  EXPECT_LT(waited, test::WallClockLimit(milliseconds(2500)));
  // The command line was still handled.
  EXPECT_TRUE(WaitLogged(first, std::string("line ") + TESSARO_PROBE_EXE + "|--slow=3000|x.mkv"));
}

TEST_F(InstanceTest, AKilledFirstInstanceLeavesNothingThatBlocksTheNextStart) {
  pid_t first = StartFirst();
  ::kill(first, SIGKILL);
  // A process killed by a signal gives -1 from WaitExit.
  ASSERT_EQ(WaitExit(first, kExitLimit), -1);
  ASSERT_TRUE(fs::exists(SocketOf())) << "the socket file is expected to stay behind";

  // Despite the stale socket file, the next start becomes a first instance.
  pid_t next = StartFirst();
  EXPECT_EQ(LogOf(next).front(), "first");
  pid_t second = Start({"b.mkv"});
  ASSERT_EQ(WaitExit(second, kExitLimit), 0);
  EXPECT_EQ(LogOf(next).back(), std::string("line ") + TESSARO_PROBE_EXE + "|b.mkv");
}

TEST_F(InstanceTest, CopiesUnderDifferentNamesDoNotSeeEachOther) {
  // Two copies of the same probe under different file names, which gives them different socket
  // names.
  const std::string a = (dir_ / "player-a").string(), b = (dir_ / "player-b").string();
  fs::copy_file(TESSARO_PROBE_EXE, a);
  fs::copy_file(TESSARO_PROBE_EXE, b);
  fs::permissions(a, fs::perms::owner_all);
  fs::permissions(b, fs::perms::owner_all);

  pid_t firstA = StartFirst({}, a);
  pid_t firstB = StartFirst({}, b);
  EXPECT_EQ(LogOf(firstA).front(), "first");
  EXPECT_EQ(LogOf(firstB).front(), "first");
  ASSERT_EQ(WaitExit(Start({"to-b.mkv"}, {}, b), kExitLimit), 0);
  EXPECT_EQ(LogOf(firstB).back(), "line " + b + "|to-b.mkv");
  // player-a has logged only "first" and its own command line.
  EXPECT_EQ(LogOf(firstA).size(), 2u) << "player-a received player-b's hand-over";
}

TEST_F(InstanceTest, RepairStartNeverHandsOver) {
  pid_t first = StartFirst();
  // -REGREPAIR is not the first argument here; it is still a repair start.
  pid_t repair = Start({"film.mkv", "-REGREPAIR"});
  ASSERT_EQ(WaitExit(repair, kExitLimit), 0);
  // The repair start logs "repair" and does not send its arguments to the running instance.
  EXPECT_EQ(LogOf(repair), std::vector<std::string>{"repair"});
  // A hand-over after it is the first one the instance sees.
  ASSERT_EQ(WaitExit(Start({"after.mkv"}), kExitLimit), 0);
  const std::string exe = TESSARO_PROBE_EXE;
  EXPECT_EQ(LogOf(first),
            (std::vector<std::string>{"first", "line " + exe, "line " + exe + "|after.mkv"}));
}

// A raw client of the marker socket.
class RawClient {
 public:
  // Connects once in the constructor; Connected() reports whether that succeeded, and the
  // destructor closes the socket.
  explicit RawClient(const fs::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address is zero-filled and at most size-1 bytes are copied, so sun_path always ends in a
    // NUL.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { ::close(fd_); }
  bool Connected() const { return connected_; }
  void Send(const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
      // MSG_NOSIGNAL makes a peer that has closed the connection give an error instead of raising
      // SIGPIPE.
      ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;  // the instance hung up: that is what some tests expect
      sent += static_cast<size_t>(n);
    }
  }
  // True when the instance closes the connection without answering within `limit`.
  bool ClosedUnanswered(milliseconds limit) {
    // Milliseconds are split into a seconds part and a microseconds part; 1500 ms gives 1 s and
    // 500000 µs.
    timeval tv{static_cast<time_t>(limit.count() / 1000),
               static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    ssize_t n = ::recv(fd_, &c, 1, 0);
    // 0 is an orderly close and ECONNRESET an abortive one. Any byte received, or a timeout,
    // counts as answered or not closed.
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Frame header: marker, then payload size, each as four bytes with the low byte first. For
// example, size 17 gives 11 00 00 00.
std::string Header(uint32_t marker, uint32_t size) {
  std::string h;
  for (uint32_t v : {marker, size})
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>(v >> (8 * i)));
  return h;
}

TEST_F(InstanceTest, MalformedOrOversizedFramesAreDroppedAndTheInstanceStaysResponsive) {
  pid_t first = StartFirst();
  // 17 bytes with NULs inside them, so the length is given explicitly instead of stopping at the
  // first NUL.
  const std::string body = std::string("\0/bin/x\0evil.mkv\0", 17);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"garbage", std::string(64, 'G')},
      {"another marker", Header(12345, 17) + body},
      {"empty payload", Header(kCommandLineMarker, 0)},
      {"announced size over the limit", Header(kCommandLineMarker, 200u << 20)},
      {"payload over the limit", Header(kCommandLineMarker, kMaxHandOverPayload + 1) +
                                     std::string(kMaxHandOverPayload + 1, 'a')},
      {"payload not NUL-terminated", Header(kCommandLineMarker, 16) + body.substr(0, 16)},
      {"token without a program path", Header(kCommandLineMarker, 1) + std::string(1, '\0')},
  };
  // Each case uses a fresh connection, and each one must be closed without a reply.
  for (const auto& c : cases) {
    RawClient client(SocketOf());
    ASSERT_TRUE(client.Connected()) << c.name;
    client.Send(c.bytes);
    EXPECT_TRUE(client.ClosedUnanswered(test::WallClockLimit(milliseconds(1000)))) << c.name;
  }

  // A client that says nothing holds no one up, and is cut off after the read limit.
  RawClient silent(SocketOf());
  // Sends a header that announces 17 bytes but delivers only 5, and then goes quiet.
  RawClient partial(SocketOf());
  partial.Send(Header(kCommandLineMarker, 17) + body.substr(0, 5));
  const auto t0 = Clock::now();
  ASSERT_EQ(WaitExit(Start({"ok.mkv"}), kExitLimit), 0);
  // The hand-over must get through while both stalled clients are still connected.
  EXPECT_LT(Clock::now() - t0, kHandOverReadLimit) << "a silent client delayed the hand-over";
  // Both stalled clients are dropped once the read limit passes; twice that limit is allowed.
  EXPECT_TRUE(silent.ClosedUnanswered(test::WallClockLimit(kHandOverReadLimit * 2)));
  EXPECT_TRUE(partial.ClosedUnanswered(test::WallClockLimit(kHandOverReadLimit * 2)));

  const std::string exe = TESSARO_PROBE_EXE;
  // None of the bad frames was handled; only the proper hand-over reached the instance.
  EXPECT_EQ(LogOf(first),
            (std::vector<std::string>{"first", "line " + exe, "line " + exe + "|ok.mkv"}));
}

TEST_F(InstanceTest, AnotherUsersProcessIsRefused) {
  // Only root can switch to another uid in the child below.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  pid_t first = StartFirst();
  // Open the path to everyone so that only the credential check stands in the way.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(runtime_, fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(SocketOf(), fs::perms::all);

  // Taken before fork so the child uses the same path. The name carries root's uid, not the
  // child's.
  const fs::path socket = SocketOf();  // named after root's uid
  pid_t child = ::fork();
  if (child == 0) {
    // The group is dropped before the user, because once the uid is no longer root setgid would
    // fail. Exit codes 2, 3 and 4 tell apart which step failed.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    RawClient client(socket);
    if (!client.Connected()) ::_exit(3);
    client.Send(Header(kCommandLineMarker, 17) + std::string("\0/bin/x\0evil.mkv\0", 17));
    ::_exit(client.ClosedUnanswered(milliseconds(3000)) ? 0 : 4);
  }
  // Tracked so TearDown kills the child if it hangs.
  pids_.push_back(child);
  EXPECT_EQ(WaitExit(child, kExitLimit), 0);
  // A runtime folder open to others would not be used, so close it again for our own start.
  fs::permissions(runtime_, fs::perms::owner_all);
  // The refused frame left the instance responsive: a proper start from this user is handled next.
  ASSERT_EQ(WaitExit(Start({"mine.mkv"}), kExitLimit), 0);
  const std::string exe = TESSARO_PROBE_EXE;
  EXPECT_EQ(LogOf(first),
            (std::vector<std::string>{"first", "line " + exe, "line " + exe + "|mine.mkv"}));
}

// In-process: the first instance keeps hand-overs that come before its handler exists.
TEST_F(InstanceTest, ReceiverQueuesUntilTheHandlerIsSetAndConfirmsAfterIt) {
  // Claims the marker in this process, with no handler yet.
  SingleInstance instance("unit", runtime_);
  ASSERT_FALSE(instance.IsSecondInstance({"unit"}));
  ASSERT_TRUE(instance.OwnsMarker());
  HandOverReceiver receiver(instance);

  // Two hand-overs from other threads while no handler exists: neither may be confirmed yet.
  std::vector<HandOverResult> results(2, HandOverResult::NoInstance);
  std::atomic<int> finished = 0;
  std::vector<std::thread> senders;
  for (int i = 0; i < 2; ++i) {
    senders.emplace_back([&, i] {
      results[i] =
          SendCommandLine(instance.SocketPath(), {"unit", "f" + std::to_string(i)},
                          test::WallClockLimit(milliseconds(10000)), "token-" + std::to_string(i));
      ++finished;
    });
  }
  using test::Spin;
  // Spin returning false means no sender finished within 300 ms, so both are still waiting for
  // confirmation.
  EXPECT_FALSE(Spin([&] { return finished > 0; }, milliseconds(300)))
      << "a sender was released before any handler existed";

  std::vector<HandOver> got;
  receiver.SetHandler([&](const HandOver& h) { got.push_back(h); });
  EXPECT_TRUE(got.empty()) << "queued hand-overs must wait for the event loop";
  // The queued hand-overs reach the handler only while this thread waits here.
  ASSERT_TRUE(Spin([&] { return got.size() == 2; }, test::WallClockLimit(milliseconds(5000))));
  for (auto& t : senders) t.join();
  // The two senders race, so they are sorted by arguments before being compared.
  std::sort(got.begin(), got.end(),
            [](const HandOver& a, const HandOver& b) { return a.args < b.args; });
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(got[i].args, (CommandLine{"unit", "f" + std::to_string(i)}));
    EXPECT_EQ(got[i].activationToken, "token-" + std::to_string(i));
    EXPECT_EQ(results[i], HandOverResult::Handled);
  }
  // A second claimant of the same name is a second start.
  SingleInstance other("unit", runtime_);
  // The second claimant's start blocks until its hand-over is handled, so it runs on another
  // thread while this one waits for the handler.
  std::thread sender([&] {
    // results[0] is reused: Handled stands for "treated as a second start".
    results[0] = other.IsSecondInstance({"unit", "g"}) ? HandOverResult::Handled
                                                       : HandOverResult::NoInstance;
  });
  ASSERT_TRUE(Spin([&] { return got.size() == 3; }, test::WallClockLimit(milliseconds(5000))));
  sender.join();
  EXPECT_EQ(got[2].args, (CommandLine{"unit", "g"}));
  EXPECT_EQ(results[0], HandOverResult::Handled);
  EXPECT_FALSE(other.OwnsMarker());

  // A file manager's selection of thousands of files arrives in many pieces.
  CommandLine many{"unit"};
  // 5000 names of 207 bytes each, about 1 MB in total, so the payload spans many reads.
  for (int i = 0; i < 5000; ++i) many.push_back("/films/" + std::string(200, 'a' + i % 26));
  std::thread big([&] {
    results[1] =
        SendCommandLine(instance.SocketPath(), many, test::WallClockLimit(milliseconds(10000)));
  });
  ASSERT_TRUE(Spin([&] { return got.size() == 4; }, test::WallClockLimit(milliseconds(5000))));
  big.join();
  EXPECT_EQ(results[1], HandOverResult::Handled);
  // Compared with == inside EXPECT_TRUE, so a failure does not print both 5000-entry lists.
  EXPECT_TRUE(got[3].args == many);
}

TEST(SingleInstanceHelpers, RepairStartIsTheExactSwitchAfterTheProgramPath) {
  const struct {
    CommandLine args;
    bool repair;
  } cases[] = {
      {{"p", "-REGREPAIR"}, true},
      {{"p", "a.mkv", "-FULLSCREEN", "-REGREPAIR"}, true},
      {{"p", "-regrepair"}, false},
      {{"p", "-REGREPAIR2"}, false},
      {{"p", " -REGREPAIR"}, false},
      {{"-REGREPAIR"}, false},  // the program path is not an argument
  };
  // The last argument is printed to tell the failing case apart.
  for (const auto& c : cases) EXPECT_EQ(IsRepairStart(c.args), c.repair) << c.args.back();
}

TEST(SingleInstanceHelpers, MarkerFolderIsPrivateOrNone) {
  char tmpl[] = "/tmp/tessaro-markerdir-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path tmp = tmpl;
  // The caller's XDG_RUNTIME_DIR is saved so it can be restored at the end.
  const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
  const std::string savedRuntime = oldRuntime ? oldRuntime : "";
  // The fallback is expected under TMPDIR, named after the effective uid.
  const fs::path fallback = tmp / ("tessaro-" + std::to_string(::geteuid()));
  ::setenv("TMPDIR", tmp.c_str(), 1);

  // A runtime folder open to others is not used; the fallback is created closed to them.
  fs::create_directory(tmp / "run");
  // group_all makes the folder open to others, so it must be passed over.
  fs::permissions(tmp / "run", fs::perms::owner_all | fs::perms::group_all);
  ::setenv("XDG_RUNTIME_DIR", (tmp / "run").c_str(), 1);
  EXPECT_EQ(MarkerDirectory(), fallback);
  // The fallback that MarkerDirectory created is owner-only.
  EXPECT_EQ(fs::status(fallback).permissions(), fs::perms::owner_all);
  fs::permissions(tmp / "run", fs::perms::owner_all);
  EXPECT_EQ(MarkerDirectory(), tmp / "run");

  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(MarkerDirectory(), fallback);  // exists already and is private
  fs::permissions(fallback, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  // An existing fallback that others can read is refused, giving an empty path.
  EXPECT_EQ(MarkerDirectory(), fs::path()) << "a fallback folder open to others was accepted";
  fs::remove(fallback);
  // A symlink in place of the fallback, pointing at a private folder, must still be refused.
  fs::create_directory_symlink(tmp / "run", fallback);
  EXPECT_EQ(MarkerDirectory(), fs::path()) << "a link planted in place of the folder was followed";

  if (oldRuntime) ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
  ::unsetenv("TMPDIR");
  fs::remove_all(tmp);
}

TEST(SingleInstanceHelpers, OverlongNamesStillGetDistinctSocketPaths) {
  const fs::path dir = "/tmp";
  // Names of 201 characters are too long for sun_path on their own, and the two differ only in
  // their last character.
  SingleInstance a(std::string(200, 'a') + "1", dir), b(std::string(200, 'a') + "2", dir);
  EXPECT_FALSE(a.SocketPath().empty());
  // The path must fit in sun_path together with its terminating NUL.
  EXPECT_LT(a.SocketPath().native().size(), sizeof(sockaddr_un::sun_path));
  EXPECT_NE(a.SocketPath(), b.SocketPath());
}

TEST(SingleInstanceHelpers, RunElevatedStartsTheLauncherWithTheFileAndItsArguments) {
  char tmpl[] = "/tmp/tessaro-elevated-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path made = fs::path(tmpl) / "made by the launcher";
  // "env FILE ARGS" runs FILE ARGS, the way pkexec does after authorising.
  EXPECT_TRUE(RunElevated("touch", {made.string()}, "env"));
  EXPECT_TRUE(
      test::WaitFor([&] { return fs::exists(made); }, test::WallClockLimit(milliseconds(5000))));
  // A launcher that does not exist makes RunElevated return false.
  EXPECT_FALSE(RunElevated("touch", {made.string()}, "/nonexistent/pkexec"));
  fs::remove_all(tmpl);
}

}  // namespace
}  // namespace tessaro

// A private PulseAudio server with a null sink, and a recorder of that sink's monitor: tests
// that listen do not hear one another when they run in parallel.
#pragma once

#include <pulse/simple.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessaro::testing {

using namespace std::chrono_literals;

class Monitor;

inline constexpr int kMonitorRate = 48000;

// Amplitude of one frequency in a recording at kMonitorRate (Goertzel).
inline double Amplitude(const std::vector<float>& x, double hz) {
  const double w = 2 * M_PI * hz / kMonitorRate, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (float v : x) {
    double s0 = v + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return 2 * std::sqrt(s1 * s1 + s2 * s2 - c * s1 * s2) / static_cast<double>(x.size());
}

inline std::filesystem::path TempDir() {
  char pattern[] = "/tmp/tessaro-pulse-test.XXXXXX";
  return mkdtemp(pattern);
}

// A private server with a null sink, on its own socket: tests that listen do not hear one
// another when they run in parallel.
class PrivateServer {
 public:
  PrivateServer() : dir_(TempDir()) {
    std::string socket = (dir_ / "pulse.sock").string();
    address_ = "unix:" + socket;
    pid_ = fork();
    if (pid_ == 0) {
      setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
      setenv("HOME", dir_.c_str(), 1);
      std::string native = "module-native-protocol-unix socket=" + socket + " auth-anonymous=1";
      execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
             "--log-target=stderr", "--log-level=0", "-L",
             "module-null-sink sink_name=private_null rate=48000", "-L", native.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i)
      std::this_thread::sleep_for(50ms);
  }
  ~PrivateServer() {
    Kill();
    std::filesystem::remove_all(dir_);
  }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  const std::string& address() const { return address_; }

 private:
  std::filesystem::path dir_;
  std::string address_;
  pid_t pid_ = -1;
};

// Points new PulseAudio clients of this process at `server` while it lives (the audio renderer
// connects when it is made), then restores what PULSE_SERVER was.
class UsingServer {
 public:
  explicit UsingServer(const PrivateServer& server) {
    const char* old = std::getenv("PULSE_SERVER");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    setenv("PULSE_SERVER", server.address().c_str(), 1);
  }
  ~UsingServer() { hadOld_ ? setenv("PULSE_SERVER", old_.c_str(), 1) : unsetenv("PULSE_SERVER"); }
  UsingServer(const UsingServer&) = delete;
  UsingServer& operator=(const UsingServer&) = delete;

 private:
  bool hadOld_ = false;
  std::string old_;
};

// Records a server's null sink monitor (mono float at kMonitorRate) on its own thread.
class Monitor {
  using Clock = std::chrono::steady_clock;

 public:
  explicit Monitor(const PrivateServer& server) {
    pa_sample_spec format{PA_SAMPLE_FLOAT32LE, kMonitorRate, 1};
    pa_buffer_attr attr{static_cast<uint32_t>(-1), 0, 0, 0, 480 * 4};  // 10 ms fragments
    int error = 0;
    simple_ = pa_simple_new(server.address().c_str(), "tessaro-test", PA_STREAM_RECORD,
                            "private_null.monitor", "monitor", &format, nullptr, &attr, &error);
    if (simple_) thread_ = std::thread([this] { Run(); });
  }
  ~Monitor() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (simple_) pa_simple_free(simple_);
  }
  bool ok() const { return simple_ != nullptr; }

  size_t Size() {
    std::lock_guard lock(mutex_);
    return samples_.size();
  }
  std::vector<float> Samples(size_t from, size_t count) {
    std::lock_guard lock(mutex_);
    from = std::min(from, samples_.size());
    count = std::min(count, samples_.size() - from);
    return {samples_.begin() + static_cast<ptrdiff_t>(from),
            samples_.begin() + static_cast<ptrdiff_t>(from + count)};
  }
  // Index of the first sample louder than `level` at or after `from`; waits up to `timeout`.
  std::optional<size_t> Onset(size_t from, float level, std::chrono::milliseconds timeout = 3s) {
    auto deadline = Clock::now() + timeout;
    do {
      {
        std::lock_guard lock(mutex_);
        for (size_t i = from; i < samples_.size(); ++i)
          if (std::fabs(samples_[i]) > level) return i;
      }
      std::this_thread::sleep_for(5ms);
    } while (Clock::now() < deadline);
    return std::nullopt;
  }
  // Waits until `count` samples from `from` have arrived and returns them.
  std::vector<float> Wait(size_t from, size_t count) {
    auto deadline = Clock::now() + 5s;
    while (Size() < from + count && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return Samples(from, count);
  }
  // When the chunk holding sample `index` arrived.
  Clock::time_point ArrivalOf(size_t index) {
    std::lock_guard lock(mutex_);
    for (auto& [end, when] : arrivals_)
      if (end > index) return when;
    return Clock::time_point::max();
  }

 private:
  void Run() {
    std::vector<float> chunk(480);
    while (!stop_) {
      int error = 0;
      if (pa_simple_read(simple_, chunk.data(), chunk.size() * sizeof(float), &error) < 0) return;
      std::lock_guard lock(mutex_);
      samples_.insert(samples_.end(), chunk.begin(), chunk.end());
      arrivals_.emplace_back(samples_.size(), Clock::now());
    }
  }

  pa_simple* simple_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<float> samples_;
  std::vector<std::pair<size_t, Clock::time_point>> arrivals_;
};

}  // namespace tessaro::testing

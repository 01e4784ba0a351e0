// Usage: player_bench [FILE] [--seconds N]
// Without FILE it makes (once) a 1080p25 H.264 clip with AAC sound in /tmp. Prints the time
// from OpenFile to the first frame handed to the presenter, the key-frame seek latency while
// playing and while paused (SetPosition to the new segment's first frame), and for N seconds
// (60) of real-time playback: frames dropped as late by the renderer, frames the presenter was
// too busy to draw, process CPU seconds per minute and the peak resident memory.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "engine/ds_player.h"
#include "engine/player_test_access.h"

using namespace tessaro;

namespace {

std::atomic<int64_t> gFrames{0};
std::atomic<int64_t> gLastStart{0};

void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Waits for a frame handed over after `since` whose start time is below `below`; ms or -1.
double WaitFrame(int64_t since, int64_t below, int timeoutMs = 5000) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < timeoutMs) {
    if (gFrames.load() > since && gLastStart.load() < below) return t.nsecsElapsed() / 1e6;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return -1;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  std::string file;
  int seconds = 60;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
      seconds = std::atoi(argv[++i]);
    else
      file = argv[i];
  }
  if (file.empty()) {
    file = "/tmp/tessaro-bench-1080p25.mkv";
    if (!std::filesystem::exists(file)) {
      std::string cmd =
          "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=90 "
          "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=90 -c:v libx264 -preset "
          "veryfast -g 50 -pix_fmt yuv420p -c:a aac -ac 2 -f matroska " +
          file;
      if (std::system(cmd.c_str()) != 0) return 1;
    }
  }

  QWindow tv;
  tv.resize(1280, 720);
  QObject owner;
  TDSPlayer player(&owner, &tv, TESSARO_FILTERS_DIR, &tv);
  tv.show();
  if (!player.ErrorMessage.empty()) {
    std::fprintf(stderr, "%s\n", player.ErrorMessage.c_str());
    return 1;
  }
  video::TVideoRenderer* renderer = TPlayerTestAccess::Renderer(player);
  renderer->SetFrameObserver([](const uint8_t*, int32_t, dshow::REFERENCE_TIME start) {
    gLastStart = start;
    ++gFrames;
  });
  Pump(200);

  // The first open also loads the filter modules; the second shows an open on its own.
  for (const char* which : {"first", "second"}) {
    const int64_t since = gFrames.load();
    QElapsedTimer t;
    t.start();
    if (!player.OpenFile(file)) {
      std::fprintf(stderr, "cannot open %s: %s\n", file.c_str(), player.ErrorMessage.c_str());
      return 1;
    }
    const double opened = t.nsecsElapsed() / 1e6;
    WaitFrame(since, INT64_MAX);
    std::printf(
        "%s open: first frame presented %.1f ms after OpenFile was called (OpenFile %.1f ms)\n",
        which, t.nsecsElapsed() / 1e6, opened);
    Pump(200);
  }

  auto seekLatency = [&](const char* what) {
    std::vector<double> ms;
    for (int target : {20'000, 5'000, 40'000, 12'000, 30'000}) {
      int64_t since = gFrames.load();
      QElapsedTimer s;
      s.start();
      player.SetPosition(target);
      double w = WaitFrame(since, 100 * kUnitsPerMs);  // the new segment starts at its key frame
      if (w >= 0) ms.push_back(s.nsecsElapsed() / 1e6);
      Pump(300);
    }
    std::sort(ms.begin(), ms.end());
    if (ms.empty())
      std::printf("seek while %s: no new frame seen\n", what);
    else
      std::printf("seek while %s: median %.1f ms, worst %.1f ms (%zu seeks)\n", what,
                  ms[ms.size() / 2], ms.back(), ms.size());
  };
  player.Play();
  Pump(1500);
  seekLatency("playing");
  player.Pause();
  Pump(500);
  seekLatency("paused");

  player.SetPosition(0);
  int64_t droppedBefore = renderer->FramesDropped();
  auto statsBefore = renderer->Presenter().GetStats();
  int64_t framesBefore = gFrames.load();
  double cpuBefore = CpuSeconds();
  player.Play();
  Pump(seconds * 1000);
  double cpu = CpuSeconds() - cpuBefore;
  auto stats = renderer->Presenter().GetStats();
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::printf(
      "%d s of playback: %lld frames handed over, %lld dropped as late, %llu presented, %llu "
      "dropped by a busy presenter; CPU %.1f s per minute; peak resident memory %ld MB\n",
      seconds, static_cast<long long>(gFrames.load() - framesBefore),
      static_cast<long long>(renderer->FramesDropped() - droppedBefore),
      static_cast<unsigned long long>(stats.presented - statsBefore.presented),
      static_cast<unsigned long long>(stats.dropped_busy - statsBefore.dropped_busy),
      cpu * 60.0 / seconds, u.ru_maxrss / 1024);
  player.CloseFile();
  player.Kill();
  return 0;
}

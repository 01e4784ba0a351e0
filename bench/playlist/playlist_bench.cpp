// Usage: playlist_bench [--files N]
// Needs a display (scripts/services.sh). Makes, in a temporary folder, N small files (100 000)
// in nested folders and drops the folder on a shown playlist frame: prints the time from the
// drop to the last entry listed, entries per second and the UI thread's longest stall during
// the scan. Then scrolls the list of N entries and prints the frame times, and fills in
// durations for 1 000 copies of an ffmpeg-made clip (durations per second).
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "playlist/playlist_informator.h"
#include "ui/playlist_frame.h"

using namespace tessaro;
namespace fs = std::filesystem;

namespace {

double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Runs the event loop until `done`, with a 1 ms timer on the UI thread: returns the longest
// gap between two of its ticks, the longest time the UI thread could not answer. On a loaded
// machine part of a gap is time the thread waited for a processor; `busyMs` gets the longest
// processor time the UI thread itself spent between two ticks, which is the work it did.
template <class Done>
double RunMeasuringStalls(Done done, double* elapsedMs, double* busyMs = nullptr) {
  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.nsecsElapsed();
  qint64 worst = 0;
  double lastCpu = ThreadCpuMs();
  double worstCpu = 0;
  QEventLoop loop;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    const double cpu = ThreadCpuMs();
    worst = std::max(worst, now - last);
    worstCpu = std::max(worstCpu, cpu - lastCpu);
    lastCpu = cpu;
    last = now;
    if (done()) loop.quit();
  });
  tick.start(1);
  loop.exec();
  *elapsedMs = clock.nsecsElapsed() / 1e6;
  if (busyMs) *busyMs = worstCpu;
  return worst / 1e6;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one;
}

void MakeTree(const fs::path& root, int files) {
  // Ten top folders, ten below each, the files spread over them.
  int made = 0;
  for (int a = 0; made < files; ++a) {
    for (int b = 0; b < 10 && made < files; ++b) {
      const fs::path dir = root / ("disc" + std::to_string(a)) / ("cd" + std::to_string(b));
      fs::create_directories(dir);
      for (int i = 0; i < 1000 && made < files; ++i, ++made)
        std::ofstream(dir / ("track" + std::to_string(i) + ".mp3")) << "x";
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int files = 100000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--files") == 0) files = std::atoi(argv[i + 1]);
  QApplication app(argc, argv);
  const fs::path root = fs::temp_directory_path() / ("tessaro-playlist-bench-" + std::to_string(getpid()));
  fs::remove_all(root);
  std::printf("making %d files in %s ...\n", files, root.c_str());
  MakeTree(root / "music", files);

  int64_t opened = 0;
  TfrPlaylist frame({[&](const std::string&) { return ++opened, true; }, nullptr},
                    std::string(TESSARO_FILTERS_DIR));
  frame.resize(300, 700);
  frame.show();
  QApplication::processEvents();

  // The drop: the time to the last entry, and the longest stall of the UI thread meanwhile.
  frame.ParseList({(root / "music").string()}, true);
  double scanMs = 0;
  double busy = 0;
  const double stall = RunMeasuringStalls(
      [&] { return !frame.Model().Scanning() && frame.Model().Count() >= files; }, &scanMs,
      &busy);
  std::printf("folder scan: %lld entries in %.0f ms, %.0f entries/s, first file opened %lld time(s)\n",
              static_cast<long long>(frame.Model().Count()), scanMs,
              frame.Model().Count() / (scanMs / 1000), static_cast<long long>(opened));
  std::printf("longest UI-thread stall during the scan: %.1f ms wall clock, of it %.1f ms the UI "
              "thread's own work (load average now %s)\n",
              stall, busy, LoadAverage().c_str());

  // Scrolling the full list: one repaint per step, a page at a time and then to the end.
  QScrollBar* bar = frame.VT->verticalScrollBar();
  std::vector<double> frameMs;
  QElapsedTimer t;
  for (int step = 0; step < 600; ++step) {
    const int value = step < 500 ? step * 36 * 3 : bar->maximum() * (step - 500) / 99;
    t.start();
    bar->setValue(value);
    frame.VT->viewport()->repaint();
    frameMs.push_back(t.nsecsElapsed() / 1e6);
  }
  std::sort(frameMs.begin(), frameMs.end());
  double sum = 0;
  for (double f : frameMs) sum += f;
  std::printf("scrolling %lld entries: frame time mean %.2f ms, 99th percentile %.2f ms, max %.2f ms\n",
              static_cast<long long>(frame.Model().Count()), sum / frameMs.size(),
              frameMs[frameMs.size() * 99 / 100], frameMs.back());

  // Durations for 1 000 copies of a real clip.
  const fs::path clip = root / "clip.mp3";
  const std::string make = "ffmpeg -v error -y -f lavfi -i sine=frequency=1000:duration=2 "
                           "-c:a libmp3lame -b:a 128k '" + clip.string() + "'";
  if (std::system(make.c_str()) != 0) {
    std::printf("ffmpeg failed: no duration figures\n");
  } else {
    std::vector<std::string> copies;
    for (int i = 0; i < 1000; ++i) {
      const fs::path c = root / "clips" / ("clip" + std::to_string(i) + ".mp3");
      fs::create_directories(c.parent_path());
      fs::copy_file(clip, c);
      copies.push_back(c.string());
    }
    frame.Model().Clear();
    for (const std::string& c : copies) frame.Add(c);
    double fillMs = 0;
    const double durStall = RunMeasuringStalls(
        [&] {
          for (int64_t i = frame.Model().Count() - 1; i >= 0; --i)
            if (!frame.Model().Item(i).mediainfo) return false;
          return true;
        },
        &fillMs);
    std::printf("durations: 1000 files in %.0f ms, %.0f files/s (longest UI stall %.1f ms)\n",
                fillMs, 1000 / (fillMs / 1000), durStall);
  }
  fs::remove_all(root);
  return 0;
}

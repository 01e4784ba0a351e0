// Usage: preview_bench [--requests N] [--drag-seconds S]
// Makes (once) its clips in /tmp: 1080p25 H.264 with a key frame every 2 s, 2160p25 HEVC with a
// key frame every 2 s, 480p25 MPEG-4 in AVI. For each it prints the time from the grabber's
// start to its first picture and, over N requests (30) at positions spread over the file, the
// median and worst time from `make` to the picture being taken on the owner's thread. Then it
// plays the 1080p clip for S seconds (10) alone and S seconds while a simulated drag asks for a
// picture every 16 ms, and prints the frames the playback dropped in each. Wall-clock figures
// depend on what else the machine runs; the CPU time per request does much less.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QGuiApplication>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/ds_player.h"
#include "engine/player_test_access.h"
#include "preview/previewer.h"
#include "video/presenter.h"

using namespace tessaro;

namespace {

struct Clip {
  const char* label;
  const char* file;
  const char* recipe;
};

const Clip kClips[] = {
    {"1080p H.264, 2 s key-frame spacing", "/tmp/tessaro-preview-1080p.mkv",
     "-f lavfi -i testsrc2=size=1920x1080:rate=25:duration=60 -c:v libx264 -preset veryfast "
     "-g 50 -keyint_min 50 -pix_fmt yuv420p"},
    {"2160p HEVC, 2 s key-frame spacing", "/tmp/tessaro-preview-2160p.mkv",
     "-f lavfi -i testsrc2=size=3840x2160:rate=25:duration=12 -c:v libx265 -preset ultrafast "
     "-x265-params log-level=none:keyint=50:min-keyint=50 -pix_fmt yuv420p"},
    {"480p MPEG-4 AVI, 0.5 s key-frame spacing", "/tmp/tessaro-preview-480p.avi",
     "-f lavfi -i testsrc2=size=640x480:rate=25:duration=60 -c:v mpeg4 -q:v 3 -g 12"},
};

bool Make(const Clip& c) {
  if (std::filesystem::exists(c.file)) return true;
  std::string tmp = std::string(c.file) + ".part";
  std::string fmt = std::strstr(c.file, ".avi") ? "avi" : "matroska";
  std::string cmd = std::string("ffmpeg -nostdin -v error -y ") + c.recipe + " -f " + fmt +
                    " '" + tmp + "'";
  if (std::system(cmd.c_str()) != 0) return false;
  std::filesystem::rename(tmp, c.file);
  return true;
}

class Owner final : public QObject {
 public:
  preview::TBMPOut* grabber = nullptr;
  int pictures = 0;
  QEventLoop* waiting = nullptr;  // quits when a picture arrives

 protected:
  bool event(QEvent* e) override {
    if (e->type() != TMessageEvent::EventType()) return QObject::event(e);
    if (static_cast<TMessageEvent*>(e)->Msg == WM_PREVIEW_READY && grabber &&
        !grabber->TakeBitmap().isNull()) {
      ++pictures;
      if (waiting) waiting->quit();
    }
    return true;
  }
};

// Runs the event loop, idle as a UI thread would be, until a picture beyond `seen` arrives;
// ms, or -1 after 10 s.
double WaitPicture(Owner& owner, int seen) {
  QElapsedTimer t;
  t.start();
  if (owner.pictures <= seen) {
    QEventLoop loop;
    QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
    owner.waiting = &loop;
    loop.exec();
    owner.waiting = nullptr;
  }
  return owner.pictures > seen ? t.nsecsElapsed() / 1e6 : -1;
}

double CpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void Latency(const Clip& c, int requests) {
  Owner owner;
  QElapsedTimer t;
  t.start();
  preview::TBMPOut grabber(c.file, &owner, TESSARO_FILTERS_DIR);
  owner.grabber = &grabber;
  double first = WaitPicture(owner, 0);
  if (first < 0) {
    std::printf("%s: no first picture\n", c.label);
    return;
  }
  const int32_t lengths = grabber.Lengths();
  std::vector<double> ms;
  const double cpuBefore = CpuMs();
  for (int i = 0; i < requests; ++i) {
    // Spread over the file, never twice the same key frame in a row.
    const int32_t pos = static_cast<int32_t>((int64_t(i) * 7919 * 1000) % std::max(lengths, 1));
    const int seen = owner.pictures;
    QElapsedTimer r;
    r.start();
    grabber.make(pos);
    if (WaitPicture(owner, seen) >= 0) ms.push_back(r.nsecsElapsed() / 1e6);
  }
  const double cpu = (CpuMs() - cpuBefore) / requests;
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) {
    std::printf("%s: no picture for any request\n", c.label);
    return;
  }
  // The CPU time a request costs the process: a figure that other load on the machine does not
  // inflate as it does the wall-clock times.
  std::printf("%s: first picture %.1f ms after start; request to picture median %.1f ms, "
              "worst %.1f ms (%zu of %d requests); %.1f ms of CPU per request\n",
              c.label, first, ms[ms.size() / 2], ms.back(), ms.size(), requests, cpu);
}

// The main playback's late and busy-dropped frames over `seconds`, with or without a drag.
void Drops(const Clip& c, int seconds) {
  QWindow tv;
  tv.resize(1280, 720);
  QObject playerOwner;
  TDSPlayer player(&playerOwner, &tv, TESSARO_FILTERS_DIR, &tv);
  tv.show();
  if (!player.ErrorMessage.empty() || !player.OpenFile(c.file)) {
    std::printf("drag: the player cannot play %s (%s)\n", c.file, player.ErrorMessage.c_str());
    return;
  }
  video::TVideoRenderer* renderer = TPlayerTestAccess::Renderer(player);
  player.Play();
  Pump(1500);
  for (bool drag : {false, true}) {
    Owner owner;
    std::unique_ptr<preview::TBMPOut> grabber;
    if (drag) {
      grabber = std::make_unique<preview::TBMPOut>(c.file, &owner, TESSARO_FILTERS_DIR);
      owner.grabber = grabber.get();
      WaitPicture(owner, 0);
    }
    const int64_t late = renderer->FramesDropped();
    const auto stats = renderer->Presenter().GetStats();
    QElapsedTimer t;
    t.start();
    int requests = 0;
    while (t.elapsed() < seconds * 1000) {
      if (drag) {
        // The pointer sweeps the seek bar back and forth once every 4 s.
        const int64_t phase = t.elapsed() % 4000;
        const int64_t x = phase < 2000 ? phase : 4000 - phase;
        grabber->make(static_cast<int32_t>(x * player.Lengths / 2000));
        ++requests;
      }
      Pump(16);
    }
    const auto after = renderer->Presenter().GetStats();
    const std::string extra = drag ? " (" + std::to_string(requests) + " requests, " +
                                         std::to_string(owner.pictures) + " pictures)"
                                   : "";
    std::printf("%d s of 1080p playback %s: %lld frames dropped as late, %llu by a busy "
                "presenter, %llu presented%s\n",
                seconds, drag ? "while dragging" : "alone",
                static_cast<long long>(renderer->FramesDropped() - late),
                static_cast<unsigned long long>(after.dropped_busy - stats.dropped_busy),
                static_cast<unsigned long long>(after.presented - stats.presented), extra.c_str());
  }
  player.CloseFile();
  player.Kill();
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  int requests = 30, dragSeconds = 10;
  for (int i = 1; i + 1 < argc; ++i) {
    if (!std::strcmp(argv[i], "--requests")) requests = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--drag-seconds")) dragSeconds = std::atoi(argv[++i]);
  }
  for (const Clip& c : kClips) {
    if (!Make(c)) {
      std::fprintf(stderr, "cannot make %s\n", c.file);
      return 1;
    }
  }
  for (const Clip& c : kClips) Latency(c, requests);
  if (dragSeconds > 0) Drops(kClips[0], dragSeconds);
  return 0;
}

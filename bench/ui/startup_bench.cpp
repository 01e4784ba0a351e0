// Start-up to the first frame of a file given on the command line, measured from outside the
// player: the real program is started with a clip whose first picture is solid magenta, and the
// X server is watched until the window is mapped and until its pixels show the clip.
//
// usage: startup_bench [RUNS [PLAYER]]   (default 10 runs of tessaro beside this program)
// Needs the running X server (DISPLAY) and a sound server (scripts/services.sh). Every run has a
// private HOME and XDG folders, no session bus and an update address that refuses at once, so
// nothing of the user's is read or written. One run before the counted ones warms the caches.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }  // NOLINT(cppcoreguidelines-no-malloc): xcb replies
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

double MsSince(Clock::time_point t0, Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t - t0).count();
}

class XWatch {
 public:
  XWatch() : c_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(c_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
    const char* name = "_NET_WM_PID";
    const Reply<xcb_intern_atom_reply_t> a(xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    pidAtom_ = a ? a->atom : xcb_atom_t{XCB_ATOM_NONE};
    xcb_flush(c_);
  }
  ~XWatch() { xcb_disconnect(c_); }
  XWatch(const XWatch&) = delete;
  XWatch& operator=(const XWatch&) = delete;
  bool Ok() const { return xcb_connection_has_error(c_) == 0 && pidAtom_ != XCB_ATOM_NONE; }

  // A top-level window of `pid` mapped since the last call, from the root's map notifications.
  std::optional<xcb_window_t> MappedWindowOf(pid_t pid) {
    std::optional<xcb_window_t> found;
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
      if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY) {
        const auto* m = reinterpret_cast<xcb_map_notify_event_t*>(e);
        if (!found && m->event == root_ && PidOf(m->window) == pid) found = m->window;
      }
      std::free(e);  // NOLINT(cppcoreguidelines-no-malloc)
    }
    return found;
  }

  // The share of the window's pixels (sampled every 4th in both directions, as the screen shows
  // them) that are the clip's magenta.
  double MagentaShare(xcb_window_t w) {
    const Reply<xcb_get_geometry_reply_t> g(
        xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr));
    if (!g || g->width == 0 || g->height == 0) return 0;
    const Reply<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(
        c_, xcb_translate_coordinates(c_, w, root_, 0, 0), nullptr));
    if (!at) return 0;
    const Reply<xcb_get_image_reply_t> img(xcb_get_image_reply(
        c_,
        xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, at->dst_x, at->dst_y, g->width,
                      g->height, ~0u),
        nullptr));
    if (!img || img->depth != 24) return 0;
    const uint8_t* p = xcb_get_image_data(img.get());
    const size_t stride = static_cast<size_t>(xcb_get_image_data_length(img.get())) / g->height;
    int all = 0, hit = 0;
    for (int y = 0; y < g->height; y += 4) {
      for (int x = 0; x < g->width; x += 4, ++all) {
        const uint8_t* px = p + y * stride + static_cast<size_t>(x) * 4;  // B, G, R, pad
        if (px[2] > 200 && px[1] < 60 && px[0] > 200) ++hit;
      }
    }
    return all ? static_cast<double>(hit) / all : 0;
  }

 private:
  pid_t PidOf(xcb_window_t w) {
    const Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, w, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) < 4) return -1;
    return static_cast<pid_t>(*static_cast<const uint32_t*>(xcb_get_property_value(r.get())));
  }

  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
  xcb_atom_t pidAtom_ = XCB_ATOM_NONE;
};

struct Run {
  double mapped = -1, frame = -1;
};

// A private home for one start of the player.
struct Sandbox {
  fs::path dir;
  Sandbox() {
    std::string tmpl = (fs::temp_directory_path() / "tessaro-startup-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    for (const char* sub : {"home", "config", "data", "cache", "state", "runtime"})
      fs::create_directories(dir / sub);
    ::chmod((dir / "runtime").c_str(), 0700);
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  std::vector<std::string> Environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string s = *e;
      const std::string name = s.substr(0, s.find('='));
      if (name.rfind("XDG_", 0) == 0 || name == "HOME" || name == "DBUS_SESSION_BUS_ADDRESS")
        continue;
      env.push_back(s);
    }
    env.push_back("HOME=" + (dir / "home").string());
    env.push_back("XDG_CONFIG_HOME=" + (dir / "config").string());
    env.push_back("XDG_DATA_HOME=" + (dir / "data").string());
    env.push_back("XDG_CACHE_HOME=" + (dir / "cache").string());
    env.push_back("XDG_STATE_HOME=" + (dir / "state").string());
    env.push_back("XDG_RUNTIME_DIR=" + (dir / "runtime").string());
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string());
    env.push_back("TESSARO_UPDATE_HOST=https://127.0.0.1:9");
    return env;
  }
};

std::optional<Run> StartOnce(const fs::path& player, const fs::path& clip, XWatch& x) {
  Sandbox box;
  const std::vector<std::string> env = box.Environment();
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (const std::string& s : env) envp.push_back(const_cast<char*>(s.c_str()));
  envp.push_back(nullptr);
  std::string prog = player.string(), file = clip.string();
  char* argv[] = {prog.data(), file.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, (box.dir / "stderr.log").c_str(),
                                   O_WRONLY | O_CREAT, 0600);
  x.MappedWindowOf(-1);  // forget notifications from before
  pid_t pid = 0;
  const Clock::time_point t0 = Clock::now();
  const int err = posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", prog.c_str(), std::strerror(err));
    return std::nullopt;
  }
  Run run;
  std::optional<xcb_window_t> window;
  const Clock::time_point limit = t0 + std::chrono::seconds(20);
  while (Clock::now() < limit) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      std::fprintf(stderr, "the player ended before its first frame (status %d)\n", status);
      return std::nullopt;
    }
    if (!window) {
      window = x.MappedWindowOf(pid);
      if (window) run.mapped = MsSince(t0, Clock::now());
    }
    // Most of the window is the picture; a quarter of it in magenta is the clip on screen.
    if (window && x.MagentaShare(*window) > 0.25) {
      run.frame = MsSince(t0, Clock::now());
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  if (run.frame < 0) {
    std::fprintf(stderr, "no frame within 20 s (window %s)\n", window ? "mapped" : "not mapped");
    return std::nullopt;
  }
  return run;
}

void Print(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  std::printf("%-28s median %7.1f ms   min %7.1f   max %7.1f   (%zu runs)\n", what, median,
              v.front(), v.back(), n);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const fs::path self = fs::canonical("/proc/self/exe");
  const fs::path player = argc > 2 ? fs::path(argv[2]) : self.parent_path() / "tessaro";
  XWatch x;
  if (!x.Ok()) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  std::string tmpl = (fs::temp_directory_path() / "tessaro-startup-clip-XXXXXX").string();
  const fs::path clipDir = ::mkdtemp(tmpl.data());
  const fs::path clip = clipDir / "magenta.mkv";
  // 640 x 360 H.264 at 25 frames a second with AAC sound; every picture solid magenta and a
  // key frame (the player does not yet start a sound file whose pictures are predicted).
  const std::string cmd =
      "ffmpeg -nostdin -v error -y -f lavfi -i color=c=0xFF00FF:size=640x360:rate=25:duration=10 "
      "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 -c:v libx264 -g 1 "
      "-pix_fmt yuv420p -c:a aac '" + clip.string() + "'";
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "ffmpeg could not make the clip\n");
    return 1;
  }
  std::vector<double> mapped, frame, mappedToFrame;
  int failed = 0;
  for (int i = 0; i <= runs; ++i) {
    const std::optional<Run> r = StartOnce(player, clip, x);
    if (!r) {
      ++failed;
      continue;
    }
    std::printf("run %2d%s: window mapped %7.1f ms, first frame %7.1f ms\n", i,
                i == 0 ? " (warm-up)" : "", r->mapped, r->frame);
    if (i == 0) continue;
    mapped.push_back(r->mapped);
    frame.push_back(r->frame);
    mappedToFrame.push_back(r->frame - r->mapped);
  }
  std::error_code ec;
  fs::remove_all(clipDir, ec);
  if (frame.empty()) return 1;
  std::printf("\nstart-up of %s with a 640x360 H.264 clip on the command line\n",
              player.filename().c_str());
  Print("process start -> mapped", mapped);
  Print("mapped -> first frame", mappedToFrame);
  Print("process start -> frame", frame);
  if (failed) std::printf("%d run(s) failed\n", failed);
  return failed ? 1 : 0;
}

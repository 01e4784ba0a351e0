// Process entry: the switches that end the process before any window exists, then the UI.
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/display_loss.h"
#include "system/associations.h"
#include "system/keep_awake.h"
#include "system/media_keys.h"
#include "system/mpris.h"
#include "system/single_instance.h"
#include "ui/dialog_hooks.h"
#include "ui/main_window.h"
#include "ui/media_control.h"
#include "ui/playlist_hooks.h"
#include "ui/preview_hooks.h"
#include "ui/second_screen_host.h"

namespace {

// From project(VERSION ...) in the top CMakeLists.txt.
constexpr const char* kVersion = TESSARO_VERSION;

void PrintUsage() {
  std::printf(
      "Usage: tessaro [OPTION]... [FILE|FOLDER|PLAYLIST]...\n"
      "Plays video and audio files, folders and M3U playlists.\n\n"
      "  -FULLSCREEN    toggle full screen\n"
      "  -TOP<n>        put the window's top edge at n\n"
      "  -LEFT<n>       put the window's left edge at n\n"
      "  -INSTALL       check the file associations, then exit\n"
      "  -REGREPAIR     repair the file associations, then exit\n"
      "  --help         show this help and exit\n"
      "  --version      show the version and exit\n");
}

// When the display goes away (the X server ends, the session is logged out), the toolkit or the
// GL driver's X library calls exit(1) from whichever thread noticed, while the streaming and
// render threads still run: the static destructors then pull state from under those threads and
// the process dies of a crash instead of ending with the error. An exit that does not come from
// main's own return ends the process at once, with its status. Settings lose nothing by it:
// every change is already written to disk when it is made.
std::atomic<bool> gMainReturned{false};

void EndAtOnceUnlessMainReturned(int status, void*) {
  if (!gMainReturned.load()) ::_exit(status);
}

// Exit handlers run last registered first, and the libraries loaded later (the GL driver, the
// toolkit's plugins, the filter modules) register their own: Watch() is called again once they
// are in.
struct MarkMainReturned {
  MarkMainReturned() { Watch(); }
  ~MarkMainReturned() { gMainReturned = true; }
  static void Watch() { ::on_exit(EndAtOnceUnlessMainReturned, nullptr); }
};

}  // namespace

int main(int argc, char** argv) {
  // Picture-sized blocks (decoded frames, packet and sample buffers, the seek preview's graph
  // made anew for every grab) come from their own mappings and go back to the system when freed.
  // Left to itself the allocator raises this threshold to the largest block freed so far, after
  // which such blocks stay in the heap arenas as resident memory nothing uses (about 14 MB
  // at 1080p).
  mallopt(M_MMAP_THRESHOLD, 256 << 10);
  // These run before anything else, without a window or a display: -REGREPAIR is matched
  // exactly (case included), wherever it stands.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-REGREPAIR") == 0) {
      tessaro::RegRepair();
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      PrintUsage();
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("Tessaro %s\n", kVersion);
      return 0;
    }
  }

  // QApplication removes the options it knows ("-style", "-display", ...) and their values from
  // argv; the player's own list must still see every entry the user gave.
  const std::vector<std::string> args(argv, argv + argc);
  // A later start hands its command line to the running player and ends.
  tessaro::SingleInstance instance;
  if (instance.IsSecondInstance(args)) return 0;
  QApplication app(argc, argv);
  // Registered after the toolkit's own exit handlers, so that it runs before them.
  const MarkMainReturned mainReturned;
  tessaro::EndAtOnceWhenTheDisplayIsLost();
  QApplication::setApplicationName("Tessaro");
  QApplication::setApplicationVersion(kVersion);
  // The filter modules and the demo clip lie beside the program.
  const std::filesystem::path dir =
      std::filesystem::path(QCoreApplication::applicationFilePath().toStdString()).parent_path();
  tessaro::TMainWindowOptions options;
  options.filtersPath = (dir / "Filters").string() + "/";
  options.commandLine = args;
  // Started without arguments, the player shows its demo clip.
  const std::filesystem::path demo = dir / "demo.mkv";
  if (options.commandLine.size() < 2 && std::filesystem::exists(demo))
    options.commandLine.push_back(demo.string());
  tessaro::TWindowHooks hooks;
  // "-INSTALL" ends the program: before the loop runs, by returning here; later, a running
  // instance that was handed the switch ends its loop.
  bool ended = false;
  tessaro::TDialogHooksOptions dialogOptions;
  dialogOptions.filtersPath = options.filtersPath;
  dialogOptions.version = QString::fromUtf8(kVersion);
  dialogOptions.endProgram = [&ended] {
    ended = true;
    QCoreApplication::exit(0);
  };
  auto dialogs = std::make_unique<tessaro::TDialogHooksImpl>(std::move(dialogOptions));
  tessaro::TDialogHooksImpl& dialogHooks = *dialogs;
  hooks.dialogs = std::move(dialogs);
  auto playlist = std::make_unique<tessaro::TPlaylistFrameHooks>(options.filtersPath);
  // The list skips a path that is not there; the terminal still hears of it.
  playlist->Missing = [](const std::string& path) {
    std::fprintf(stderr, "tessaro: cannot play %s: no such file or folder\n", path.c_str());
  };
  // The frame's dialog texts follow the language of the other windows (English where the table
  // has no entry).
  playlist->Text = [&dialogHooks](const QString& name) {
    const QString text = dialogHooks.Lang().Text(name);
    return text == name ? QString() : text;
  };
  hooks.playlist = std::move(playlist);
  hooks.preview = std::make_unique<tessaro::TPreviewFrameHooks>(options.filtersPath);
  tessaro::TfrmMain window(std::move(options), std::move(hooks));
  if (ended) return 0;
  if (window.Failed()) return app.exec();  // the error was shown; the loop ends at once
  QStringList arguments;
  for (size_t i = 1; i < args.size(); ++i) arguments << QString::fromStdString(args[i]);
  dialogHooks.CheckUpdatesAtStart(arguments);
  window.show();
  tessaro::TSecondScreen secondScreen(window);

  tessaro::KeepAwake keepAwake;
  tessaro::TMediaControl media(window,
                               [&keepAwake](bool playing) { keepAwake.SetPlaying(playing); });
  tessaro::MprisService mpris(media);
  // The keys are grabbed only where the desktop cannot route them to us over the bus.
  std::unique_ptr<tessaro::MediaKeyGrab> keys;
  if (!mpris.Registered()) keys = std::make_unique<tessaro::MediaKeyGrab>(media);

  std::unique_ptr<tessaro::HandOverReceiver> receiver;
  if (instance.OwnsMarker()) {
    receiver = std::make_unique<tessaro::HandOverReceiver>(instance);
    receiver->SetHandler([&window, &media](const tessaro::HandOver& handOver) {
      // The desktop lets the window come to the front with the later start's token.
      if (!handOver.activationToken.empty())
        qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(handOver.activationToken));
      window.ProcessCommandLine(handOver.args);
      media.Raise();
    });
  }
  // Once the loop runs (the GL driver and the toolkit's plugins are in), and once the filter
  // modules, which load in the background, are in as well.
  QTimer::singleShot(0, [] { MarkMainReturned::Watch(); });
  QTimer::singleShot(3000, [] { MarkMainReturned::Watch(); });
  return app.exec();
}

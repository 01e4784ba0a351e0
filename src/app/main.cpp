// Process entry: the switches that end the process before any window exists, then the UI.
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "system/associations.h"
#include "ui/main_window.h"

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

}  // namespace

int main(int argc, char** argv) {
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
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tessaro");
  QApplication::setApplicationVersion(kVersion);
  // The filter modules and the demo clip lie beside the program.
  const std::filesystem::path dir =
      std::filesystem::path(QCoreApplication::applicationFilePath().toStdString()).parent_path();
  tessaro::TfrmMain window((dir / "Filters").string() + "/");
  if (window.Failed()) return app.exec();  // the error was shown; the loop ends at once
  window.show();

  tessaro::ParsedCommandLine cmd = tessaro::ParseCommandLine(args);
  std::string file = !cmd.paths.empty() ? cmd.paths.front() : (dir / "demo.mkv").string();
  if (!window.OpenFile(file))
    std::fprintf(stderr, "tessaro: cannot play %s: %s\n", file.c_str(),
                 window.Player()->ErrorMessage.c_str());
  return app.exec();
}

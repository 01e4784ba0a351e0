// Stands in for the player in the single-instance tests: it claims the marker exactly as the
// entry point does and logs, one line each, what it became and every command line it handles.
//   TESSARO_PROBE_LOG         file the lines are appended to ("<pid> first", "<pid> line
//   program|a|b",
//                             "<pid> repair")
//   TESSARO_PROBE_STARTUP_MS  start-up time before the first command line is handled
//   TESSARO_PROBE_ACK_MS      how long a second start waits for the confirmation
// An argument "--slow=N" makes the handler take N ms; "--quit" ends the instance after it.
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "system/single_instance.h"

namespace {

void Log(const std::string& text) {
  const char* path = std::getenv("TESSARO_PROBE_LOG");
  if (!path) return;
  std::string line = std::to_string(::getpid()) + " " + text + "\n";
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

int EnvMs(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const tessaro::CommandLine args(argv, argv + argc);
  if (tessaro::IsRepairStart(args)) {
    Log("repair");
    return 0;
  }
  tessaro::SingleInstance instance;
  if (instance.IsSecondInstance(args,
                                std::chrono::milliseconds(EnvMs("TESSARO_PROBE_ACK_MS", 5000))))
    return 0;

  QCoreApplication app(argc, argv);
  tessaro::HandOverReceiver receiver(instance);
  Log(instance.OwnsMarker() ? "first" : "unmarked");

  auto handle = [&app](const tessaro::CommandLine& line) {
    std::string text = "line " + line.front();
    bool quit = false;
    for (size_t i = 1; i < line.size(); ++i) {
      if (line[i].rfind("--slow=", 0) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(line[i].c_str() + 7)));
      quit = quit || line[i] == "--quit";
      text += "|" + line[i];
    }
    Log(text);
    if (quit) app.quit();
  };
  QTimer::singleShot(EnvMs("TESSARO_PROBE_STARTUP_MS", 0), &app, [&] {
    handle(args);
    receiver.SetHandler([&](const tessaro::HandOver& h) { handle(h.args); });
  });
  return app.exec();
}

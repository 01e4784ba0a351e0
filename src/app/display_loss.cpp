/*
 * Installs an X I/O error handler that reports the lost display on stderr and ends the process
 * with _exit(1), skipping exit handlers.
 */
#include "app/display_loss.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>

namespace tessaro {
namespace {

int EndAtOnce(Display* display) {
  std::fprintf(stderr, "tessaro: the connection to the display %s was lost\n",
               display ? DisplayString(display) : "");
  std::fflush(stderr);
  ::_exit(1);
}

}  // namespace

void EndAtOnceWhenTheDisplayIsLost() {
  XSetIOErrorHandler(EndAtOnce);
}

}  // namespace tessaro

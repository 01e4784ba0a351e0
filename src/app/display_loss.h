// What the process does when its display goes away (the X server ends, the session is logged
// out) while it plays.
#pragma once

namespace tessaro {

// The X library's default answer to a lost connection is exit(1) from the thread that noticed,
// and with the render thread and the main thread's media-key connection both noticing, two exits
// ran the process's exit handlers at once and it died of a crash. After this call a lost
// connection ends the process at once with status 1, whichever thread sees it first. Settings
// lose nothing by it: every change is written to disk when it is made.
void EndAtOnceWhenTheDisplayIsLost();

}  // namespace tessaro

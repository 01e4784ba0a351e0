// The monitor watcher: tells its owner when monitors come and go or the desktop layout changes,
// counts the dark outputs (present but not part of the desktop) and attaches one for the TV mode
// and detaches it afterwards. Qt's screen signals drive the events; they run queued, after Qt
// has finished updating its list of screens, so the handlers read a current monitor list.
#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "system/display_layout.h"

class QScreen;

namespace tessaro {

class TComponentMonitors {
 public:
  explicit TComponentMonitors(std::unique_ptr<TDisplayLayout> layout);
  ~TComponentMonitors();
  TComponentMonitors(const TComponentMonitors&) = delete;
  TComponentMonitors& operator=(const TComponentMonitors&) = delete;

  // The desktop's monitors in Qt's order (the primary first). A screen the server reports with
  // an empty size or a negative position is not one.
  static std::vector<QScreen*> Monitors();

  int GetDarkMonitors();
  // The name of the output attached, or empty.
  std::string ExpandDesktop();
  // An empty name does nothing.
  void unExpandDesktop(const std::string& mon);

  // A monitor arrived or was removed: OnArrival or OnRemove, then OnDisplayChange, since the
  // desktop changed with it. A screen's geometry changed: OnDisplayChange only.
  std::function<void()> OnDisplayChange, OnArrival, OnRemove;

 private:
  void Watch(QScreen* s);
  void Post(const std::function<void()>* first);

  std::string fAddedMonitor;
  std::unique_ptr<TDisplayLayout> layout_;
  std::unique_ptr<QObject> context_;  // ends every connection and queued call with the watcher
};

// A monitor counts when its size is not empty and its position not negative.
bool IsUsableMonitor(const QRect& geometry);

// The monitor nearest to `p`: one that holds it, else the one at the least distance; the first
// of equals. -1 when there is none.
int NearestMonitor(const std::vector<QRect>& monitors, QPoint p);

// The screen the picture goes to in TV mode, for a window whose top-left corner is `windowTopLeft`:
// monitor 1 when the window is nearest to monitor 0, otherwise monitor 0. Needs two monitors.
int SecondScreenTarget(const std::vector<QRect>& monitors, QPoint windowTopLeft);

}  // namespace tessaro

/*
 * Turns Qt's screen signals into the owner's callbacks and passes the dark-output work to a
 * TDisplayLayout. Every screen, present at construction or added later, gets a geometryChanged
 * connection; arrival, removal and geometry changes all go through Post. Every connection and
 * queued call uses context_ as its context object, so none outlives the watcher.
 */
#include "system/monitor_watcher.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>
#include <algorithm>
#include <limits>

namespace tessaro {

bool IsUsableMonitor(const QRect& geometry) {
  return geometry.width() > 0 && geometry.height() > 0 && geometry.x() >= 0 && geometry.y() >= 0;
}

int NearestMonitor(const std::vector<QRect>& monitors, QPoint p) {
  int best = -1;
  int64_t bestDistance = std::numeric_limits<int64_t>::max();
  for (size_t i = 0; i < monitors.size(); ++i) {
    const QRect& r = monitors[i];
    // The distance from the point to the rectangle's edge, zero inside it; squared in int64_t so
    // it cannot overflow. Example: rect 0,0 100×100 (right() 99) and point 150,50 give dx 51, dy
    // 0, d 2601.
    const int64_t dx = p.x() < r.left()    ? r.left() - p.x()
                       : p.x() > r.right() ? p.x() - r.right()
                                           : 0;
    const int64_t dy = p.y() < r.top()      ? r.top() - p.y()
                       : p.y() > r.bottom() ? p.y() - r.bottom()
                                            : 0;
    const int64_t d = dx * dx + dy * dy;
    // Strict "<" keeps the first of equally near monitors.
    if (d < bestDistance) {
      bestDistance = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}

int SecondScreenTarget(const std::vector<QRect>& monitors, QPoint windowTopLeft) {
  // Any result other than 0, including -1 for an empty list, gives 0.
  return NearestMonitor(monitors, windowTopLeft) == 0 ? 1 : 0;
}

TComponentMonitors::TComponentMonitors(std::unique_ptr<TDisplayLayout> layout)
    : layout_(layout ? std::move(layout) : MakeNullDisplayLayout()),
      context_(std::make_unique<QObject>()) {
  QObject::connect(qGuiApp, &QGuiApplication::screenAdded, context_.get(), [this](QScreen* s) {
    Watch(s);
    // A pointer to the member is posted, so the handler in place when the queued call runs is the
    // one called.
    Post(&OnArrival);
  });
  QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, context_.get(),
                   [this](QScreen*) { Post(&OnRemove); });
  for (QScreen* s : QGuiApplication::screens()) Watch(s);
}

TComponentMonitors::~TComponentMonitors() = default;

void TComponentMonitors::Watch(QScreen* s) {
  // nullptr: a geometry change runs OnDisplayChange alone.
  QObject::connect(s, &QScreen::geometryChanged, context_.get(), [this] { Post(nullptr); });
}

// Queued: Qt emits these while it is still updating its screens (a removed screen's windows are
// moved afterwards), and a handler may process events or change the layout itself.
void TComponentMonitors::Post(const std::function<void()>* first) {
  QMetaObject::invokeMethod(
      context_.get(),
      [this, first] {
        // Either callback may be unset; an empty one is skipped.
        if (first && *first) (*first)();
        if (OnDisplayChange) OnDisplayChange();
      },
      Qt::QueuedConnection);
}

std::vector<QScreen*> TComponentMonitors::Monitors() {
  std::vector<QScreen*> out;
  for (QScreen* s : QGuiApplication::screens())
    if (IsUsableMonitor(s->geometry())) out.push_back(s);
  return out;
}

int TComponentMonitors::GetDarkMonitors() {
  return layout_->DarkOutputs();
}

std::string TComponentMonitors::ExpandDesktop() {
  fAddedMonitor = layout_->AttachDarkOutput();
  return fAddedMonitor;
}

void TComponentMonitors::unExpandDesktop(const std::string& mon) {
  if (!mon.empty()) layout_->DetachOutput(mon);
}

}  // namespace tessaro

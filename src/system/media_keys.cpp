#include "system/media_keys.h"

#include <QSocketNotifier>
#include <array>
#include <vector>

// Xlib last: it defines macros (Status, Bool, None) that clash with names in other headers.
#include <X11/XF86keysym.h>
#include <X11/Xlib.h>

namespace tessaro {

namespace {

enum class Key { Mute, VolumeUp, VolumeDown, Next, Previous, PlayPause };

constexpr std::array<std::pair<KeySym, Key>, 6> kKeys{{
    {XF86XK_AudioMute, Key::Mute},
    {XF86XK_AudioRaiseVolume, Key::VolumeUp},
    {XF86XK_AudioLowerVolume, Key::VolumeDown},
    {XF86XK_AudioNext, Key::Next},
    {XF86XK_AudioPrev, Key::Previous},
    {XF86XK_AudioPlay, Key::PlayPause},
}};

// The lock keys are modifiers to X; a grab without them would miss every press while Num Lock
// is on.
constexpr std::array<unsigned, 4> kLockCombinations{0, LockMask, Mod2Mask, LockMask | Mod2Mask};

bool grabFailed = false;  // set by the error handler during a grab (UI thread only)

int RecordError(Display*, XErrorEvent*) {
  grabFailed = true;
  return 0;
}

}  // namespace

struct MediaKeyGrab::X {
  Display* display = nullptr;
  std::vector<std::pair<unsigned, Key>> grabbed;  // key code, key
  QSocketNotifier* notifier = nullptr;            // child of the grab
  ~X() {
    if (display) XCloseDisplay(display);  // releases the grabs
  }
};

MediaKeyGrab::MediaKeyGrab(MediaControlTarget& target, const char* display, QObject* parent)
    : QObject(parent), target_(target), x_(std::make_unique<X>()) {
  x_->display = XOpenDisplay(display);
  Display* d = x_->display;
  if (!d) return;
  const Window root = DefaultRootWindow(d);
  // Errors of our own connection only; the handler is process-wide, so it is put back at once.
  XSync(d, False);
  auto* previous = XSetErrorHandler(RecordError);
  for (const auto& [sym, key] : kKeys) {
    const KeyCode code = XKeysymToKeycode(d, sym);
    if (code == 0) continue;
    grabFailed = false;
    for (unsigned mods : kLockCombinations)
      XGrabKey(d, code, mods, root, False, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    if (grabFailed) {
      for (unsigned mods : kLockCombinations) XUngrabKey(d, code, mods, root);
      continue;
    }
    x_->grabbed.emplace_back(code, key);
  }
  XSync(d, False);
  XSetErrorHandler(previous);
  x_->notifier = new QSocketNotifier(ConnectionNumber(d), QSocketNotifier::Read, this);
  connect(x_->notifier, &QSocketNotifier::activated, this, [this] { HandleEvents(); });
}

MediaKeyGrab::~MediaKeyGrab() = default;

int MediaKeyGrab::GrabbedKeys() const {
  return static_cast<int>(x_->grabbed.size());
}

void MediaKeyGrab::HandleEvents() {
  Display* d = x_->display;
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type != KeyPress) continue;
    for (const auto& [code, key] : x_->grabbed) {
      if (code != event.xkey.keycode) continue;
      switch (key) {
        case Key::Mute:
          target_.ToggleMute();
          break;
        case Key::VolumeUp:
          target_.SetVolume(target_.Volume() + 5);
          break;
        case Key::VolumeDown:
          target_.SetVolume(target_.Volume() - 5);
          break;
        case Key::Next:
          target_.Next();
          break;
        case Key::Previous:
          target_.Previous();
          break;
        case Key::PlayPause:
          target_.PlayPause();
          break;
      }
    }
  }
}

}  // namespace tessaro

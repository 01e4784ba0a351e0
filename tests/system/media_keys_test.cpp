// The media keys grabbed on the test's X display, pressed through the XTEST extension as a
// keyboard would press them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "system/event_loop.h"
#include "system/fake_player.h"
#include "system/media_keys.h"

// Xlib last: its macros clash with names in the headers above.
#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tessaro {
namespace {

using std::chrono::milliseconds;

// Opens its own connection to the display named by DISPLAY, apart from the grab under test, and
// sends key events through XTEST so they arrive as hardware presses would.
class Keyboard {
 public:
  Keyboard() : display_(XOpenDisplay(nullptr)) {}
  ~Keyboard() {
    if (display_) XCloseDisplay(display_);
  }
  bool Ready() const {
    int event = 0, error = 0, major = 0, minor = 0;
    // Both a connection and the XTEST extension are needed. A failed XOpenDisplay leaves display_
    // null, so this returns false and SetUp skips the test.
    return display_ && XTestQueryExtension(display_, &event, &error, &major, &minor);
  }
  // SetUp checks this for every media key, so that Press never sends keycode 0 for a keysym the
  // keymap lacks.
  bool Mapped(KeySym sym) const { return XKeysymToKeycode(display_, sym) != 0; }
  // The modifier, if given, is held down around the press and release of the key, so the server
  // sees the key with that modifier set. XSync flushes all four events and waits for the server
  // before the caller starts spinning.
  void Press(KeySym sym, KeySym modifier = 0) {
    const KeyCode mod = modifier ? XKeysymToKeycode(display_, modifier) : 0;
    const KeyCode code = XKeysymToKeycode(display_, sym);
    if (mod) XTestFakeKeyEvent(display_, mod, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    if (mod) XTestFakeKeyEvent(display_, mod, False, CurrentTime);
    XSync(display_, False);
  }

 private:
  Display* display_;
};

class MediaKeysTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!keyboard_.Ready()) GTEST_SKIP() << "needs an X display with the XTEST extension";
    for (KeySym sym : {XF86XK_AudioMute, XF86XK_AudioRaiseVolume, XF86XK_AudioLowerVolume,
                       XF86XK_AudioNext, XF86XK_AudioPrev, XF86XK_AudioPlay})
      ASSERT_TRUE(keyboard_.Mapped(sym)) << "the display's keymap lacks a media key";
  }
  // Presses `sym` and waits until the player got one more call.
  std::string PressAndWait(test::FakePlayer& player, KeySym sym, KeySym modifier = 0) {
    // The test counts calls rather than comparing the last one, so two presses of the same key in
    // a row are each seen.
    const size_t before = player.calls.size();
    keyboard_.Press(sym, modifier);
    // On timeout the placeholder string is returned, so the expectation fails with a readable
    // value instead of matching a call left over from before.
    if (!test::Spin([&] { return player.calls.size() > before; },
                    test::WallClockLimit(milliseconds(2000))))
      return "(nothing)";
    return player.calls.back();
  }
  Keyboard keyboard_;
};

TEST_F(MediaKeysTest, EachKeyTriggersItsAction) {
  test::FakePlayer player;
  MediaKeyGrab grab(player);
  // Six keys: mute, raise, lower, next, previous and play, the same set that SetUp checks.
  ASSERT_EQ(grab.GrabbedKeys(), 6);
  // Volume moves in steps of 5 from the fake's starting 50: up to 55, up to 60, then down to 55.
  // The play key maps to PlayPause.
  const struct {
    KeySym key;
    std::string call;
  } cases[] = {
      {XF86XK_AudioPlay, "PlayPause"},
      {XF86XK_AudioNext, "Next"},
      {XF86XK_AudioPrev, "Previous"},
      {XF86XK_AudioRaiseVolume, "SetVolume 55"},
      {XF86XK_AudioRaiseVolume, "SetVolume 60"},
      {XF86XK_AudioLowerVolume, "SetVolume 55"},
      {XF86XK_AudioMute, "ToggleMute"},
  };
  for (const auto& c : cases) EXPECT_EQ(PressAndWait(player, c.key), c.call) << c.call;
  // Num Lock on still counts as no modifier.
  EXPECT_EQ(PressAndWait(player, XF86XK_AudioPlay, XK_Num_Lock), "PlayPause");
  // Num Lock is a lock key, so each press toggles it. Pressing it twice leaves the display's lock
  // state as it was before the test.
  EXPECT_EQ(PressAndWait(player, XF86XK_AudioPlay, XK_Num_Lock), "PlayPause");
  // The fake sets offThread when any call runs on a thread other than the application's main
  // thread.
  EXPECT_FALSE(player.offThread);
}

TEST_F(MediaKeysTest, KeysHeldByAnotherProgramAreLeftToItSilently) {
  test::FakePlayer owner, late;
  MediaKeyGrab first(owner);
  ASSERT_EQ(first.GrabbedKeys(), 6);
  MediaKeyGrab second(late);
  // The first grab already holds all six keys, so the second takes none and still constructs
  // without failing. Presses then reach only the owner.
  EXPECT_EQ(second.GrabbedKeys(), 0);
  EXPECT_EQ(PressAndWait(owner, XF86XK_AudioNext), "Next");
  EXPECT_TRUE(late.calls.empty());
}

TEST(MediaKeys, NoDisplayMeansNothing) {
  test::FakePlayer player;
  // A display name that cannot be opened leaves nothing grabbed, and construction still succeeds.
  MediaKeyGrab grab(player, ":nonexistent");
  EXPECT_EQ(grab.GrabbedKeys(), 0);
}

}  // namespace
}  // namespace tessaro

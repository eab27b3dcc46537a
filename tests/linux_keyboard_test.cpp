// The hotkey listener over the real X keyboard tap, with keys pressed through
// XTest on the test display.
#include <gtest/gtest.h>

#include <thread>

#include "hotkey.h"
#include "platform/key_synth.h"
#include "platform/linux/x11.h"
#include "platform/linux/backends.h"
#include "support/desktop.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using hotkey::HotkeyEvent;

struct XListener : ::testing::Test {
  std::unique_ptr<platform::Keyboard> keyboard = platform::linux_backend::make_x_keyboard();
  std::optional<hotkey::Listener> listener;
  testing_support::XKeys keys;

  void listen(uint16_t keycode) {
    auto started = hotkey::spawn_listener(*keyboard, keycode);
    ASSERT_TRUE(started) << started.error();
    listener.emplace(std::move(*started));
  }
  // The listener's thread closes the channel as it ends, after letting go of
  // its X connection: waited for, so that no thread of one test outlives it
  // (the last one would otherwise still be closing its connection as the
  // process exits).
  ~XListener() override {
    if (!listener) return;
    listener->handle.run_loop->stop();
    while (listener->events.recv()) {
    }
  }
  // The next event; `next` passes over the notices of a changed layout (xmodmap, setxkbmap).
  std::optional<HotkeyEvent> next_any(std::chrono::milliseconds limit = 2s) { return listener->events.recv_for(limit); }
  std::optional<HotkeyEvent> next(std::chrono::milliseconds limit = 2s) {
    auto event = next_any(limit);
    while (event && event->is<HotkeyEvent::LayoutChanged>()) event = next_any(limit);
    return event;
  }
  // Whatever arrives within `quiet`, as the test expects nothing.
  bool silent(std::chrono::milliseconds quiet = 300ms) { return !listener->events.recv_for(quiet).has_value(); }
};

TEST_F(XListener, RightAltPressesAndReleasesWithRisingTimeStamps) {
  REQUIRE_DESKTOP();
  listen(61);
  std::vector<uint64_t> stamps;
  for (int i = 0; i < 2; ++i) {
    keys.down("Alt_R");
    auto pressed = next();
    ASSERT_TRUE(pressed && pressed->is<HotkeyEvent::Pressed>());
    stamps.push_back(pressed->get_if<HotkeyEvent::Pressed>()->at_ms);
    std::this_thread::sleep_for(20ms);
    keys.up("Alt_R");
    auto released = next();
    ASSERT_TRUE(released && released->is<HotkeyEvent::Released>());
    stamps.push_back(released->get_if<HotkeyEvent::Released>()->at_ms);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end()) && stamps.front() < stamps.back());
  // The left Alt key is another key.
  keys.tap("Alt_L");
  EXPECT_TRUE(silent());

  listener->handle.run_loop->stop();
  EXPECT_EQ(listener->events.recv_for(2s), std::nullopt) << "stopping ends the thread and closes the channel";
  listener.reset();
}

TEST_F(XListener, AHeldFunctionKeyPressesOnce) {
  REQUIRE_DESKTOP();
  listen(105);  // F13: XF86Tools in the usual keyboard map
  keys.down("XF86Tools");
  std::this_thread::sleep_for(800ms);  // longer than the server's repeat delay
  keys.up("XF86Tools");
  auto pressed = next();
  auto released = next();
  ASSERT_TRUE(pressed && released);
  EXPECT_TRUE(pressed->is<HotkeyEvent::Pressed>());
  EXPECT_TRUE(released->is<HotkeyEvent::Released>());
  EXPECT_TRUE(silent());
}

TEST_F(XListener, EscapeOnlyWhileCancellable) {
  REQUIRE_DESKTOP();
  listen(61);
  keys.tap("Escape");
  EXPECT_TRUE(silent());
  listener->handle.cancellable->store(true);
  keys.tap("Escape");
  auto escape = next();
  ASSERT_TRUE(escape);
  EXPECT_TRUE(escape->is<HotkeyEvent::Escape>());
}

TEST_F(XListener, CaptureTakesTheNextKeyButNotCapsLockOrAReleasedModifier) {
  REQUIRE_DESKTOP();
  listen(61);
  keys.down("Shift_L");
  // The listener takes events in order: once the dictation key's tap after it
  // has come through, it has seen the Shift go down.
  keys.down("Alt_R");
  auto marker_down = next();
  auto shortcut = next();  // with Shift held, a shortcut
  keys.up("Alt_R");
  auto marker_up = next();
  ASSERT_TRUE(marker_down && marker_down->is<HotkeyEvent::Pressed>());
  ASSERT_TRUE(shortcut && shortcut->is<HotkeyEvent::Joined>());
  ASSERT_TRUE(marker_up && marker_up->is<HotkeyEvent::Released>());
  listener->handle.capturing->store(true);
  keys.up("Shift_L");   // a modifier going up
  keys.tap("Caps_Lock");
  keys.tap("Caps_Lock");  // back off
  EXPECT_TRUE(silent());
  keys.down("Shift_L");
  auto shift = next();
  keys.up("Shift_L");
  ASSERT_TRUE(shift && shift->is<HotkeyEvent::Captured>());
  EXPECT_EQ(shift->get_if<HotkeyEvent::Captured>()->keycode, 56);
  EXPECT_FALSE(listener->handle.capturing->load());

  listener->handle.capturing->store(true);
  keys.tap("q");
  auto letter = next();
  ASSERT_TRUE(letter && letter->is<HotkeyEvent::Captured>());
  EXPECT_EQ(letter->get_if<HotkeyEvent::Captured>()->keycode, 12);

  listener->handle.capturing->store(true);
  keys.tap("Escape");
  auto cancelled = next();
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->is<HotkeyEvent::CaptureCancelled>());
  EXPECT_EQ(listener->handle.keycode->load(), 61);
}

// The keys of a PC keyboard beyond the ANSI block, each as the key in its
// place on a Mac keyboard; a key with no such key ends the capture.
TEST_F(XListener, CaptureGivesPcKeysTheirMacCodesAndRefusesKeysWithoutOne) {
  REQUIRE_DESKTOP();
  listen(61);
  const std::pair<const char*, uint16_t> coded[] = {
      {"KP_Enter", 76}, {"KP_Home", 89}, {"KP_Insert", 82}, {"KP_Add", 69}, {"KP_Divide", 75}, {"Num_Lock", 71},
      {"Insert", 114}, {"Print", 105},    {"Scroll_Lock", 107}, {"Pause", 113},
  };
  for (const auto& [keysym, code] : coded) {
    listener->handle.capturing->store(true);
    keys.tap(keysym);
    auto captured = next();
    ASSERT_TRUE(captured && captured->is<HotkeyEvent::Captured>()) << keysym;
    EXPECT_EQ(captured->get_if<HotkeyEvent::Captured>()->keycode, code) << keysym;
  }
  keys.tap("Num_Lock");  // back off
  // The ISO key by its place (X key code 94 in the usual keyboard map), for
  // a layout that gives it the symbol of another listed key.
  ASSERT_TRUE(testing_support::run({"xmodmap", "-e", "keycode 94 = backslash bar"}));
  listener->handle.capturing->store(true);
  keys.tap_code(94);
  auto iso = next();
  ASSERT_TRUE(testing_support::run({"xmodmap", "-e", "keycode 94 = less greater"}));
  ASSERT_TRUE(iso && iso->is<HotkeyEvent::Captured>());
  EXPECT_EQ(iso->get_if<HotkeyEvent::Captured>()->keycode, 10);

  listener->handle.capturing->store(true);
  keys.tap("Menu");
  auto refused = next();
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->is<HotkeyEvent::CaptureCancelled>());
  EXPECT_FALSE(listener->handle.capturing->load());
  keys.tap("q");
  EXPECT_TRUE(silent()) << "the capture ended with the key that had no code";
}

TEST_F(XListener, FollowsAChangedKeyboardMap) {
  REQUIRE_DESKTOP();
  listen(12);  // Q
  ASSERT_TRUE(testing_support::run({"xmodmap", "-e", "keycode 191 = q"}));
  // XF86Tools before, q now: taps until the listener has taken in the new map.
  std::optional<HotkeyEvent> pressed;
  for (auto deadline = std::chrono::steady_clock::now() + 10s; !pressed && std::chrono::steady_clock::now() < deadline;) {
    keys.tap_code(191);
    pressed = next(500ms);
  }
  ASSERT_TRUE(testing_support::run({"xmodmap", "-e", "keycode 191 = XF86Tools"}));
  ASSERT_TRUE(pressed);
  EXPECT_TRUE(pressed->is<HotkeyEvent::Pressed>());
}

// The keyboard layout for one test, and back to the test desktop's after it.
struct Layout {
  explicit Layout(const std::string& name) { EXPECT_TRUE(testing_support::run({"setxkbmap", "-layout", name})); }
  ~Layout() { EXPECT_TRUE(testing_support::run({"setxkbmap", "-layout", "us"})); }
};

constexpr unsigned RIGHT_ALT = 108, KEY_Q = 24;

// On a German keyboard Right Alt is AltGr: "@" is AltGr+Q. The listener tells
// the chord; the program's own mask key, pressed while the key is held, is
// no chord, and the layout's facts say the key is AltGr.
TEST_F(XListener, AltGrChordsAreToldAndTheMaskKeyIsNot) {
  REQUIRE_DESKTOP();
  Layout german("de");
  listen(61);
  keys.down_code(RIGHT_ALT);
  auto pressed = next();
  keys.tap_code(KEY_Q);
  auto joined = next();
  keys.up_code(RIGHT_ALT);
  auto released = next();
  ASSERT_TRUE(pressed && joined && released);
  EXPECT_TRUE(pressed->is<HotkeyEvent::Pressed>());
  EXPECT_TRUE(joined->is<HotkeyEvent::Joined>());
  EXPECT_TRUE(released->is<HotkeyEvent::Released>());

  auto synth = platform::linux_backend::make_xtest_key_synth();
  keys.down_code(RIGHT_ALT);
  pressed = next();
  synth->post_mask_key();
  keys.up_code(RIGHT_ALT);
  released = next();
  ASSERT_TRUE(pressed && released);
  EXPECT_TRUE(pressed->is<HotkeyEvent::Pressed>());
  EXPECT_TRUE(released->is<HotkeyEvent::Released>()) << "the mask key is no key the user pressed";

  EXPECT_TRUE(keyboard->key_facts(61).level3_shift);
  EXPECT_EQ(keyboard->key_facts(10).symbol, "<");
  EXPECT_EQ(keyboard->key_facts(12).symbol, "q");
}

// A new layout, and a switch to another group of one, are told before any key
// pressed with them, and the key's facts follow them from then on.
TEST_F(XListener, ALayoutAndAGroupChangeAreToldBeforeTheKeysThatFollow) {
  REQUIRE_DESKTOP();
  struct Restore {
    ~Restore() { EXPECT_TRUE(testing_support::run({"setxkbmap", "-layout", "us", "-option", ""})); }
  } restore;
  listen(61);
  // Every event up to the press of the dictation key, which must come: whether a notice came first.
  auto told_before_the_press = [&] {
    bool told = false;
    for (auto event = next_any(); event; event = next_any()) {
      if (event->is<HotkeyEvent::Pressed>()) return told;
      told = told || event->is<HotkeyEvent::LayoutChanged>();
    }
    ADD_FAILURE() << "no press";
    return false;
  };
  auto tap_the_key = [&] {
    keys.down_code(RIGHT_ALT);
    const bool told = told_before_the_press();
    keys.up_code(RIGHT_ALT);
    auto released = next_any();
    EXPECT_TRUE(released && released->is<HotkeyEvent::Released>());
    EXPECT_TRUE(silent()) << "a change is told once";
    return told;
  };
  ASSERT_FALSE(keyboard->key_facts(61).level3_shift);

  ASSERT_TRUE(testing_support::run({"setxkbmap", "-layout", "de"}));
  EXPECT_TRUE(tap_the_key()) << "setxkbmap de";
  EXPECT_TRUE(keyboard->key_facts(61).level3_shift);

  ASSERT_TRUE(testing_support::run({"setxkbmap", "-layout", "us,de", "-option", "", "-option", "grp:alt_shift_toggle"}));
  EXPECT_TRUE(tap_the_key()) << "setxkbmap us,de";
  EXPECT_FALSE(keyboard->key_facts(61).level3_shift) << "the first group is the US one";
  constexpr unsigned LEFT_ALT = 64, LEFT_SHIFT = 50;
  keys.down_code(LEFT_ALT);
  keys.tap_code(LEFT_SHIFT);
  keys.up_code(LEFT_ALT);
  EXPECT_TRUE(tap_the_key()) << "the switch to the German group";
  EXPECT_TRUE(keyboard->key_facts(61).level3_shift);
  EXPECT_EQ(keyboard->key_facts(12).symbol, "q");
}

TEST(XKeyboard, FactsTellAltGrByTheLayoutAndAKeyTheDesktopHolds) {
  REQUIRE_DESKTOP();
  auto keyboard = platform::linux_backend::make_x_keyboard();
  EXPECT_FALSE(keyboard->key_facts(61).level3_shift) << "Right Alt is Alt on a US layout";
  // The test desktop's openbox binds Print Screen to a screenshot tool (and
  // grabs its keys again a moment after a layout changes).
  EXPECT_TRUE(testing_support::eventually([&] { return keyboard->key_facts(105).taken; }, 10s));
  EXPECT_FALSE(keyboard->key_facts(114).taken);
  // Another client's grab of Insert alone.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const unsigned insert = XKeysymToKeycode(other, XK_Insert);
  XGrabKey(other, static_cast<int>(insert), 0, DefaultRootWindow(other), True, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  EXPECT_TRUE(keyboard->key_facts(114).taken);
  XCloseDisplay(other);
  EXPECT_FALSE(keyboard->key_facts(114).taken) << "the grab went with its client";
}

TEST(XKeyboard, WithoutADisplayTheListenerAsksForInputMonitoring) {
  testing_support::ScopedEnv no_display("DISPLAY", std::nullopt);
  auto keyboard = platform::linux_backend::make_x_keyboard();
  auto listener = hotkey::spawn_listener(*keyboard, 61);
  ASSERT_FALSE(listener);
  EXPECT_EQ(listener.error(), "failed to create CGEventTap, grant Input Monitoring permission");
}

}  // namespace

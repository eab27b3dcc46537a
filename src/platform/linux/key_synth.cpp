// Synthetic key strokes through XTest. The paste chord is sent as Control+V:
// Control is what X applications take for the Command flag there. A modifier
// the user still holds (the Alt of the hotkey) would turn the chord into
// another shortcut, so every held modifier that the event's flags do not ask
// for is released first: that is how the event carries its own flags alone.

#include <mutex>
#include <vector>

#include "platform/linux/backends.h"
#include "platform/linux/x11.h"

namespace platform::linux_backend {
namespace {

// The key pressed for each flag an event asks for, and the flag it counts as
// on X (Command is taken by Control).
struct StandIn {
  uint64_t flag;
  uint64_t x_flag;
  KeySym key;
};
constexpr StandIn STAND_INS[] = {
    {EVENT_FLAG_MASK_COMMAND, EVENT_FLAG_MASK_CONTROL, XK_Control_L},
    {EVENT_FLAG_MASK_CONTROL, EVENT_FLAG_MASK_CONTROL, XK_Control_L},
    {EVENT_FLAG_MASK_SHIFT, EVENT_FLAG_MASK_SHIFT, XK_Shift_L},
    {EVENT_FLAG_MASK_ALTERNATE, EVENT_FLAG_MASK_ALTERNATE, XK_Alt_L},
};

// The modifier keys held now, each with the flag it sets.
std::vector<std::pair<unsigned, uint64_t>> held_modifiers(Display* dpy) {
  const x11::Modifiers modifiers(dpy);
  char keys[32];
  XQueryKeymap(dpy, keys);
  std::vector<std::pair<unsigned, uint64_t>> held;
  for (unsigned code = 8; code < 256; ++code) {
    if ((keys[code / 8] & (1 << (code % 8))) == 0) continue;
    if (const uint64_t flag = modifiers.flag_of_key(code); flag != 0) held.emplace_back(code, flag);
  }
  return held;
}

class XTestKeySynth;

class XTestSource final : public KeyEventSource {
 public:
  explicit XTestSource(XTestKeySynth& synth) : synth_(synth) {}
  std::optional<KeyEvent> keyboard_event(uint16_t keycode, bool key_down) override;

 private:
  XTestKeySynth& synth_;
};

class XTestKeySynth final : public KeySynth {
 public:
  std::unique_ptr<KeyEventSource> create_source() override {
    std::lock_guard lock(mutex_);
    if (!connect()) return nullptr;
    return std::make_unique<XTestSource>(*this);
  }

  void post(const KeyEvent& event) override {
    std::lock_guard lock(mutex_);
    if (!connect()) return;
    Display* dpy = display_.get();
    const auto keycode = x11::keycode_of(dpy, event.keycode);
    if (!keycode) return;
    if (event.key_down) {
      press_chord(event.flags);
      XTestFakeKeyEvent(dpy, *keycode, True, CurrentTime);
    } else {
      XTestFakeKeyEvent(dpy, *keycode, False, CurrentTime);
      for (const unsigned pressed : chord_) XTestFakeKeyEvent(dpy, pressed, False, CurrentTime);
      chord_.clear();
    }
    XSync(dpy, False);
  }

  void post_mask_key() override {
    std::lock_guard lock(mutex_);
    if (!connect()) return;
    Display* dpy = display_.get();
    const auto mask = x11::mask_keycode(dpy);
    if (!mask) return;
    XTestFakeKeyEvent(dpy, *mask, True, CurrentTime);
    XTestFakeKeyEvent(dpy, *mask, False, CurrentTime);
    XSync(dpy, False);
  }

  // No X counterpart: a password field does not keep other clients' synthetic
  // keys out, so secure input is never on.
  bool secure_input_enabled() override { return false; }

  // Whether a key event for `keycode` can be made; with the flags held now.
  std::optional<KeyEvent> make_event(uint16_t keycode, bool key_down) {
    std::lock_guard lock(mutex_);
    if (!connect() || !x11::keycode_of(display_.get(), keycode)) return std::nullopt;
    return KeyEvent{keycode, key_down, held_flags()};
  }

 private:
  bool connect() {
    if (display_) return true;
    display_ = x11::open_display();
    if (!display_) return false;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_.get(), &event, &error, &major, &minor)) {
      display_.reset();
      return false;
    }
    return true;
  }

  uint64_t held_flags() {
    uint64_t flags = 0;
    for (const auto& [code, flag] : held_modifiers(display_.get())) flags |= flag;
    return flags;
  }

  void press_chord(uint64_t flags) {
    Display* dpy = display_.get();
    uint64_t wanted = 0;
    for (const auto& s : STAND_INS) {
      if ((flags & s.flag) != 0) wanted |= s.x_flag;
    }
    uint64_t held = 0;
    for (const auto& [code, flag] : held_modifiers(dpy)) {
      if ((wanted & flag) == 0) {
        XTestFakeKeyEvent(dpy, code, False, CurrentTime);
      } else {
        held |= flag;
      }
    }
    for (const auto& s : STAND_INS) {
      if ((wanted & s.x_flag) == 0 || (held & s.x_flag) != 0) continue;
      const ::KeyCode code = XKeysymToKeycode(dpy, s.key);
      if (code == 0) continue;
      XTestFakeKeyEvent(dpy, code, True, CurrentTime);
      chord_.push_back(code);
      held |= s.x_flag;
    }
  }

  std::mutex mutex_;
  x11::DisplayPtr display_;
  std::vector<unsigned> chord_;  // modifiers pressed for the key now down
};

std::optional<KeyEvent> XTestSource::keyboard_event(uint16_t keycode, bool key_down) {
  return synth_.make_event(keycode, key_down);
}

}  // namespace

std::unique_ptr<KeySynth> make_xtest_key_synth() { return std::make_unique<XTestKeySynth>(); }

}  // namespace platform::linux_backend

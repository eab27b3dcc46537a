#pragma once
// Synthetic keyboard events, as Quartz Event Services makes them: a source
// for the hardware (HID) state, keyboard events with a virtual key code and
// event flags, posted at the HID level; and whether secure event input is on.

#include <cstdint>
#include <memory>
#include <optional>

namespace platform {

// Virtual key codes (the physical keys of an ANSI layout).
inline constexpr uint16_t VK_ANSI_V = 9;
inline constexpr uint16_t VK_ESCAPE = 53;
inline constexpr uint16_t VK_RIGHT_OPTION = 61;
inline constexpr uint16_t VK_HELP = 114;  // Insert on a PC keyboard

// Event flag masks.
inline constexpr uint64_t EVENT_FLAG_MASK_SHIFT = 0x20000;
inline constexpr uint64_t EVENT_FLAG_MASK_CONTROL = 0x40000;
inline constexpr uint64_t EVENT_FLAG_MASK_ALTERNATE = 0x80000;
inline constexpr uint64_t EVENT_FLAG_MASK_COMMAND = 0x100000;

struct KeyEvent {
  uint16_t keycode = 0;
  bool key_down = true;
  uint64_t flags = 0;  // as the source made it: the modifiers held at the time
};

class KeyEventSource {
 public:
  KeyEventSource() = default;
  KeyEventSource(const KeyEventSource&) = delete;
  KeyEventSource& operator=(const KeyEventSource&) = delete;
  virtual ~KeyEventSource() = default;

  // A key-down or key-up event for `keycode`; none when it cannot be made.
  virtual std::optional<KeyEvent> keyboard_event(uint16_t keycode, bool key_down) = 0;
};

// Safe from any thread.
class KeySynth {
 public:
  KeySynth() = default;
  KeySynth(const KeySynth&) = delete;
  KeySynth& operator=(const KeySynth&) = delete;
  virtual ~KeySynth() = default;

  // A source for the HID system state; null when it cannot be made.
  virtual std::unique_ptr<KeyEventSource> create_source() = 0;
  // Posts `event` at the HID event tap, exactly with its flags.
  virtual void post(const KeyEvent& event) = 0;
  // True while some application has secure event input on (a password field).
  virtual bool secure_input_enabled() = 0;
  // Presses and releases a key that means nothing to any application, so
  // that a modifier held now is not seen going up alone: a lone Alt opens a
  // window's menu bar (Firefox, Qt), a lone Super the desktop's launcher.
  // Does nothing where the keyboard has no such key.
  virtual void post_mask_key() = 0;
};

}  // namespace platform

#pragma once
// A listen-only tap over the whole keyboard: key-down, key-up and
// flags-changed events in virtual key codes and event flag masks, delivered
// on the thread that runs the tap's loop. It never consumes or changes an
// event; every key still reaches the front application.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "result.h"

namespace platform {

enum class TapEventType {
  KeyDown,
  KeyUp,
  // A modifier key went down or up; `flags` holds the modifiers held now.
  FlagsChanged,
  // The keyboard's layout, or the group of it in use, changed: what a key types, and whether a
  // key is AltGr, may differ from the next key on. `keycode` and `flags` are 0.
  LayoutChanged,
  // The system switched the tap off; the callback may switch it on again.
  TapDisabledByTimeout,
  TapDisabledByUserInput,
};

// The key code of a key-down or key-up of a key that has no virtual key
// code on this keyboard (a media key, Menu): never a dictation key.
inline constexpr uint16_t NO_VIRTUAL_KEY = 0xFFFF;

struct TapEvent {
  TapEventType type = TapEventType::KeyDown;
  uint16_t keycode = 0;  // virtual key code, or NO_VIRTUAL_KEY; 0 for the disabled notices
  uint64_t flags = 0;    // EVENT_FLAG_MASK_* of platform/key_synth.h
  bool operator==(const TapEvent&) const = default;
};

// Runs on the tap's own thread and must not block.
using TapCallback = std::function<void(const TapEvent&)>;

// Ends a tap's loop. Safe from any thread, any number of times, also after
// the loop has ended or the tap is gone.
class TapStopper {
 public:
  TapStopper() = default;
  TapStopper(const TapStopper&) = delete;
  TapStopper& operator=(const TapStopper&) = delete;
  virtual ~TapStopper() = default;

  virtual void stop() = 0;
};

// One tap, owned by the thread that created it; every call but stopper()
// comes from that thread.
class KeyboardTap {
 public:
  KeyboardTap() = default;
  KeyboardTap(const KeyboardTap&) = delete;
  KeyboardTap& operator=(const KeyboardTap&) = delete;
  virtual ~KeyboardTap() = default;

  // Prepares the loop's wake-up source. Fails with the system's text.
  virtual Status attach_to_loop() = 0;
  // Switches the tap on (again, after a disabled notice).
  virtual void enable() = 0;
  // Delivers events to the callback until the stopper is used.
  virtual void run() = 0;
  // The handle through which other threads end run().
  virtual std::shared_ptr<TapStopper> stopper() = 0;
};

// What the keyboard's layout and the desktop make of one key (a virtual key
// code), for its name and the hints beside it.
struct KeyFacts {
  // The character the layout gives the key unshifted, when it types one
  // ("<" for the ISO key of a German layout); empty otherwise.
  std::string symbol;
  // The layout makes the key AltGr, the shift to the third level ("@", "€").
  bool level3_shift = false;
  // Another program (the desktop's window manager) holds the key pressed
  // alone as its own shortcut: a press starts that too and takes the focus.
  bool taken = false;
  bool operator==(const KeyFacts&) const = default;
};

class Keyboard {
 public:
  Keyboard() = default;
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;
  virtual ~Keyboard() = default;

  // Creates a tap owned by the calling thread. Fails when the system refuses
  // to let this process listen to the keyboard (the detail is for the log).
  virtual Result<std::unique_ptr<KeyboardTap>> create_tap(TapCallback on_event) = 0;
  // Reads the layout and the desktop's key grabs now; from any thread. A
  // keyboard that cannot tell answers the defaults.
  virtual KeyFacts key_facts(uint16_t keycode) = 0;
  // Whether the layout makes the key AltGr now: key_facts's level3_shift
  // without its look at the desktop's grabs, so that it may run between two
  // presses of the key. From any thread.
  virtual bool level3_shift(uint16_t keycode) { return key_facts(keycode).level3_shift; }
};

}  // namespace platform

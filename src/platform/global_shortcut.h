#pragma once
// System-wide keyboard shortcuts: an accelerator text parsed into modifiers
// and a key, registered with the desktop so that its presses and releases
// reach the program whichever application is in front.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "result.h"

namespace platform {

// Modifier bits of a shortcut.
enum ShortcutModifier : uint32_t {
  kShift = 1u << 0,
  kControl = 1u << 1,
  kAlt = 1u << 2,
  kSuper = 1u << 3,  // the Command key
};

struct Shortcut {
  uint32_t modifiers = 0;
  std::string key;  // a physical-key code name: "KeyC", "Digit1", "F5", "Space"
  bool operator==(const Shortcut&) const = default;
};

enum class ShortcutState { Pressed, Released };

// Parses "alt+shift+cmd+KeyC": tokens joined by "+", modifier names without
// regard to case ("shift"; "ctrl"/"control"; "alt"/"option"; "cmd"/"command"/
// "super"; "CmdOrCtrl" and its spellings, which mean Control here), then one
// key. Fails with a text that says what is wrong.
Result<Shortcut> parse_shortcut(std::string_view text);

// "shift+ctrl+alt+super+KeyC", the form used in error texts.
std::string shortcut_text(const Shortcut& shortcut);

class GlobalShortcuts {
 public:
  using Handler = std::function<void(const Shortcut& shortcut, ShortcutState state)>;

  GlobalShortcuts() = default;
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;
  virtual ~GlobalShortcuts() = default;

  // The handler every registered shortcut reports to, on the main thread.
  virtual void set_handler(Handler handler) = 0;
  // Fails with a text naming the shortcut when the desktop refuses it (another
  // client holds the combination, or the key does not exist on this keyboard).
  virtual Status register_shortcut(const Shortcut& shortcut) = 0;
  // Fails when the shortcut is not registered by this program.
  virtual Status unregister_shortcut(const Shortcut& shortcut) = 0;
  virtual bool is_registered(const Shortcut& shortcut) = 0;
};

}  // namespace platform

#pragma once
// What the keyboard tap, the key synthesis, the workspace and the permission
// checks share of Xlib: connections of their own to the display, and the
// translation between X key symbols and modifier state and the program's
// virtual key codes and event flags. Only the back end's files include this;
// they take every X header from here.

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// Xlib's macro for its status type would rename the program's own Status.
#undef Status

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::linux_backend::x11 {

struct DisplayCloser {
  void operator()(Display* display) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A connection of its own to $DISPLAY; null when there is none. Protocol
// errors on it do not end the process: callers read the calls' results.
// A connection is used by one thread at a time.
DisplayPtr open_display();

// The window manager's active window (_NET_ACTIVE_WINDOW); none without a
// window manager that names it. The value may name a window that has closed.
std::optional<Window> active_window(Display* display);
// The process that says it owns `window` (_NET_WM_PID), if it says.
std::optional<long> window_pid(Display* display, Window window);

// The virtual key code of the key that sends `keysym` unshifted; none for
// keys the program has no code for.
std::optional<uint16_t> virtual_key(KeySym keysym);
// The virtual key code of the key with X key code `keycode`.
std::optional<uint16_t> virtual_key_of(Display* display, unsigned keycode);
// The virtual key code of the ISO key between left Shift and Z (Section on
// a Mac keyboard). Its symbol differs from layout to layout, so it is known
// by its place: the X key code of XKB's key LSGT, if the keyboard has one.
inline constexpr uint16_t VK_ISO_SECTION = 10;
std::optional<unsigned> iso_section_keycode(Display* display);
// The X key code of the key with this virtual key code in the display's
// keyboard map; none when the map has no such key.
std::optional<unsigned> keycode_of(Display* display, uint16_t virtual_key);

// The X key codes whose key has this virtual key code, in the keyboard map now.
std::vector<unsigned> keycodes_with(Display* display, uint16_t virtual_key);
// The character that `keysym` types, as UTF-8; empty for keys that type none.
std::string character_of(KeySym keysym);

// The key that no application takes for anything: the highest X key code
// with no symbol at any level that is no modifier. Pressed through XTest
// while a modifier is held, it keeps that modifier's release from being a
// lone tap; the keyboard tap leaves it out. None when the map has no free code.
std::optional<unsigned> mask_keycode(Display* display);

// The X modifier map read as event flags: which flag each of the eight
// modifier bits stands for, and which key codes set it.
class Modifiers {
 public:
  explicit Modifiers(Display* display);
  // The event flags of an X modifier state mask.
  uint64_t flags(unsigned state) const;
  // The event flag the key `keycode` sets when held; 0 for other keys.
  uint64_t flag_of_key(unsigned keycode) const;

 private:
  std::array<uint64_t, 8> bit_flags_{};
  std::vector<std::pair<unsigned, uint64_t>> key_flags_;
};

}  // namespace platform::linux_backend::x11

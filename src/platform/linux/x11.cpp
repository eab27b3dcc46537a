#include "platform/linux/x11.h"

#include <X11/extensions/Xge.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <mutex>
#include <set>
#include <utility>

#include "platform/key_synth.h"

namespace platform::linux_backend::x11 {
namespace {

constexpr uint64_t ALPHA_SHIFT = 0x10000;  // Caps Lock

struct OwnDisplays {
  std::mutex mutex;
  std::set<Display*> displays;
  XErrorHandler previous = nullptr;
};

// Never destroyed: a detached listener thread may still close its connection
// while the process exits and static objects go.
OwnDisplays& own() {
  static auto* displays = new OwnDisplays;
  return *displays;
}

// Xlib has one error handler per process and its default one exits. Errors
// on our own connections (a window that closed while we read it) are
// expected and only make the call's result fail; others go on to the
// handler that was there before (GTK's).
int on_error(Display* display, XErrorEvent* event) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(own().mutex);
    if (own().displays.contains(display)) return 0;
    previous = own().previous;
  }
  return previous != nullptr ? previous(display, event) : 0;
}

struct KeyCode {
  KeySym keysym;
  uint16_t code;
};

// X key symbols (the unshifted symbol of a key) to virtual key codes of an
// ANSI keyboard. Besides F13–F20 themselves, the symbols that the usual
// keyboard map gives the physical F13–F18 and F20 keys.
constexpr KeyCode TABLE[] = {
    {XK_a, 0},  {XK_s, 1},  {XK_d, 2},  {XK_f, 3},  {XK_h, 4},  {XK_g, 5},  {XK_z, 6},  {XK_x, 7},
    {XK_c, 8},  {XK_v, 9},  {XK_b, 11}, {XK_q, 12}, {XK_w, 13}, {XK_e, 14}, {XK_r, 15}, {XK_y, 16},
    {XK_t, 17}, {XK_1, 18}, {XK_2, 19}, {XK_3, 20}, {XK_4, 21}, {XK_6, 22}, {XK_5, 23},
    {XK_equal, 24}, {XK_9, 25}, {XK_7, 26}, {XK_minus, 27}, {XK_8, 28}, {XK_0, 29},
    {XK_bracketright, 30}, {XK_o, 31}, {XK_u, 32}, {XK_bracketleft, 33}, {XK_i, 34}, {XK_p, 35},
    {XK_Return, 36}, {XK_l, 37}, {XK_j, 38}, {XK_apostrophe, 39}, {XK_k, 40}, {XK_semicolon, 41},
    {XK_backslash, 42}, {XK_comma, 43}, {XK_slash, 44}, {XK_n, 45}, {XK_m, 46}, {XK_period, 47},
    {XK_Tab, 48}, {XK_space, 49}, {XK_grave, 50}, {XK_BackSpace, 51}, {XK_Escape, 53},
    // Modifiers. The right Alt key is AltGr (ISO_Level3_Shift) on many layouts.
    {XK_Super_R, 54}, {XK_Super_L, 55}, {XK_Shift_L, 56}, {XK_Caps_Lock, 57}, {XK_Alt_L, 58},
    {XK_Meta_L, 58}, {XK_Control_L, 59}, {XK_Shift_R, 60}, {XK_Alt_R, 61}, {XK_ISO_Level3_Shift, 61},
    {XK_Meta_R, 61}, {XK_Control_R, 62},
    {XK_F17, 64}, {XK_F18, 79}, {XK_F19, 80}, {XK_F20, 90},
    {XK_F5, 96}, {XK_F6, 97}, {XK_F7, 98}, {XK_F3, 99}, {XK_F8, 100}, {XK_F9, 101}, {XK_F11, 103},
    {XK_F13, 105}, {XK_F16, 106}, {XK_F14, 107}, {XK_F10, 109}, {XK_F12, 111}, {XK_F15, 113},
    // Insert stands where a Mac keyboard has Help; before Help, so that a
    // stroke of 114 is sent with the Insert key.
    {XK_Insert, 114}, {XK_Help, 114}, {XK_Home, 115}, {XK_Prior, 116}, {XK_Delete, 117}, {XK_F4, 118}, {XK_End, 119},
    {XK_F2, 120}, {XK_Next, 121}, {XK_F1, 122},
    {XK_Left, 123}, {XK_Right, 124}, {XK_Down, 125}, {XK_Up, 126},
    {XF86XK_Tools, 105}, {XF86XK_Launch5, 107}, {XF86XK_Launch6, 113}, {XF86XK_Launch7, 106},
    {XF86XK_Launch8, 64}, {XF86XK_Launch9, 79}, {XF86XK_AudioMicMute, 90},
    // The keypad, by the symbol of its first level (Num Lock off) and of its
    // second; Num Lock sits where a Mac keypad has Clear.
    {XK_KP_Decimal, 65}, {XK_KP_Delete, 65}, {XK_KP_Separator, 65}, {XK_KP_Multiply, 67}, {XK_KP_Add, 69},
    {XK_Num_Lock, 71}, {XK_Clear, 71}, {XK_KP_Divide, 75}, {XK_KP_Enter, 76}, {XK_KP_Subtract, 78},
    {XK_KP_Equal, 81},
    {XK_KP_0, 82}, {XK_KP_Insert, 82}, {XK_KP_1, 83}, {XK_KP_End, 83}, {XK_KP_2, 84}, {XK_KP_Down, 84},
    {XK_KP_3, 85}, {XK_KP_Next, 85}, {XK_KP_4, 86}, {XK_KP_Left, 86}, {XK_KP_5, 87}, {XK_KP_Begin, 87},
    {XK_KP_6, 88}, {XK_KP_Right, 88}, {XK_KP_7, 89}, {XK_KP_Home, 89}, {XK_KP_8, 91}, {XK_KP_Up, 91},
    {XK_KP_9, 92}, {XK_KP_Prior, 92},
    // A Mac keyboard has F13, F14 and F15 where a PC one has these three.
    {XK_Print, 105}, {XK_Scroll_Lock, 107}, {XK_Pause, 113},
};

// The event flag a modifier key's symbol stands for.
uint64_t flag_of_keysym(KeySym keysym) {
  switch (keysym) {
    case XK_Shift_L:
    case XK_Shift_R: return EVENT_FLAG_MASK_SHIFT;
    case XK_Control_L:
    case XK_Control_R: return EVENT_FLAG_MASK_CONTROL;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
    case XK_ISO_Level3_Shift:
    case XK_Mode_switch: return EVENT_FLAG_MASK_ALTERNATE;
    case XK_Super_L:
    case XK_Super_R:
    case XK_Hyper_L:
    case XK_Hyper_R: return EVENT_FLAG_MASK_COMMAND;
    case XK_Caps_Lock: return ALPHA_SHIFT;
    default: return 0;
  }
}

}  // namespace

void DisplayCloser::operator()(Display* display) const {
  {
    std::lock_guard lock(own().mutex);
    own().displays.erase(display);
  }
  XCloseDisplay(display);
}

// libXext keeps the generic-event extension's table of connections (XInput 2
// events arrive through it) in one unguarded global, made on first use and
// destroyed when its last connection closes. A listener closing its
// connection while another thread opens one or reads an event could then use
// the freed table. One connection of our own that never closes and is in the
// table from the start keeps it alive for the whole process.
void keep_generic_event_table() {
  Display* anchor = XOpenDisplay(nullptr);
  if (anchor == nullptr) return;
  int major = 0, minor = 0;
  (void)XGEQueryVersion(anchor, &major, &minor);
}

DisplayPtr open_display() {
  static std::once_flag anchored;
  std::call_once(anchored, keep_generic_event_table);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  std::lock_guard lock(own().mutex);
  static std::once_flag installed;
  std::call_once(installed, [] { own().previous = XSetErrorHandler(on_error); });
  own().displays.insert(display);
  return DisplayPtr(display);
}

std::optional<uint16_t> virtual_key(KeySym keysym) {
  for (const auto& entry : TABLE) {
    if (entry.keysym == keysym) return entry.code;
  }
  return std::nullopt;
}

std::optional<uint16_t> virtual_key_of(Display* display, unsigned keycode) {
  if (keycode > 255) return std::nullopt;
  return virtual_key(XkbKeycodeToKeysym(display, static_cast<::KeyCode>(keycode), 0, 0));
}

std::optional<unsigned> iso_section_keycode(Display* display) {
  XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd);
  if (keyboard == nullptr) return std::nullopt;
  if (XkbGetNames(display, XkbKeyNamesMask, keyboard) != Success) {
    XkbFreeKeyboard(keyboard, 0, True);
    return std::nullopt;
  }
  std::optional<unsigned> out;
  if (keyboard->names != nullptr && keyboard->names->keys != nullptr) {
    for (unsigned code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
      if (std::string_view(keyboard->names->keys[code].name, strnlen(keyboard->names->keys[code].name,
                                                                       XkbKeyNameLength)) == "LSGT") {
        out = code;
        break;
      }
    }
  }
  XkbFreeKeyboard(keyboard, 0, True);
  return out;
}

std::optional<unsigned> keycode_of(Display* display, uint16_t virtual_key) {
  for (const auto& entry : TABLE) {
    if (entry.code != virtual_key) continue;
    if (const ::KeyCode keycode = XKeysymToKeycode(display, entry.keysym); keycode != 0) return keycode;
  }
  return std::nullopt;
}

std::vector<unsigned> keycodes_with(Display* display, uint16_t virtual_key) {
  std::vector<unsigned> out;
  XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd);
  if (keyboard == nullptr) return out;
  if (XkbGetNames(display, XkbKeyNamesMask, keyboard) != Success || keyboard->names == nullptr ||
      keyboard->names->keys == nullptr) {
    XkbFreeKeyboard(keyboard, 0, True);
    return out;
  }
  // Keys that hold a modifier for the map's own sake and are on no keyboard
  // (evdev's <LVL3> is ISO_Level3_Shift on every layout).
  constexpr std::string_view VIRTUAL[] = {"LVL3", "MDSW", "ALT", "META", "SUPR", "HYPR"};
  for (unsigned code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
    const char* raw = keyboard->names->keys[code].name;
    const std::string_view name(raw, strnlen(raw, XkbKeyNameLength));
    if (std::find(std::begin(VIRTUAL), std::end(VIRTUAL), name) != std::end(VIRTUAL)) continue;
    const auto key = name == "LSGT" ? std::optional<uint16_t>(VK_ISO_SECTION) : virtual_key_of(display, code);
    if (key == virtual_key) out.push_back(code);
  }
  XkbFreeKeyboard(keyboard, 0, True);
  return out;
}

std::string character_of(KeySym keysym) {
  // Latin-1 symbols are their code points; others name theirs plus 0x1000000.
  uint32_t point = 0;
  if ((keysym >= 0x21 && keysym <= 0x7e) || (keysym >= 0xa1 && keysym <= 0xff)) {
    point = static_cast<uint32_t>(keysym);
  } else if (keysym >= 0x1000100 && keysym <= 0x110ffff) {
    point = static_cast<uint32_t>(keysym - 0x1000000);
  } else {
    return {};
  }
  std::string out;
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xc0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3f));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xe0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (point & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (point >> 18));
    out += static_cast<char>(0x80 | ((point >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (point & 0x3f));
  }
  return out;
}

std::optional<unsigned> mask_keycode(Display* display) {
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(display, &min_code, &max_code);
  if (max_code < min_code) return std::nullopt;
  int per_code = 0;
  KeySym* syms = XGetKeyboardMapping(display, static_cast<::KeyCode>(min_code), max_code - min_code + 1, &per_code);
  if (syms == nullptr) return std::nullopt;
  std::set<unsigned> modifier_codes;
  if (XModifierKeymap* map = XGetModifierMapping(display); map != nullptr) {
    for (int i = 0; i < 8 * map->max_keypermod; ++i) modifier_codes.insert(map->modifiermap[i]);
    XFreeModifiermap(map);
  }
  std::optional<unsigned> out;
  for (int code = max_code; code >= min_code && !out; --code) {
    const KeySym* row = syms + static_cast<ptrdiff_t>(code - min_code) * per_code;
    if (std::all_of(row, row + per_code, [](KeySym sym) { return sym == NoSymbol; }) &&
        !modifier_codes.contains(static_cast<unsigned>(code))) {
      out = static_cast<unsigned>(code);
    }
  }
  XFree(syms);
  return out;
}

Modifiers::Modifiers(Display* display) {
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map == nullptr) return;
  for (int bit = 0; bit < 8; ++bit) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      const ::KeyCode keycode = map->modifiermap[bit * map->max_keypermod + i];
      if (keycode == 0) continue;
      const uint64_t flag = flag_of_keysym(XkbKeycodeToKeysym(display, keycode, 0, 0));
      if (flag == 0) continue;
      // A bit is held by the keys of one kind; Num Lock's bit stands for no flag.
      if (bit_flags_[bit] == 0) bit_flags_[bit] = flag;
      key_flags_.emplace_back(keycode, flag);
    }
  }
  XFreeModifiermap(map);
}

uint64_t Modifiers::flags(unsigned state) const {
  uint64_t out = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if ((state & (1u << bit)) != 0) out |= bit_flags_[bit];
  }
  return out;
}

uint64_t Modifiers::flag_of_key(unsigned keycode) const {
  auto found = std::find_if(key_flags_.begin(), key_flags_.end(), [&](const auto& k) { return k.first == keycode; });
  return found != key_flags_.end() ? found->second : 0;
}

namespace {

// One 32-bit item of `type` of a window's property.
std::optional<unsigned long> property32(Display* display, Window window, const char* name, Atom type) {
  const Atom property = XInternAtom(display, name, False);
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<unsigned long> out;
  if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actual, &format, &count, &after, &data) ==
          Success &&
      data != nullptr && actual == type && format == 32 && count == 1) {
    out = *reinterpret_cast<unsigned long*>(data);
  }
  if (data != nullptr) XFree(data);
  return out;
}

}  // namespace

std::optional<Window> active_window(Display* display) {
  auto window = property32(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (!window || *window == None) return std::nullopt;
  return static_cast<Window>(*window);
}

std::optional<long> window_pid(Display* display, Window window) {
  auto pid = property32(display, window, "_NET_WM_PID", XA_CARDINAL);
  if (!pid || *pid == 0) return std::nullopt;
  return static_cast<long>(*pid);
}

}  // namespace platform::linux_backend::x11

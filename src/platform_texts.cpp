/*
 * Builds the HUD's texts that name desktop things, in their macOS or Linux form as the platform
 * argument picks. A key code is labelled by searching KEY_LABELS first, which holds both forms of
 * the modifiers and F13, then, on Linux only, PC_NAMES for the other keys. The ISO key instead
 * takes the layout's character when the caller knows it. The hints return fixed macOS texts and
 * build the Linux ones from key_label or from the caller's paste keys.
 */
#include "platform_texts.h"


namespace platform_texts {
namespace {

// One row per key whose label differs by platform: its macOS virtual key code, then each
// platform's label.
struct KeyLabel {
  uint16_t keycode;
  std::string_view macos;
  std::string_view linux_label;
};

// The settings name the hotkey by macOS virtual key code on every platform.
// macOS labels the modifiers by symbol and nothing else; Linux gives every
// key the program can take its PC name (a key stands in for the Mac key in
// its place: Insert for Help, Num Lock for Clear, Print Screen for F13).
constexpr KeyLabel KEY_LABELS[] = {
    {61, "Right ⌥", "Right Alt"}, {58, "Left ⌥", "Left Alt"}, {54, "Right ⌘", "Right Super"},
    {55, "⌘", "Super"},           {59, "⌃", "Ctrl"},         {62, "Right ⌃", "Right Ctrl"},
    {56, "⇧", "Shift"},           {60, "Right ⇧", "Right Shift"}, {63, "Fn", "Fn"},
    {105, "F13", "Print Screen"},
};

// A Linux name for a macOS virtual key code, used only after KEY_LABELS has no row for the code.
struct PcName {
  uint16_t keycode;
  std::string_view name;
};

// Searched linearly, so its rows need no order; code 10 stays here as "ISO key" for when the
// layout gives no symbol.
constexpr PcName PC_NAMES[] = {
    {0, "A"}, {1, "S"}, {2, "D"}, {3, "F"}, {4, "H"}, {5, "G"}, {6, "Z"},
    {7, "X"}, {8, "C"}, {9, "V"}, {11, "B"}, {12, "Q"}, {13, "W"}, {14, "E"},
    {15, "R"}, {16, "Y"}, {17, "T"}, {18, "1"}, {19, "2"}, {20, "3"}, {21, "4"},
    {22, "6"}, {23, "5"}, {24, "="}, {25, "9"}, {26, "7"}, {27, "-"}, {28, "8"},
    {29, "0"}, {30, "]"}, {31, "O"}, {32, "U"}, {33, "["}, {34, "I"}, {35, "P"},
    {36, "Enter"}, {37, "L"}, {38, "J"}, {39, "'"}, {40, "K"}, {41, ";"},
    {42, "\\"}, {43, ","}, {44, "/"}, {45, "N"}, {46, "M"}, {47, "."},
    {48, "Tab"}, {49, "Space"}, {50, "`"}, {51, "Backspace"}, {53, "Esc"},
    {10, "ISO key"}, {57, "Caps Lock"},
    {122, "F1"}, {120, "F2"}, {99, "F3"}, {118, "F4"}, {96, "F5"}, {97, "F6"},
    {98, "F7"}, {100, "F8"}, {101, "F9"}, {109, "F10"}, {103, "F11"}, {111, "F12"},
    {106, "F16"}, {64, "F17"}, {79, "F18"}, {80, "F19"}, {90, "F20"},
    {107, "Scroll Lock"}, {113, "Pause"},
    {114, "Insert"}, {115, "Home"}, {116, "Page Up"}, {117, "Delete"}, {119, "End"},
    {121, "Page Down"}, {123, "Left Arrow"}, {124, "Right Arrow"}, {125, "Down Arrow"},
    {126, "Up Arrow"},
    {71, "Num Lock"}, {75, "Keypad /"}, {67, "Keypad *"}, {78, "Keypad -"}, {69, "Keypad +"},
    {76, "Keypad Enter"}, {65, "Keypad ."}, {81, "Keypad ="}, {82, "Keypad 0"},
    {83, "Keypad 1"}, {84, "Keypad 2"}, {85, "Keypad 3"}, {86, "Keypad 4"}, {87, "Keypad 5"},
    {88, "Keypad 6"}, {89, "Keypad 7"}, {91, "Keypad 8"}, {92, "Keypad 9"},
};

}  // namespace

// Anything other than MacOS gets the Linux text.
std::string_view name(Platform platform) { return platform == Platform::MacOS ? "macos" : "linux"; }

std::string_view secret_store(Platform platform) { return platform == Platform::MacOS ? "Keychain" : "Keyring"; }

std::string_view gpu(Platform platform) { return platform == Platform::MacOS ? "Metal" : "GPU"; }

// Examples: code 61 on Linux gives "Right Alt"; code 10 on Linux with "<" gives "<", with an empty
// symbol "ISO key"; code 0 on macOS skips the Linux tables and gives "key #0".
std::string key_label(uint16_t keycode, Platform platform, std::string_view layout_symbol) {
  for (const KeyLabel& key : KEY_LABELS) {
    if (key.keycode == keycode) return std::string(platform == Platform::MacOS ? key.macos : key.linux_label);
  }
  if (platform == Platform::Linux) {
    // The ISO key's character differs from layout to layout ("<", "\\").
    if (keycode == ISO_KEY && !layout_symbol.empty()) return std::string(layout_symbol);
    for (const PcName& key : PC_NAMES) {
      if (key.keycode == keycode) return std::string(key.name);
    }
  }
  // Reached for a code in neither table, or any code past KEY_LABELS on macOS: code 200 gives "key
  // #200".
  return "key #" + std::to_string(keycode);
}

std::string try_again_hint(uint16_t keycode, Platform platform, std::string_view layout_symbol) {
  // macOS ignores the key and layout, naming ⌥ alone.
  if (platform == Platform::MacOS) return "press ⌥ to try again";
  return "press " + key_label(keycode, platform, layout_symbol) + " to try again";
}

std::string_view no_microphone_hint(Platform platform) {
  return platform == Platform::MacOS ? "open Ostrel Voice to fix it" : "connect a microphone and try again";
}

std::string gone_microphone_hint(uint16_t keycode, Platform platform, std::string_view layout_symbol) {
  // Through try_again_hint this is always "press ⌥ to try again".
  if (platform == Platform::MacOS) return try_again_hint(keycode, platform, layout_symbol);
  return "choose another microphone, or System default, in Settings";
}

// `paste_keys` matters only on Linux; macOS always names ⌘V.
std::string on_clipboard_hint(std::string_view paste_keys, Platform platform) {
  if (platform == Platform::MacOS) return "your words are on the clipboard, press ⌘V";
  return "your words are on the clipboard, press " + std::string(paste_keys);
}

std::string copy_last_hint(std::string_view paste_keys, Platform platform) {
  if (platform == Platform::MacOS) return "use Copy last dictation, then press ⌘V";
  return "use Copy last dictation, then press " + std::string(paste_keys);
}

}  // namespace platform_texts

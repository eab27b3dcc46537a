#include "platform_texts.h"

#include <array>

namespace platform_texts {
namespace {

struct KeyLabel {
  uint16_t keycode;
  std::string_view macos;
  std::string_view linux_label;
};

// The settings name the hotkey by macOS virtual key code on every platform.
constexpr std::array<KeyLabel, 10> KEY_LABELS = {{
    {61, "Right ⌥", "Right Alt"},
    {58, "Left ⌥", "Left Alt"},
    {54, "Right ⌘", "Right Super"},
    {55, "⌘", "Super"},
    {59, "⌃", "Ctrl"},
    {62, "Right ⌃", "Right Ctrl"},
    {56, "⇧", "Shift"},
    {60, "Right ⇧", "Right Shift"},
    {63, "Fn", "Fn"},
    {105, "F13", "F13"},
}};

}  // namespace

std::string_view name(Platform platform) { return platform == Platform::MacOS ? "macos" : "linux"; }

std::string_view secret_store(Platform platform) { return platform == Platform::MacOS ? "Keychain" : "Keyring"; }

std::string_view gpu(Platform platform) { return platform == Platform::MacOS ? "Metal" : "GPU"; }

std::string key_label(uint16_t keycode, Platform platform) {
  for (const KeyLabel& key : KEY_LABELS) {
    if (key.keycode == keycode) return std::string(platform == Platform::MacOS ? key.macos : key.linux_label);
  }
  return "key #" + std::to_string(keycode);
}

std::string try_again_hint(uint16_t keycode, Platform platform) {
  if (platform == Platform::MacOS) return "press ⌥ to try again";
  return "press " + key_label(keycode, platform) + " to try again";
}

std::string_view no_microphone_hint(Platform platform) {
  return platform == Platform::MacOS ? "open Ostrel Voice to fix it" : "connect a microphone and try again";
}

std::string on_clipboard_hint(std::string_view paste_keys, Platform platform) {
  if (platform == Platform::MacOS) return "your words are on the clipboard, press ⌘V";
  return "your words are on the clipboard, press " + std::string(paste_keys);
}

}  // namespace platform_texts

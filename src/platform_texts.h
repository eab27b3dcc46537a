#pragma once
// The program's own texts that name things of the desktop it runs on: the
// HUD's hints and the keys they tell the user to press. Each holds its macOS
// and its Linux form side by side; the build's platform chooses.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform_texts {

enum class Platform { MacOS, Linux };

#if defined(__APPLE__)
inline constexpr Platform RUNNING = Platform::MacOS;
#else
inline constexpr Platform RUNNING = Platform::Linux;
#endif

// "macos" or "linux", as the pages learn it from their address.
std::string_view name(Platform platform = RUNNING);

// Where the API keys are kept, as a log line names it: "Keychain" on macOS,
// "Keyring" on Linux.
std::string_view secret_store(Platform platform = RUNNING);

// What the on-device engines compute on when not on the CPU: "Metal" on macOS,
// "GPU" on Linux.
std::string_view gpu(Platform platform = RUNNING);

// The key between left Shift and Z on an ISO keyboard (Section on a Mac).
inline constexpr uint16_t ISO_KEY = 10;

// The label of a hotkey's (macOS virtual) key code: "Right ⌥" on macOS,
// "Right Alt", "Insert", "Keypad 5" on Linux, where the ISO key is named by
// `layout_symbol`, the character the layout gives it, when that is known;
// "key #N" for a code without one.
std::string key_label(uint16_t keycode, Platform platform = RUNNING, std::string_view layout_symbol = {});

// Under an error the user can simply retry: macOS names the ⌥ symbol, Linux
// the key the user holds ("press Right Alt to try again").
std::string try_again_hint(uint16_t keycode, Platform platform = RUNNING, std::string_view layout_symbol = {});

// Under a capture that could not start for want of the microphone: macOS
// sends the user to the program's permission row, Linux (where nothing is
// granted, and the microphone is missing) to connect one.
std::string_view no_microphone_hint(Platform platform = RUNNING);

// Under a capture that could not start because the microphone chosen in
// Settings is not connected (while another is): macOS asks to try again, as
// for any error; Linux names the way out, another choice in Settings.
std::string gone_microphone_hint(uint16_t keycode, Platform platform = RUNNING, std::string_view layout_symbol = {});

// Under an error whose words were left on the clipboard instead: macOS
// pastes with ⌘V everywhere, Linux with `paste_keys`, the keys that paste in
// the front application ("Ctrl+V", "Shift+Insert").
std::string on_clipboard_hint(std::string_view paste_keys, Platform platform = RUNNING);

// Under an error whose words were not pasted and are no longer on the
// clipboard: the status-bar menu's "Copy last dictation" puts them back.
std::string copy_last_hint(std::string_view paste_keys, Platform platform = RUNNING);

}  // namespace platform_texts

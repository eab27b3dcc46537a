/*
 * Turns accelerator text into a Shortcut and back. parse_shortcut splits the text on "+", trims
 * spaces from each token, tries it as a modifier through modifier_of and ORs the bits together,
 * and otherwise maps it through key_of to a physical-key code name; nothing may follow the key.
 * shortcut_text writes the modifiers in a fixed order whatever order they were parsed in, so
 * "cmd+Shift+a" comes back as "shift+super+KeyA".
 */
#include "platform/global_shortcut.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

#include "text.h"

namespace platform {
namespace {

// Matching is on the lowercased token, so "SHIFT" and "Shift" are the same, and a repeated
// modifier just sets the same bit again.
std::optional<uint32_t> modifier_of(std::string_view token) {
  const std::string t = text::ascii_lower(token);
  if (t == "shift") return kShift;
  if (t == "ctrl" || t == "control") return kControl;
  if (t == "alt" || t == "option") return kAlt;
  if (t == "cmd" || t == "command" || t == "super") return kSuper;
  // "Command or Control" means Control on this desktop.
  if (t == "cmdorctrl" || t == "cmdorcontrol" || t == "commandorctrl" || t == "commandorcontrol") return kControl;
  return std::nullopt;
}

// The names key_of accepts in any letter case and returns in this spelling: "pageup" gives
// "PageUp".
constexpr std::array kNamedKeys = {
    "Space",      "Enter",       "Tab",        "Escape",    "Backspace", "Delete",     "Insert",    "Home",
    "End",        "PageUp",      "PageDown",   "ArrowUp",   "ArrowDown", "ArrowLeft",  "ArrowRight", "Minus",
    "Equal",      "BracketLeft", "BracketRight", "Backslash", "Semicolon", "Quote",     "Backquote", "Comma",
    "Period",     "Slash",       "CapsLock",   "PrintScreen", "ScrollLock", "Pause",   "NumpadAdd", "NumpadSubtract",
    "NumpadMultiply", "NumpadDivide", "NumpadDecimal", "NumpadEnter", "NumpadEqual",
};

// The key's code name, from a code name in any letter case or a bare letter or digit.
std::optional<std::string> key_of(std::string_view token) {
  const std::string t = text::ascii_lower(token);
  // A bare letter or digit: "c" and "C" both give "KeyC", "1" gives "Digit1". A lone "f" becomes
  // "KeyF" here, before the function-key branch below.
  if (t.size() == 1 && std::isalpha(static_cast<unsigned char>(t[0]))) return "Key" + std::string(1, char(std::toupper(t[0])));
  if (t.size() == 1 && std::isdigit(static_cast<unsigned char>(t[0]))) return "Digit" + t;
  if (t.size() == 4 && t.starts_with("key") && std::isalpha(static_cast<unsigned char>(t[3])))
    return "Key" + std::string(1, char(std::toupper(t[3])));
  if (t.size() == 6 && t.starts_with("digit") && std::isdigit(static_cast<unsigned char>(t[5])))
    return "Digit" + t.substr(5);
  if (t.size() == 7 && t.starts_with("numpad") && std::isdigit(static_cast<unsigned char>(t[6])))
    return "Numpad" + t.substr(6);
  // Function keys F1 to F24: "f5" gives "F5", while "f0" and "f25" fail. "fx" fails at the
  // non-digit rather than falling through to the named keys.
  if (t.size() >= 2 && t.size() <= 3 && t[0] == 'f') {
    int n = 0;
    for (size_t i = 1; i < t.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(t[i]))) return std::nullopt;
      n = n * 10 + (t[i] - '0');
    }
    if (n < 1 || n > 24) return std::nullopt;
    // Appended rather than `"F" + ...`, over which GCC 12 at -O3 warns wrongly.
    std::string name = "F";
    name += std::to_string(n);
    return name;
  }
  for (const char* name : kNamedKeys) {
    if (text::ascii_lower(name) == t) return std::string(name);
  }
  if (t == "esc") return "Escape";
  if (t == "return") return "Enter";
  // "up" first becomes "Arrowup", then index 5, the letter after "Arrow", is uppercased to give
  // "ArrowUp".
  if (t == "up" || t == "down" || t == "left" || t == "right") {
    std::string out = "Arrow" + t;
    out[5] = char(std::toupper(out[5]));
    return out;
  }
  return std::nullopt;
}

}  // namespace

Result<Shortcut> parse_shortcut(std::string_view text) {
  Shortcut out;
  std::vector<std::string_view> tokens;
  size_t start = 0;
  // At least one token is always pushed, so "" yields one empty token, and "ctrl++" yields two
  // empty tokens after "ctrl"; both fail as an empty token.
  while (true) {
    size_t plus = text.find('+', start);
    tokens.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  bool have_key = false;
  for (std::string_view raw : tokens) {
    std::string_view token = raw;
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
    // The empty check runs before the key check, so "KeyA+" reports an empty token. The key check
    // runs before the modifier lookup, so "a+shift" fails as more than one key.
    if (token.empty()) return fail(fmt::format("empty token in \"{}\"", text));
    if (have_key) return fail(fmt::format("\"{}\" has more than one key", text));
    if (auto mod = modifier_of(token)) {
      out.modifiers |= *mod;
      continue;
    }
    auto key = key_of(token);
    if (!key) return fail(fmt::format("unknown key \"{}\"", token));
    out.key = std::move(*key);
    have_key = true;
  }
  // Modifiers alone, such as "ctrl+shift", end here.
  if (!have_key) return fail(fmt::format("\"{}\" names no key", text));
  return out;
}

// Each of the four bits adds one prefix in a fixed order, and other bits add nothing. Example:
// "Option+cmd+a" parses to kAlt|kSuper with "KeyA" and prints as "alt+super+KeyA".
std::string shortcut_text(const Shortcut& shortcut) {
  std::string out;
  if (shortcut.modifiers & kShift) out += "shift+";
  if (shortcut.modifiers & kControl) out += "ctrl+";
  if (shortcut.modifiers & kAlt) out += "alt+";
  if (shortcut.modifiers & kSuper) out += "super+";
  return out + shortcut.key;
}

}  // namespace platform

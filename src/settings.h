#pragma once
// Where the program keeps its per-user state, and the user's settings in
// "settings.json" there. Nothing is cached: every call reads the environment
// or the file afresh, so the functions are safe to call from any thread.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "formatter/style.h"
#include "json/enum_strings.h"
#include "json/json.h"
#include "result.h"

namespace settings {

enum class Provider { OpenAi, OpenRouter, Groq, Local };
enum class AppearanceMode { Dark, Light, System };
enum class PillSize { Normal, Compact };
enum class IconMode { Appearance, Moon, NoMoon, FullMoon };

inline constexpr std::array<json::EnumString<Provider>, 4> kProviderStrings{{
    {Provider::OpenAi, "openai"},
    {Provider::OpenRouter, "openrouter"},
    {Provider::Groq, "groq"},
    {Provider::Local, "local"},
}};
inline constexpr std::array<json::EnumString<AppearanceMode>, 3> kAppearanceModeStrings{{
    {AppearanceMode::Dark, "dark"},
    {AppearanceMode::Light, "light"},
    {AppearanceMode::System, "system"},
}};
inline constexpr std::array<json::EnumString<PillSize>, 2> kPillSizeStrings{{
    {PillSize::Normal, "normal"},
    {PillSize::Compact, "compact"},
}};
inline constexpr std::array<json::EnumString<IconMode>, 4> kIconModeStrings{{
    {IconMode::Appearance, "appearance"},
    {IconMode::Moon, "moon"},
    {IconMode::NoMoon, "nomoon"},
    {IconMode::FullMoon, "fullmoon"},
}};

inline constexpr std::string_view provider_text(Provider p) { return json::enum_text(kProviderStrings, p); }

struct Appearance {
  AppearanceMode mode = AppearanceMode::Dark;
  std::string dark_theme_id = "new-moon";
  std::string light_theme_id = "full-moon";
  PillSize pill_size = PillSize::Normal;
  IconMode icon = IconMode::Appearance;

  bool operator==(const Appearance&) const = default;
};

struct Settings {
  Provider active_provider = Provider::Local;
  std::string openai_model = "gpt-transcribe";
  std::string openrouter_model = "google/gemini-2.5-flash";
  std::string groq_model = "whisper-large-v3-turbo";
  std::string local_model = "large-v3-turbo-q5_0";
  uint16_t hotkey_keycode = 61;
  std::string copy_last_shortcut = "alt+shift+cmd+KeyC";
  std::optional<std::string> mic_device;
  std::optional<std::string> language_hint;
  bool launch_at_login = false;
  bool onboarding_completed = false;
  Appearance appearance;
  bool auto_update = true;
  bool formatter_enabled = false;
  formatter::Style formatter_style = formatter::Style::SemiFormal;

  bool operator==(const Settings&) const = default;
};

// JSON forms, keys in declaration order. Reading follows the file's rules:
// keys in any order, unknown keys skipped, missing keys from the defaults, and
// a wrong type or an unknown enumeration string anywhere fails the whole record.
json::Value to_json(const Appearance& appearance);
json::Value to_json(const Settings& settings);
Status from_json(const json::Value& value, Appearance& out);
Status from_json(const json::Value& value, Settings& out);

// Reads a settings file's text strictly (see from_json). Fails with the reader's text.
Result<Settings> parse(std::string_view text);

// `OSTREL_VOICE_DATA_DIR` when set to valid UTF-8, else "Ostrel Voice" in the
// user's application-support directory, or the legacy "ostrel-voice" there
// while it is the only one present and holds one of the stores' files. Never
// fails and creates nothing.
std::filesystem::path data_dir();

// At start-up, before any store is read: renames a legacy data directory to
// the current name while the current one is missing and the legacy one holds
// one of the stores' files. Failures go to stderr.
void migrate_data_dir();

// The settings in `dir`, or the defaults when the file is missing, unreadable
// or invalid in any way. Silent.
Settings load(const std::filesystem::path& dir);

// Writes `settings` as "settings.json" in `dir`, creating `dir` first. Fails
// with the system's (or the JSON writer's) error text; the old file then stays.
Status save(const std::filesystem::path& dir, const Settings& settings);

}  // namespace settings

/*
 * Converts the user's settings between the Settings and Appearance structs and their JSON text,
 * and finds, migrates, loads and saves the per-user data directory that holds "settings.json".
 * Loading runs file text through parse, json::parse and from_json. Saving runs to_json and
 * json::pretty, then replaces the file. The data directory comes from an environment override or
 * from a base directory found through the XDG variable, HOME or the password database. The current
 * folder name is preferred over the legacy one, and migrate_data_dir renames the legacy folder so
 * that later data_dir calls resolve to the current name.
 */
#include "settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "files.h"
#include "logging.h"

namespace settings {
namespace {

// data_dir ignores this variable unless its value is valid UTF-8. migrate_data_dir returns early
// whenever the variable is set at all, so an ignored value still turns migration off.
constexpr const char* kDataDirVariable = "OSTREL_VOICE_DATA_DIR";
constexpr const char* kDirName = "Ostrel Voice";
constexpr const char* kLegacyDirName = "ostrel-voice";
constexpr const char* kFileName = "settings.json";

std::optional<std::filesystem::path> home_dir() {
  // An empty HOME is treated as unset and falls through to the password database.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  // sysconf returns -1 when the system sets no limit, which is why the buffer has a fixed fallback
  // size.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  // getpwuid_r can return 0 with `found` null when no entry matches the uid, so both must be
  // checked.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return found->pw_dir;
  }
  return std::nullopt;
}

// The per-user application-support directory of this desktop: the XDG data
// home, which the XDG rules accept only as an absolute path.
std::optional<std::filesystem::path> application_support_dir() {
  // A relative XDG_DATA_HOME such as "data" is skipped, and the home directory's ".local/share" is
  // used instead.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') return xdg;
  if (auto home = home_dir()) return *home / ".local/share";
  return std::nullopt;
}

// Whether a folder of the legacy name is the user's data: it holds one of
// the stores. The web views' own files once landed in a folder of that name,
// and such a folder alone is no data folder.
bool holds_stores(const std::filesystem::path& dir) {
  // A legacy folder holding only unrelated files gives false; one that holds just "models" gives
  // true.
  for (const char* name : {kFileName, "history.jsonl", "dictionary.json", "models"}) {
    if (files::entry_exists(dir / name)) return true;
  }
  return false;
}

template <typename E, size_t N>
json::Value enum_json(const std::array<json::EnumString<E>, N>& table, E value) {
  return json::Value(std::string(json::enum_text(table, value)));
}

}  // namespace

json::Value to_json(const Appearance& a) {
  json::Value v = json::Value::object();
  v["mode"] = enum_json(kAppearanceModeStrings, a.mode);
  v["dark_theme_id"] = a.dark_theme_id;
  v["light_theme_id"] = a.light_theme_id;
  v["pill_size"] = enum_json(kPillSizeStrings, a.pill_size);
  v["icon"] = enum_json(kIconModeStrings, a.icon);
  return v;
}

json::Value to_json(const Settings& s) {
  json::Value v = json::Value::object();
  v["active_provider"] = enum_json(kProviderStrings, s.active_provider);
  v["openai_model"] = s.openai_model;
  v["openrouter_model"] = s.openrouter_model;
  v["groq_model"] = s.groq_model;
  v["local_model"] = s.local_model;
  v["hotkey_keycode"] = s.hotkey_keycode;
  v["copy_last_shortcut"] = s.copy_last_shortcut;
  v["mic_device"] = json::optional_string(s.mic_device);
  v["language_hint"] = json::optional_string(s.language_hint);
  v["launch_at_login"] = s.launch_at_login;
  v["onboarding_completed"] = s.onboarding_completed;
  v["appearance"] = to_json(s.appearance);
  v["auto_update"] = s.auto_update;
  v["formatter_enabled"] = s.formatter_enabled;
  v["formatter_style"] = enum_json(formatter::kStyleStrings, s.formatter_style);
  return v;
}

Status from_json(const json::Value& v, Appearance& out) {
  if (!v.is_object()) return fail("appearance must be an object");
  // Fields are read into a fresh default so that missing keys keep their defaults and `out` is
  // left untouched on any failure.
  Appearance a;
  // Every element of the braced list is evaluated in order, so all fields are read before
  // first_failure reports the earliest failure in list order.
  Status read = json::first_failure({
      json::read_enum_field(v, "mode", kAppearanceModeStrings, a.mode),
      json::read_field(v, "dark_theme_id", a.dark_theme_id),
      json::read_field(v, "light_theme_id", a.light_theme_id),
      json::read_enum_field(v, "pill_size", kPillSizeStrings, a.pill_size),
      json::read_enum_field(v, "icon", kIconModeStrings, a.icon),
  });
  if (!read) return read;
  out = std::move(a);
  return {};
}

Status from_json(const json::Value& v, Settings& out) {
  if (!v.is_object()) return fail("settings must be an object");
  Settings s;
  Status appearance;
  // A missing "appearance" key leaves this Status as success and s.appearance at its defaults. The
  // result is placed in the list in key order, so a failure on an earlier key is reported first.
  if (auto it = v.find("appearance"); it != v.end()) appearance = from_json(*it, s.appearance);
  Status read = json::first_failure({
      json::read_enum_field(v, "active_provider", kProviderStrings, s.active_provider),
      json::read_field(v, "openai_model", s.openai_model),
      json::read_field(v, "openrouter_model", s.openrouter_model),
      json::read_field(v, "groq_model", s.groq_model),
      json::read_field(v, "local_model", s.local_model),
      json::read_field(v, "hotkey_keycode", s.hotkey_keycode),
      json::read_field(v, "copy_last_shortcut", s.copy_last_shortcut),
      json::read_field(v, "mic_device", s.mic_device),
      json::read_field(v, "language_hint", s.language_hint),
      json::read_field(v, "launch_at_login", s.launch_at_login),
      json::read_field(v, "onboarding_completed", s.onboarding_completed),
      appearance,
      json::read_field(v, "auto_update", s.auto_update),
      json::read_field(v, "formatter_enabled", s.formatter_enabled),
      json::read_enum_field(v, "formatter_style", formatter::kStyleStrings, s.formatter_style),
  });
  if (!read) return read;
  // The result is committed only after every field has succeeded.
  out = std::move(s);
  return {};
}

Result<Settings> parse(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return fail(value.error());
  Settings s;
  if (auto read = from_json(*value, s); !read) return fail(read.error());
  return s;
}

std::filesystem::path data_dir() {
  if (const char* value = std::getenv(kDataDirVariable); value != nullptr && json::is_valid_utf8(value)) {
    return value;
  }
  // With no XDG or home directory, the base is the literal path "~".
  std::filesystem::path base = application_support_dir().value_or("~");
  // Anything existing under the current name wins, even when the legacy folder holds stores. The
  // current name is returned last even if it is absent, because save creates it.
  if (files::entry_exists(base / kDirName)) return base / kDirName;
  if (holds_stores(base / kLegacyDirName)) return base / kLegacyDirName;
  return base / kDirName;
}

void migrate_data_dir() {
  if (std::getenv(kDataDirVariable) != nullptr) return;
  auto base = application_support_dir();
  if (!base) return;
  std::filesystem::path current = *base / kDirName;
  std::filesystem::path legacy = *base / kLegacyDirName;
  // The rename is skipped when the current folder exists, so two folders are never merged or
  // overwritten.
  if (files::entry_exists(current) || !holds_stores(legacy)) return;
  // If the rename fails, the current folder stays absent and data_dir keeps resolving to the
  // legacy folder, so the stores remain reachable.
  if (::rename(legacy.c_str(), current.c_str()) != 0) {
    logging::line("Could not rename the data directory: {}", files::error_text(errno));
  }
}

Settings load(const std::filesystem::path& dir) {
  files::remove_stale_temporaries(dir / kFileName);
  auto text = files::read_all(dir / kFileName);
  // Because from_json is strict, a single bad value such as "mode": "blue" turns the whole file
  // into defaults.
  if (!text) return Settings{};
  return parse(*text).value_or(Settings{});
}

Status save(const std::filesystem::path& dir, const Settings& settings) {
  // A failure here returns before anything is written.
  if (auto made = files::create_dirs(dir); !made) return made;
  auto text = json::pretty(to_json(settings));
  if (!text) return fail(text.error());
  // The predicate counts the existing text as readable only when the strict parse accepts all of
  // it.
  files::keep_if_unreadable(dir / kFileName, [](std::string_view old) { return parse(old).has_value(); });
  return files::replace_contents(dir / kFileName, *text);
}

}  // namespace settings

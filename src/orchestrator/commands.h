#pragma once
// The back ends of the pages' commands that belong to no store of their own:
// API keys, the support destinations, saving the settings with all that a
// change of settings sets in motion, dictionary edits, the state query and
// showing and hiding the main window. Main thread, except where noted.

#include <string>
#include <string_view>
#include <vector>

#include "dictionary.h"
#include "orchestrator/app.h"
#include "result.h"
#include "settings.h"

namespace orchestrator {

// "openai", "openrouter", "groq", "local", exactly; else "unknown provider: {text}".
Result<settings::Provider> parse_provider(std::string_view text);

// Whether the keychain holds a key for the provider; false for an unknown name.
bool has_api_key(const AppHandle& handle, std::string_view provider);

// Stores `key` for the provider, or deletes the stored one when `key` is empty.
Status set_api_key(const AppHandle& handle, std::string_view provider, const std::string& key);

// Starts the system's `open` with `address`, not waited for; fails with
// "could not open the browser: {error}".
Status open_in_browser(const AppHandle& handle, std::string_view address);

// Opens the support destination "privacy", "terms" or "email".
Status open_support(const AppHandle& handle, std::string_view which);

// Saves `next` and then brings the running program in line with it: launch
// at login, the appearance (event and application icon), the dictation key,
// the loaded models and the pending model choice. Fails only with the save error.
Status set_settings(const AppHandle& handle, const settings::Settings& next);

// Replaces the entry with the same id in place, or appends it (with a new
// "dict-…" id when its id is empty); answers the whole list as saved.
Result<std::vector<dictionary::DictEntry>> upsert_dictionary_entry(dictionary::DictEntry entry);
// Removes every entry with this id and saves the list, also when none was removed.
Result<std::vector<dictionary::DictEntry>> delete_dictionary_entry(std::string_view id);

// "dict-" and the nanoseconds since the Unix epoch ("dict-0" before it).
std::string new_dictionary_id();

// The dictation state's name: "idle", "recording", "transcribing", "injecting", "done" or "error".
std::string get_state(const AppHandle& handle);

// Regular activation policy, then the main window shown and focused; failures ignored.
void show_main(const AppHandle& handle);
// The main window hidden, then the accessory policy; failures ignored.
void hide_main(const AppHandle& handle);
// show_main, then "show-page" with "account" to the pages.
void show_help(const AppHandle& handle);

}  // namespace orchestrator

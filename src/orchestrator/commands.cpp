/*
 * Backs the page commands that have no store of their own. These map provider names to
 * settings::Provider for the keychain, open support addresses with the system `open`, and save
 * settings and then apply each difference from the previous file to the running program. They also
 * edit the dictionary by load, change and save, read the state name, and show or hide the main
 * window together with the activation policy. Each settings or dictionary command reads the data
 * directory again rather than keeping a copy.
 */
#include "orchestrator/commands.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>

#include "app_icon.h"
#include "keychain.h"
#include "logging.h"
#include "orchestrator/formatter_warm.h"
#include "orchestrator/launch_at_login.h"
#include "platform/services.h"
#include "platform/shell.h"
#include "platform/workspace.h"
#include "providers/local.h"
#include "formatter/host.h"
#include "hotkey.h"
#include "hotkey_supervisor.h"
#include "runtime/runtime.h"
#include "support.h"

namespace orchestrator {
namespace {

constexpr std::string_view MAIN_WINDOW = "main";

}  // namespace

Result<settings::Provider> parse_provider(std::string_view text) {
  // This is a linear scan of the name table, and only an exact, case-sensitive match is accepted.
  for (const auto& [value, name] : settings::kProviderStrings) {
    if (name == text) return value;
  }
  return fail(fmt::format("unknown provider: {}", text));
}

bool has_api_key(const AppHandle& handle, std::string_view provider) {
  auto parsed = parse_provider(provider);
  if (!parsed) return false;
  // Only the presence of a key matters, and its value is discarded.
  return keychain::get_key(*handle.services.credentials, *parsed).has_value();
}

Status set_api_key(const AppHandle& handle, std::string_view provider, const std::string& key) {
  auto parsed = parse_provider(provider);
  if (!parsed) return fail(parsed.error());
  // An empty key means delete, so a blank field on the page removes the stored key.
  if (key.empty()) return keychain::delete_key(*handle.services.credentials, *parsed);
  return keychain::set_key(*handle.services.credentials, *parsed, key);
}

Status open_in_browser(const AppHandle& handle, std::string_view address) {
  // The process is only started. Its exit status is never checked, so only a failure to launch is
  // reported.
  auto started = handle.services.workspace->spawn("open", {std::string(address)});
  if (!started) return fail("could not open the browser: " + started.error());
  return {};
}

Status open_support(const AppHandle& handle, std::string_view which) {
  auto url = support::support_url(which);
  if (!url) return fail(url.error());
  return open_in_browser(handle, *url);
}

Status set_settings(const AppHandle& handle, const settings::Settings& next) {
  App& app = handle.app;
  const auto dir = settings::data_dir();
  // The old settings are read from disk before saving, so every later comparison is against what
  // was stored, not against what the pages hold.
  const settings::Settings old = settings::load(dir);
  // A failed save returns before any side effect, so the running program keeps its previous
  // behaviour.
  if (auto saved = settings::save(dir, next); !saved) return saved;

  if (old.launch_at_login != next.launch_at_login) {
    // The settings are already saved here, so a failure to apply launch at login is only logged.
    if (auto applied = apply_launch_at_login(handle, next.launch_at_login); !applied) {
      logging::line("could not set launch at login: {}", applied.error());
    }
  }
  if (old.appearance != next.appearance) {
    emit(handle, "appearance-changed", settings::to_json(next.appearance));
    app_icon::refresh(handle, next.appearance);
  }
  // The running listener picks up a new dictation key at once. Without a listener, the key takes
  // effect from the saved settings.
  if (auto listener = app.hotkey_handle.get()) listener->keycode->store(next.hotkey_keycode);

  const bool leaves_local = old.active_provider == settings::Provider::Local &&
                            next.active_provider != settings::Provider::Local;
  // The local model is unloaded when another model is chosen or the provider leaves Local. This
  // runs on a blocking thread, and the copied shared_ptr keeps the host alive until it finishes.
  if (old.local_model != next.local_model || leaves_local) {
    runtime::detach_blocking(handle.runtime, [host = app.model_host] { host->unload(); });
  }
  if (old.formatter_enabled && !next.formatter_enabled) {
    if (auto host = app.formatter_host) runtime::detach_blocking(handle.runtime, [host] { host->unload(); });
  } else if (!old.formatter_enabled && next.formatter_enabled) {
    spawn_formatter_warm(handle);
  }

  const auto pending = app.pending_choice.get();
  // The pending choice survives only if the provider is unchanged or now Local, and the model is
  // unchanged or is the pending one. For example, switching from Local to openai clears it, while
  // selecting the pending id keeps it.
  const bool provider_keeps = old.active_provider == next.active_provider ||
                              next.active_provider == settings::Provider::Local;
  const bool model_keeps = next.local_model == old.local_model || (pending && next.local_model == *pending);
  if (!(provider_keeps && model_keeps)) app.pending_choice.set(std::nullopt);
  return {};
}

std::string new_dictionary_id() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // Signed 64-bit nanoseconds reach the year 2262, far enough for an id.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A clock before the epoch gives a negative count, which is clamped to 0.
  return "dict-" + std::to_string(ns < 0 ? 0 : ns);
}

Result<std::vector<dictionary::DictEntry>> upsert_dictionary_entry(dictionary::DictEntry entry) {
  const auto dir = settings::data_dir();
  auto entries = dictionary::load_entries(dir);
  // An empty id marks a new entry, which is appended with a fresh id.
  if (entry.id.empty()) {
    entry.id = new_dictionary_id();
    entries.push_back(std::move(entry));
  } else {
    // Only the first entry with this id is replaced, and any later duplicates stay as they are.
    auto same = std::ranges::find(entries, entry.id, &dictionary::DictEntry::id);
    if (same != entries.end()) {
      *same = std::move(entry);
    } else {
      // An unknown non-empty id is appended and keeps its own id.
      entries.push_back(std::move(entry));
    }
  }
  if (auto saved = dictionary::save_entries(dir, entries); !saved) return fail(saved.error());
  return entries;
}

Result<std::vector<dictionary::DictEntry>> delete_dictionary_entry(std::string_view id) {
  const auto dir = settings::data_dir();
  auto entries = dictionary::load_entries(dir);
  // Every matching entry is removed. The list is saved even when nothing matched.
  std::erase_if(entries, [&](const dictionary::DictEntry& e) { return e.id == id; });
  if (auto saved = dictionary::save_entries(dir, entries); !saved) return fail(saved.error());
  return entries;
}

std::string get_state(const AppHandle& handle) {
  // The name is read under the state lock and turned into an owned string afterwards.
  return std::string(handle.app.dict_state.with([](const state_machine::DictState& s) {
    return state_machine::name(s);
  }));
}

void show_main(const AppHandle& handle) {
  auto& shell = handle.shell();
  (void)shell.set_activation_policy(platform::ActivationPolicy::Regular);
  // If the window cannot be shown, focusing is skipped but the Regular policy stays.
  if (!shell.show_window(MAIN_WINDOW)) return;
  (void)shell.focus_window(MAIN_WINDOW);
}

void hide_main(const AppHandle& handle) {
  auto& shell = handle.shell();
  (void)shell.hide_window(MAIN_WINDOW);
  // Any rebind capture is ended when the window hides, before the policy returns to accessory.
  end_rebind_capture(handle);
  (void)shell.set_activation_policy(platform::ActivationPolicy::Accessory);
}

void show_help(const AppHandle& handle) {
  show_main(handle);
  // The page switch is sent after the window is shown, so the pages receive it while visible.
  emit(handle, "show-page", json::Value("account"));
}

}  // namespace orchestrator

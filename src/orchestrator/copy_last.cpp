/*
 * Keeps the last dictation's text in App::last_copyable and puts it back on the pasteboard on
 * demand. At start-up the text is seeded from history and the stored shortcut is registered. The
 * shortcut the facility accepted is kept in copy_last_hotkey, which handle_copy_last_shortcut
 * compares incoming presses against. A rebind registers the new chord before releasing the old
 * one, then writes the chord into the settings file.
 */
#include "orchestrator/copy_last.h"

#include <limits>
#include <vector>

#include "history_read.h"
#include "logging.h"
#include "pasteboard.h"
#include "platform/services.h"
#include "settings.h"
#include "support.h"

namespace orchestrator {

std::optional<std::string> last_text_in_history() {
  // The whole history is read, with no limit, and the first entry in read order with non-empty
  // text wins. Empty entries are skipped, and an empty history gives none.
  for (auto& entry : history::read_recent(settings::data_dir(), std::numeric_limits<size_t>::max())) {
    if (!entry.text.empty()) return std::move(entry.text);
  }
  return std::nullopt;
}

bool seed_last_copyable(App& app, std::optional<std::string> text) {
  const bool has = text.has_value();
  // Passing none clears the text, so copy_last then does nothing.
  app.last_copyable.set(std::move(text));
  return has;
}

void copy_last(const AppHandle& handle) {
  auto text = handle.app.last_copyable.get();
  if (!text) return;
  // A terminal's Shift+Insert, the keys the hint after a paste it did not take names, pastes the
  // PRIMARY selection: there the words go into it too, as that paste put them.
  const auto& services = handle.services;
  std::vector<platform::Pasteboard*> boards{services.pasteboard};
  // The selection is written too only when both the selection and workspace services exist and the
  // front application pastes with Shift+Insert.
  if (services.selection != nullptr && services.workspace != nullptr &&
      services.workspace->front_paste_chord() == platform::PasteChord::ShiftInsert) {
    boards.push_back(services.selection);
  }
  for (platform::Pasteboard* board : boards) {
    // A failed write is logged and the remaining board is still tried.
    if (auto written = pasteboard::write_text(*board, *text); !written) {
      logging::line("copy last dictation failed: {}", written.error());
    }
  }
}

Status copy_text(const AppHandle& handle, std::string_view text) {
  auto written = pasteboard::write_text(*handle.services.pasteboard, text);
  if (!written) return fail(written.error());
  return {};
}

void register_copy_last_shortcut(const AppHandle& handle, std::string_view text) {
  auto parsed = platform::parse_shortcut(text);
  if (!parsed) {
    logging::line("copy-last shortcut {} unparsable: {}", support::quoted(text), parsed.error());
    return;
  }
  auto* shortcuts = handle.services.shortcuts;
  if (!shortcuts) {
    logging::line("copy-last shortcut unavailable: {}", "no shortcut facility");
    return;
  }
  if (auto registered = shortcuts->register_shortcut(*parsed); !registered) {
    logging::line("copy-last shortcut unavailable: {}", registered.error());
    return;
  }
  // The shortcut is stored only after registration succeeds, so copy_last_shortcut_registered is
  // true only for a working shortcut.
  handle.app.copy_last_hotkey.set(std::make_shared<const platform::Shortcut>(*parsed));
}

void handle_copy_last_shortcut(const AppHandle& handle, const platform::Shortcut& shortcut,
                               platform::ShortcutState state) {
  const bool ours = handle.app.copy_last_hotkey.with(
      [&](const std::shared_ptr<const platform::Shortcut>& stored) { return stored && *stored == shortcut; });
  // Only the press is acted on, so releasing the keys does not copy a second time. Any other
  // shortcut is ignored.
  if (ours && state == platform::ShortcutState::Pressed) copy_last(handle);
}

Status rebind_copy_last_shortcut(const AppHandle& handle, std::string_view chord) {
  auto parsed = platform::parse_shortcut(chord);
  if (!parsed) return fail("unusable shortcut: " + parsed.error());
  auto* shortcuts = handle.services.shortcuts;
  if (!shortcuts) return fail("system-wide shortcuts are not available");
  const auto old = handle.app.copy_last_hotkey.get();
  // A chord that is already registered, such as rebinding to the current one, is not registered
  // twice.
  if (!shortcuts->is_registered(*parsed)) {
    if (auto registered = shortcuts->register_shortcut(*parsed); !registered) return registered;
  }
  // The old chord is released only after the new one is in place, and not when the two are the
  // same.
  if (old && *old != *parsed) (void)shortcuts->unregister_shortcut(*old);
  handle.app.copy_last_hotkey.set(std::make_shared<const platform::Shortcut>(*parsed));

  const auto dir = settings::data_dir();
  // The settings are reloaded and only the shortcut field is changed. If the save fails, the error
  // is returned but the new shortcut stays active in memory.
  auto stored = settings::load(dir);
  stored.copy_last_shortcut = std::string(chord);
  return settings::save(dir, stored);
}

bool copy_last_shortcut_registered(const AppHandle& handle) {
  return handle.app.copy_last_hotkey.get() != nullptr;
}

}  // namespace orchestrator

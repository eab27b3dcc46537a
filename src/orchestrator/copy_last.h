#pragma once
// The text of the last dictation, copied again on demand: from the status-bar
// item "Copy last dictation" and from a system-wide shortcut that the user
// can rebind from the Settings page.

#include <optional>
#include <string>
#include <string_view>

#include "orchestrator/app.h"
#include "platform/global_shortcut.h"
#include "result.h"

namespace orchestrator {

// The newest history entry's non-empty text, for seeding at start-up.
std::optional<std::string> last_text_in_history();

// Replaces the text to copy; answers whether there is one now.
bool seed_last_copyable(App& app, std::optional<std::string> text);

// Puts the last dictation's text on the pasteboard; nothing when there is
// none; a failure is printed.
void copy_last(const AppHandle& handle);

// Puts `text` on the pasteboard; fails with "the pasteboard rejected the write".
Status copy_text(const AppHandle& handle, std::string_view text);

// Registers the shortcut stored in the settings; failures are printed and
// leave the program without a shortcut.
void register_copy_last_shortcut(const AppHandle& handle, std::string_view text);

// Presses of the registered copy-last shortcut copy the last text.
void handle_copy_last_shortcut(const AppHandle& handle, const platform::Shortcut& shortcut,
                               platform::ShortcutState state);

// Moves the copy-last shortcut to `chord` and stores it in the settings. The
// old shortcut stays when `chord` is unusable ("unusable shortcut: {}") or
// cannot be registered (the shortcut facility's text).
Status rebind_copy_last_shortcut(const AppHandle& handle, std::string_view chord);

bool copy_last_shortcut_registered(const AppHandle& handle);

}  // namespace orchestrator

#pragma once
// The calls from the shell's start-up and commands into modules that are
// built separately (launch at login, the hotkey supervisor, the formatter's
// warm-up, self-update), gathered in one place so that each is wired once.
// Where a module is not part of this build yet, its stand-in says so.

#include <cstdint>
#include <functional>

#include "json/json.h"
#include "orchestrator/app.h"
#include "result.h"

namespace updater {
struct Handle;
}

namespace wiring {

// Hands the self-update's parts to the update commands and the timer. Until
// called (tests of the logic), the status reads "unknown" and no pass runs.
void use_updater(const updater::Handle& handle);

// Turns launch at login on or off for the current user.
Status apply_launch_at_login(const orchestrator::AppHandle& handle, bool enabled);
// Brings the login item in line with the settings; failures are printed.
void reconcile_launch_at_login(const orchestrator::AppHandle& handle);
// Starts the task that unloads the formatter's model once idle.
void spawn_formatter_idle_sweeper(const orchestrator::AppHandle& handle);
// Loads the auto formatter's model in the background; returns at once.
void spawn_formatter_warm(const orchestrator::AppHandle& handle);
// Starts the hotkey listener (and its supervisor) with this dictation key.
void start_hotkey_supervisor(const orchestrator::AppHandle& handle, uint16_t keycode);
// Rebind mode: the next key down becomes the dictation key.
Status start_rebind_capture(const orchestrator::AppHandle& handle);

// The self-update state as the pages see it.
json::Value update_payload(const orchestrator::AppHandle& handle);
// One update pass at once; `done` gets the payload afterwards, on a runtime thread.
void check_for_update(const orchestrator::AppHandle& handle, std::function<void(json::Value)> done);
// Ends the process and starts the installed program again.
void restart_for_update(const orchestrator::AppHandle& handle);
// Starts the periodic update check.
void spawn_update_timer(const orchestrator::AppHandle& handle);

}  // namespace wiring

#pragma once
// Makes the login item follow the setting `launch_at_login`.

#include "orchestrator/app.h"
#include "result.h"

namespace orchestrator {

// Turns the login item on or off; fails with the system's text.
Status apply_launch_at_login(const AppHandle& handle, bool enabled);

// Once at start-up: makes the login item match the saved setting. When the
// system cannot tell its state, only a wanted "on" is applied. A failure is
// written to standard error as "could not reconcile launch at login: ...".
void reconcile_launch_at_login(const AppHandle& handle);

}  // namespace orchestrator

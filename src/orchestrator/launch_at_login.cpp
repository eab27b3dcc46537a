/*
 * Makes the system login item follow the saved launch_at_login setting. It turns the item on or
 * off only when the item differs from the setting.
 */
#include "orchestrator/launch_at_login.h"

#include "logging.h"
#include "platform/login_item.h"
#include "platform/services.h"
#include "settings.h"

namespace orchestrator {

Status apply_launch_at_login(const AppHandle& handle, bool enabled) {
  platform::LoginItem* item = handle.services.login_item;
  // The same text is used by reconcile when it cannot ask the system.
  if (item == nullptr) return fail("no login item facility");
  return enabled ? item->enable() : item->disable();
}

void reconcile_launch_at_login(const AppHandle& handle) {
  const bool wanted = settings::load(settings::data_dir()).launch_at_login;
  Status applied;
  Result<bool> enabled = handle.services.login_item != nullptr ? handle.services.login_item->is_enabled()
                                                                : Result<bool>(fail("no login item facility"));
  if (enabled) {
    // With a known state only a mismatch is applied. For example, saved on with the item off leads
    // to enable().
    if (*enabled != wanted) applied = apply_launch_at_login(handle, wanted);
  } else if (wanted) {
    // The system cannot tell: an "on" is applied, an "off" left alone.
    applied = apply_launch_at_login(handle, true);
  }
  if (!applied) logging::line("could not reconcile launch at login: {}", applied.error());
}

}  // namespace orchestrator

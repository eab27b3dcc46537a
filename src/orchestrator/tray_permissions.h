#pragma once
// The status-bar warning for a missing permission, and the two commands that
// ask for a permission and open a pane of the system settings.

#include <string_view>

#include "orchestrator/app.h"
#include "permissions.h"
#include "result.h"

namespace orchestrator {

// Names the most important missing permission in the warning item at the top
// of the status-bar menu and in the icon's tooltip and picture, or takes the
// warning away when nothing is missing. Failures of the menu and icon are ignored.
void update_tray_for_permissions(const AppHandle& handle, const permissions::PermissionStatus& status);

// Asks for the permission named `which`; fails with "unknown permission: {}".
Status request_permission(const AppHandle& handle, std::string_view which);

// Opens the settings pane `url` names when it is a System Settings address
// ("x-apple.systempreferences:…"); ignores any other. Fails where the
// desktop has no such pane, with a text that says so.
Status open_settings_pane(const AppHandle& handle, std::string_view url);

}  // namespace orchestrator

/*
 * Keeps the status-bar menu and icon in step with a permission reading, and forwards the two
 * permission commands. update_tray_for_permissions picks one warning text, then adds or removes
 * the warning item and its separator at the top of the menu, using the App's two shown flags to
 * know what is already there. It also sets the icon's tooltip and picture from the same warning.
 * open_settings_pane passes on only System Settings addresses.
 */
#include "orchestrator/tray_permissions.h"

#include <optional>
#include <string>

#include "platform/services.h"
#include "platform/tray.h"
#include "platform/workspace.h"

namespace orchestrator {

namespace {

constexpr std::string_view INPUT_MONITORING_OFF = "Input Monitoring is off, the hotkey can't work";
constexpr std::string_view ACCESSIBILITY_OFF = "Accessibility is off, words can't be placed";
constexpr std::string_view MICROPHONE_OFF = "Microphone is off, nothing can be heard";
constexpr std::string_view NORMAL_TOOLTIP = "Ostrel Voice";
constexpr std::string_view SETTINGS_SCHEME = "x-apple.systempreferences:";

// Only the first missing permission in this order is named.
std::optional<std::string_view> warning_for(const permissions::PermissionStatus& status) {
  if (!status.input_monitoring) return INPUT_MONITORING_OFF;
  if (!status.accessibility) return ACCESSIBILITY_OFF;
  if (status.microphone == false) return MICROPHONE_OFF;
  return std::nullopt;
}

}  // namespace

void update_tray_for_permissions(const AppHandle& handle, const permissions::PermissionStatus& status) {
  App& app = handle.app;
  const auto warning = warning_for(status);

  auto menu = app.tray_menu.get();
  auto item = app.permission_item.get();
  auto separator = app.permission_separator.get();
  // When any of the three is missing, the menu is left as it is, but the icon below is still
  // updated.
  if (menu && item && separator) {
    auto& m = **menu;
    if (warning) {
      // A failed step leaves its shown flag false so the next change tries again.
      [&] {
        if (!(*item)->set_text(*warning)) return;
        // The item goes in at index 0 before the separator goes in at index 1, so the separator
        // sits under it. If the item cannot be inserted, the separator is not tried.
        if (!app.permission_item_shown.load()) {
          bool inserted = m.insert(*item, 0).has_value();
          app.permission_item_shown.store(inserted);
          if (!inserted) return;
        }
        if (!app.permission_separator_shown.load()) {
          app.permission_separator_shown.store(m.insert(*separator, 1).has_value());
        }
      }();
    } else {
      (void)m.remove(**separator);
      (void)m.remove(**item);
      app.permission_item_shown.store(false);
      app.permission_separator_shown.store(false);
    }
  }

  if (auto icon = app.status_bar_icon.get()) {
    (void)(*icon)->set_tooltip(warning ? *warning : NORMAL_TOOLTIP);
    (void)(*icon)->set_picture(warning ? platform::TrayPicture::Warning : platform::TrayPicture::Normal);
  }
}

Status request_permission(const AppHandle& handle, std::string_view which) {
  auto permission = permissions::Permission::parse(which);
  if (!permission) return fail(permission.error());
  permissions::request(*handle.services.permissions, *permission);
  return {};
}

Status open_settings_pane(const AppHandle& handle, std::string_view url) {
  if (!url.starts_with(SETTINGS_SCHEME)) return {};
  return handle.services.workspace->open_settings_pane(std::string(url));
}

}  // namespace orchestrator

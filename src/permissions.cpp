/*
 * Maps between the pages' permission names, the platform's permission queries and requests, and
 * the JSON the pages receive.
 */
#include "permissions.h"

#include <fmt/format.h>

namespace permissions {

Result<Permission> Permission::parse(std::string_view name) {
  if (name == "accessibility") return Permission(Accessibility);
  if (name == "input_monitoring") return Permission(InputMonitoring);
  if (name == "microphone") return Permission(Microphone);
  return fail(fmt::format("unknown permission: {}", name));
}

json::Value to_json(const PermissionStatus& status) {
  json::Value out = json::Value::object();
  out["accessibility"] = status.accessibility;
  out["input_monitoring"] = status.input_monitoring;
  // A microphone that was never asked is sent as null, so a page can tell it apart from a refusal.
  out["microphone"] = status.microphone ? json::Value(*status.microphone) : json::Value(nullptr);
  return out;
}

PermissionStatus check(platform::Permissions& system) {
  PermissionStatus status;
  status.accessibility = system.accessibility_trusted();
  status.input_monitoring = system.input_monitoring_granted();
  // Denied and Restricted both read as false, so the tray warns for either. NotDetermined leaves
  // the value empty and gives no warning.
  switch (system.microphone_authorization()) {
    case platform::MicrophoneAuthorization::NotDetermined:
      break;
    case platform::MicrophoneAuthorization::Authorized:
      status.microphone = true;
      break;
    case platform::MicrophoneAuthorization::Denied:
    case platform::MicrophoneAuthorization::Restricted:
      status.microphone = false;
      break;
  }
  return status;
}

void request(platform::Permissions& system, Permission which) {
  // Each request only starts the system's prompt. The new state appears in a later check, for
  // instance on the watcher's next poll.
  switch (which) {
    case Permission::Accessibility:
      system.prompt_accessibility();
      break;
    case Permission::InputMonitoring:
      system.request_input_monitoring();
      break;
    case Permission::Microphone:
      system.request_microphone();
      break;
  }
}

void request_microphone(platform::Permissions& system) { request(system, Permission::Microphone); }

}  // namespace permissions

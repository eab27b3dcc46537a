#pragma once
// The three permissions dictation needs: Accessibility (to paste and read the
// caret), Input Monitoring (to watch the hotkey) and the microphone.

#include <optional>
#include <string_view>

#include "json/json.h"
#include "platform/permissions.h"
#include "result.h"

namespace permissions {

// Which permission to ask for, by the name the pages send.
class Permission {
 public:
  enum Value { Accessibility, InputMonitoring, Microphone };
  constexpr Permission(Value value) : value_(value) {}  // NOLINT(google-explicit-constructor)
  constexpr operator Value() const { return value_; }   // NOLINT(google-explicit-constructor)

  // "accessibility", "input_monitoring" or "microphone", exactly; else
  // "unknown permission: {name}".
  static Result<Permission> parse(std::string_view name);

 private:
  Value value_;
};

struct PermissionStatus {
  bool accessibility = false;
  bool input_monitoring = false;
  std::optional<bool> microphone;  // none: the user was never asked
  bool operator==(const PermissionStatus&) const = default;
};
// {"accessibility":…,"input_monitoring":…,"microphone":… or null}
json::Value to_json(const PermissionStatus& status);

// Reads all three at once. Does not fail.
PermissionStatus check(platform::Permissions& system);

// Asks the system for `which`; its answer is not awaited.
void request(platform::Permissions& system, Permission which);
void request_microphone(platform::Permissions& system);

}  // namespace permissions

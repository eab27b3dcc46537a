#pragma once
// Where the self-update stands, as the pages see it, and how long the update
// timer waits after each outcome.

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "json/json.h"

namespace updater::policy {

struct Unknown {
  bool operator==(const Unknown&) const = default;
};
struct Checking {
  bool operator==(const Checking&) const = default;
};
struct UpToDate {
  bool operator==(const UpToDate&) const = default;
};
// A newer version was downloaded, but dictation did not become idle in time.
struct Waiting {
  std::string version;
  bool operator==(const Waiting&) const = default;
};
// The newer version is installed and takes effect at the next start.
struct Ready {
  std::string version;
  std::optional<std::string> notes;
  bool operator==(const Ready&) const = default;
};
// A newer version exists, but this copy cannot replace itself or its install failed.
struct Blocked {
  std::string version;
  bool operator==(const Blocked&) const = default;
};
// The updater could not be built, or the check or the download failed.
struct Unreachable {
  bool operator==(const Unreachable&) const = default;
};

using UpdateStatus = std::variant<Unknown, Checking, UpToDate, Waiting, Ready, Blocked, Unreachable>;

// {"state":"<snake_case variant>", then the variant's fields in order}; a
// missing note is written as null.
json::Value to_json(const UpdateStatus& status);

// How long the update timer sleeps when `status` is held after a pass:
// 300 s while waiting, 1800 s when unreachable, six hours otherwise.
std::chrono::seconds delay_after(const UpdateStatus& status);

}  // namespace updater::policy

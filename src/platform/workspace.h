#pragma once
// The running applications and starting programs.

#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace platform {

// Safe from any thread.
class Workspace {
 public:
  Workspace() = default;
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  virtual ~Workspace() = default;

  // The localized name of the front application; none when there is no front
  // application or it has no name.
  virtual std::optional<std::string> frontmost_app_name() = 0;
  // Starts `program` with `args` (no shell; not waited for). Fails when it
  // cannot be started.
  virtual Status spawn(const std::string& program, const std::vector<std::string>& args) = 0;
};

}  // namespace platform

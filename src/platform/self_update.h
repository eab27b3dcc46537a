#pragma once
// What the self-update needs of the operating system: where the running
// executable lives, swapping a freshly unpacked application folder in for the
// installed one, and starting the program again from its folder.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "result.h"

namespace platform {

class SelfUpdate {
 public:
  SelfUpdate() = default;
  SelfUpdate(const SelfUpdate&) = delete;
  SelfUpdate& operator=(const SelfUpdate&) = delete;
  virtual ~SelfUpdate() = default;

  // The running program's executable as it was when the program started (an
  // install replaces the folder it sits in, so the path is taken early).
  // Fails when the system cannot tell. Safe from any thread.
  virtual Result<std::filesystem::path> executable() const = 0;

  // Puts the complete folder `staged` (a sibling of `installed`, on the same
  // file system) in the place of `installed` in one step, and fails where the
  // system cannot do it in one step. Afterwards `installed` holds what
  // `staged` held and `staged` holds the previous copy, for the caller to
  // remove. On failure both are as they were. Blocks; call from the blocking pool.
  virtual Status swap_in(const std::filesystem::path& staged, const std::filesystem::path& installed) = 0;

  // Replaces this process with a fresh start of `executable()` under the
  // arguments it started with. Returns only on failure, with the system's text.
  virtual Status relaunch() = 0;
};

// The running system's implementation, for the program's own executable.
std::unique_ptr<SelfUpdate> make_system_self_update();

// The same for a given executable and arguments (argv[0] first): for tools
// and tests that act on a copy installed elsewhere.
std::unique_ptr<SelfUpdate> make_system_self_update(std::filesystem::path executable, std::vector<std::string> args);

}  // namespace platform

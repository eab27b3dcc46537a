/*
 * A workspace double for tests: they script the front application and the spawn outcome, then read
 * back every spawn request in order. All state sits behind one mutex, so reads are consistent with
 * concurrent calls.
 */
#pragma once
// A scripted front application and a record of the programs started.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/workspace.h"

namespace platform::fake {

class FakeWorkspace final : public Workspace {
 public:
  // Compared with the defaulted ==, so a test expectation must match the program and every
  // argument in the same order.
  struct Spawned {
    std::string program;
    std::vector<std::string> args;
    bool operator==(const Spawned&) const = default;
  };

  std::optional<std::string> frontmost_app_name() override;
  Status spawn(const std::string& program, const std::vector<std::string>& args) override;

  void set_front_app(std::optional<std::string> name);
  void fail_spawn(std::optional<std::string> error);
  std::vector<Spawned> spawned() const;

 private:
  mutable std::mutex mutex_;
  // Left empty, frontmost_app_name reports no front application.
  std::optional<std::string> front_;
  std::optional<std::string> spawn_error_;
  std::vector<Spawned> spawned_;
};

}  // namespace platform::fake

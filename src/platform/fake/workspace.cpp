/*
 * Serves a scripted front application name and records each spawn request, all under one mutex. A
 * spawn succeeds unless an error text was set through fail_spawn.
 */
#include "platform/fake/workspace.h"

namespace platform::fake {

std::optional<std::string> FakeWorkspace::frontmost_app_name() {
  std::lock_guard lock(mutex_);
  return front_;
}

Status FakeWorkspace::spawn(const std::string& program, const std::vector<std::string>& args) {
  std::lock_guard lock(mutex_);
  // Recorded before the error check, so a failed spawn still appears in spawned();
  // fail_spawn(std::nullopt) makes later spawns succeed again.
  spawned_.push_back({program, args});
  if (spawn_error_) return fail(*spawn_error_);
  return {};
}

void FakeWorkspace::set_front_app(std::optional<std::string> name) {
  std::lock_guard lock(mutex_);
  front_ = std::move(name);
}

void FakeWorkspace::fail_spawn(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  spawn_error_ = std::move(error);
}

std::vector<FakeWorkspace::Spawned> FakeWorkspace::spawned() const {
  std::lock_guard lock(mutex_);
  return spawned_;
}

}  // namespace platform::fake

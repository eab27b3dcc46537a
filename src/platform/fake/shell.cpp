/*
 * Records shell calls in order and tracks which known windows are visible and where they were
 * placed. The set of windows given at construction is fixed, and show, hide and position fail for
 * any other label. Work meant for the main thread runs at once on the calling thread.
 */
#include "platform/fake/shell.h"

namespace platform::fake {

FakeShell::FakeShell(std::set<std::string> windows) : windows_(std::move(windows)) {}

Status FakeShell::emit(std::string_view name, std::string_view payload) {
  std::function<void(std::string_view, std::string_view)> hook;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back({Call::Kind::Emit, std::string(name), std::string(payload)});
    // The emit hook is copied under the lock and called after release, so it may call back into
    // the shell, for example to show a window, without deadlocking.
    hook = on_emit_;
  }
  if (hook) hook(name, payload);
  return {};
}

void FakeShell::on_emit(std::function<void(std::string_view, std::string_view)> hook) {
  std::lock_guard lock(mutex_);
  on_emit_ = std::move(hook);
}

Status FakeShell::show_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  // The call is logged before the label is checked, so failed shows and hides still appear in
  // calls().
  calls_.push_back({Call::Kind::Show, std::string(label), {}});
  if (!windows_.contains(std::string(label))) return fail("window not found");
  visible_.insert(std::string(label));
  return {};
}

Status FakeShell::hide_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  calls_.push_back({Call::Kind::Hide, std::string(label), {}});
  if (!windows_.contains(std::string(label))) return fail("window not found");
  visible_.erase(std::string(label));
  return {};
}

void FakeShell::run_on_main(std::function<void()> fn) { fn(); }

void FakeShell::run_on_main_sync(std::function<void()> fn) { fn(); }

std::vector<FakeShell::Call> FakeShell::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeShell::events(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& call : calls_) {
    if (call.kind == Call::Kind::Emit && call.name == name) out.push_back(call.payload);
  }
  return out;
}

// Only the call log is cleared; visibility, positions and the emit hook stay.
void FakeShell::clear() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

bool FakeShell::window_visible(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return visible_.contains(std::string(label));
}

bool FakeShell::has_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  return windows_.contains(std::string(label));
}

Status FakeShell::set_window_position(std::string_view label, WindowPosition position) {
  std::lock_guard lock(mutex_);
  // A scripted move failure reports the same error as an unknown window, and moves are not logged
  // in calls().
  if (fail_moves_ || !windows_.contains(std::string(label))) return fail("window not found");
  positions_.insert_or_assign(std::string(label), position);
  return {};
}

Result<std::optional<Monitor>> FakeShell::primary_monitor() {
  std::lock_guard lock(mutex_);
  return monitor_;
}

std::optional<WindowPosition> FakeShell::window_position(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = positions_.find(label);
  if (it == positions_.end()) return std::nullopt;
  return it->second;
}

void FakeShell::set_primary_monitor(Result<std::optional<Monitor>> monitor) {
  std::lock_guard lock(mutex_);
  monitor_ = std::move(monitor);
}

void FakeShell::fail_moves(bool fail) {
  std::lock_guard lock(mutex_);
  fail_moves_ = fail;
}

}  // namespace platform::fake

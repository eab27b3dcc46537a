/*
 * Holds an enabled flag in memory and records every enable and disable call, including one that a
 * scripted error makes fail, in which case the flag keeps its old value.
 */
#include "platform/fake/login_item.h"

namespace platform::fake {

Status FakeLoginItem::enable() {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("enable");
  if (change_error_) return fail(*change_error_);
  enabled_ = true;
  return {};
}

Status FakeLoginItem::disable() {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("disable");
  if (change_error_) return fail(*change_error_);
  enabled_ = false;
  return {};
}

Result<bool> FakeLoginItem::is_enabled() {
  std::lock_guard lock(mutex_);
  // A query is not recorded in calls(), whether or not it fails.
  if (query_error_) return fail(*query_error_);
  return enabled_;
}

void FakeLoginItem::set_enabled(bool on) {
  std::lock_guard lock(mutex_);
  enabled_ = on;
}

void FakeLoginItem::fail_query(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  query_error_ = std::move(error);
}

void FakeLoginItem::fail_changes(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  change_error_ = std::move(error);
}

std::vector<std::string> FakeLoginItem::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace platform::fake

/*
 * Records shortcut registrations in a vector under one mutex, and logs each register and
 * unregister attempt before checking it, so failed attempts appear in log() too. Combinations
 * marked by hold_elsewhere make registration fail, and fire hands a press to the handler only for
 * a combination that is registered at that moment.
 */
#include "platform/fake/global_shortcut.h"

#include <algorithm>

namespace platform::fake {

void FakeGlobalShortcuts::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

Status FakeGlobalShortcuts::register_shortcut(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  log_.push_back("register " + shortcut_text(shortcut));
  // A combination already registered here is refused the same way as one held elsewhere, so
  // registering twice fails.
  if (std::ranges::find(held_, shortcut) != held_.end() || std::ranges::find(registered_, shortcut) != registered_.end())
    return fail("shortcut " + shortcut_text(shortcut) + " is already taken by another application");
  registered_.push_back(shortcut);
  return {};
}

Status FakeGlobalShortcuts::unregister_shortcut(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  log_.push_back("unregister " + shortcut_text(shortcut));
  auto it = std::ranges::find(registered_, shortcut);
  if (it == registered_.end()) return fail("shortcut " + shortcut_text(shortcut) + " is not registered");
  registered_.erase(it);
  return {};
}

bool FakeGlobalShortcuts::is_registered(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  return std::ranges::find(registered_, shortcut) != registered_.end();
}

void FakeGlobalShortcuts::hold_elsewhere(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  held_.push_back(shortcut);
}

void FakeGlobalShortcuts::fire(const Shortcut& shortcut, ShortcutState state) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    if (std::ranges::find(registered_, shortcut) == registered_.end()) return;
    // The handler is copied under the lock and called after the lock is released, so a handler may
    // call back into this object, for example to unregister, without deadlocking on the mutex.
    handler = handler_;
  }
  if (handler) handler(shortcut, state);
}

std::vector<Shortcut> FakeGlobalShortcuts::registered() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

std::vector<std::string> FakeGlobalShortcuts::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

}  // namespace platform::fake

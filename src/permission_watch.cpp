/*
 * Polls the permissions on a background thread and reports the first reading and each change. The
 * Watcher's thread runs run(), which sleeps on a condition variable for each interval. This lets
 * the destructor set stopping_ and wake it at once instead of after a full interval.
 */
#include "permission_watch.h"

#include <pthread.h>

#include "platform/services.h"

namespace permission_watch {

void start(const orchestrator::AppHandle& handle, ChangeHandler on_change) {
  // Lives as long as the program: nothing stops the watch.
  static auto* watcher = new Watcher(handle, std::move(on_change));
  (void)watcher;
}

Watcher::Watcher(const orchestrator::AppHandle& handle, ChangeHandler on_change, std::chrono::milliseconds interval)
    : thread_([this, handle, on_change = std::move(on_change), interval]() mutable {
        pthread_setname_np(pthread_self(), "permissions");
        run(handle, std::move(on_change), interval);
      }) {}

Watcher::~Watcher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Watcher::run(orchestrator::AppHandle handle, ChangeHandler on_change, std::chrono::milliseconds interval) {
  auto& system = *handle.services.permissions;
  auto report = [&](const permissions::PermissionStatus& status) {
    on_change(status);
    orchestrator::emit(handle, "permissions-changed", permissions::to_json(status));
  };

  permissions::PermissionStatus last = permissions::check(system);
  report(last);
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // wait_for with a predicate gives true only when stopping_ was set. A plain time-out gives
      // false and falls through to the next reading.
      if (wake_.wait_for(lock, interval, [this] { return stopping_; })) return;
    }
    auto now = permissions::check(system);
    if (now == last) continue;
    report(now);
    last = now;
  }
}

}  // namespace permission_watch

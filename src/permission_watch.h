#pragma once
// Watches the three permissions on a thread of its own and reports the first
// reading and every change.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "orchestrator/app.h"
#include "permissions.h"

namespace permission_watch {

using ChangeHandler = std::function<void(const permissions::PermissionStatus& status)>;

// How often the permissions are read.
inline constexpr std::chrono::milliseconds POLL_INTERVAL{2000};

// Starts the thread "permission-watch" and returns at once. It reads the
// permissions now and then every POLL_INTERVAL; for the first reading and
// every change it calls `on_change` and emits "permissions-changed". It runs
// until the program exits. Only the first call starts a watcher.
void start(const orchestrator::AppHandle& handle, ChangeHandler on_change);

// The same watcher, ended by its destructor (which waits for the thread).
class Watcher {
 public:
  Watcher(const orchestrator::AppHandle& handle, ChangeHandler on_change,
          std::chrono::milliseconds interval = POLL_INTERVAL);
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

 private:
  void run(orchestrator::AppHandle handle, ChangeHandler on_change, std::chrono::milliseconds interval);

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace permission_watch

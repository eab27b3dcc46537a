#pragma once
// Keeps one hotkey listener alive for as long as Input Monitoring allows and
// turns its events into dictation events and page events.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hotkey.h"
#include "orchestrator/app.h"
#include "permission_watch.h"

namespace hotkey_supervisor {

// Starts a listener for `keycode` (a failure is written to standard error as
// "hotkey listener unavailable: ..."), its dispatch thread, and the permission
// watcher whose reports start and stop the listener. Never fails; the first
// call per program does the work, later ones nothing. Lives until the program exits.
void start(const orchestrator::AppHandle& handle, uint16_t keycode);

// The same supervisor as an object, for the tests: its destructor stops the
// watcher, the listener and every dispatch thread and waits for them.
class Supervisor {
 public:
  Supervisor(const orchestrator::AppHandle& handle, uint16_t keycode,
             std::chrono::milliseconds poll_interval = permission_watch::POLL_INTERVAL);
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // What the permission watcher calls with each new status.
  void on_permissions(const permissions::PermissionStatus& status);

 private:
  void start_listener(uint16_t keycode);
  void stop_listener();

  orchestrator::AppHandle handle_;
  // The running listener's loop, through which the change handler stops it.
  orchestrator::Locked<std::shared_ptr<platform::TapStopper>> run_loop_;
  std::mutex threads_mutex_;
  std::vector<std::thread> dispatchers_;
  std::unique_ptr<permission_watch::Watcher> watcher_;
};

}  // namespace hotkey_supervisor

namespace orchestrator {

inline constexpr const char* LISTENER_NOT_RUNNING =
    "hotkey listener not running, grant Input Monitoring and it starts on its own";

// Puts the running listener into capture mode: its next key comes back as
// "hotkey-captured" (or Escape as "hotkey-capture-cancelled"). Fails without a listener.
Status start_rebind_capture(const AppHandle& handle);

// Ends a capture that is still waiting for its key, as Escape would ("hotkey-capture-cancelled"
// with {}); nothing without one. The main window hiding calls it: a capture nobody can see
// would take the next key typed in another application as the dictation key.
void end_rebind_capture(const AppHandle& handle);

// Emits "hotkey-captured" with {"keycode": keycode}; a failed emit is ignored.
void emit_hotkey_captured(const AppHandle& handle, uint16_t keycode);

// What the pages show of a key: {"label": its name ("Right Alt", the ISO
// key's character), "altgr": whether the layout makes it AltGr, "warning":
// why it cannot serve as the dictation key (the desktop holds it), or null}.
json::Value describe_key(const AppHandle& handle, uint16_t keycode);

// Why a captured key cannot be the dictation key, as the pages show it: a key
// the desktop holds as its own shortcut would start that too. None for a key
// that can be.
std::optional<std::string> refused_key(const AppHandle& handle, uint16_t keycode);

}  // namespace orchestrator

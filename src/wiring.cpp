#include "wiring.h"

#include "config/app_config.h"
#include "hotkey.h"
#include "platform/services.h"
#include "platform/shell.h"
#include "runtime/runtime.h"
#include "settings.h"

namespace wiring {

// Launch at login is built with the desktop back end; until it is part of
// this build the setting is stored and nothing else happens.
Status apply_launch_at_login(const orchestrator::AppHandle&, bool) { return {}; }
void reconcile_launch_at_login(const orchestrator::AppHandle&) {}

// The formatter's engine is built separately; without it there is nothing to warm.
void spawn_formatter_warm(const orchestrator::AppHandle&) {}
void spawn_formatter_idle_sweeper(const orchestrator::AppHandle&) {}

// The hotkey listener is built with the desktop back end.
void start_hotkey_supervisor(const orchestrator::AppHandle&, uint16_t) {}

Status start_rebind_capture(const orchestrator::AppHandle& handle) {
  auto listener = handle.app.hotkey_handle.get();
  if (!listener) return fail("hotkey listener not running, grant Input Monitoring and it starts on its own");
  listener->capturing->store(true);
  return {};
}

// Until self-update is part of this build no pass ever runs, so the status
// stays "unknown" and a forced check answers the same.
json::Value update_payload(const orchestrator::AppHandle&) {
  json::Value out = json::Value::object();
  out["current_version"] = std::string(config::PACKAGE_VERSION);
  out["auto_update"] = settings::load(settings::data_dir()).auto_update;
  json::Value status = json::Value::object();
  status["state"] = "unknown";
  out["status"] = std::move(status);
  return out;
}

void check_for_update(const orchestrator::AppHandle& handle, std::function<void(json::Value)> done) {
  runtime::spawn(handle.runtime, [](orchestrator::AppHandle handle, std::function<void(json::Value)> done)
                                     -> runtime::Task<void> {
    done(update_payload(handle));
    co_return;
  }(handle, std::move(done)));
}

void restart_for_update(const orchestrator::AppHandle& handle) { handle.shell().restart(); }

void spawn_update_timer(const orchestrator::AppHandle&) {}

}  // namespace wiring

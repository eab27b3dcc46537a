#include "wiring.h"

#include "config/app_config.h"
#include "hotkey.h"
#include "hotkey_supervisor.h"
#include "orchestrator/launch_at_login.h"
#include "platform/services.h"
#include "platform/shell.h"
#include "runtime/runtime.h"
#include "settings.h"

namespace wiring {

Status apply_launch_at_login(const orchestrator::AppHandle& handle, bool enabled) {
  return orchestrator::apply_launch_at_login(handle, enabled);
}
void reconcile_launch_at_login(const orchestrator::AppHandle& handle) { orchestrator::reconcile_launch_at_login(handle); }

// The formatter's engine is built separately; without it there is nothing to warm.
void spawn_formatter_warm(const orchestrator::AppHandle&) {}
void spawn_formatter_idle_sweeper(const orchestrator::AppHandle&) {}

void start_hotkey_supervisor(const orchestrator::AppHandle& handle, uint16_t keycode) {
  hotkey_supervisor::start(handle, keycode);
}

Status start_rebind_capture(const orchestrator::AppHandle& handle) { return orchestrator::start_rebind_capture(handle); }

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

/*
 * Forwards the shell's start-up calls and commands to launch at login, the formatter, the hotkey
 * supervisor and the self-update. The self-update's handle lives in a function-local static that
 * use_updater fills. Each update entry point checks that static; while it is empty, each answers
 * with an unknown status built here, reading the version from config and auto_update from the
 * settings file.
 */
#include "wiring.h"

#include "config/app_config.h"
#include "formatter/host.h"
#include "hotkey.h"
#include "hotkey_supervisor.h"
#include "orchestrator/app.h"
#include "orchestrator/formatter_warm.h"
#include "orchestrator/launch_at_login.h"
#include "platform/services.h"
#include "platform/shell.h"
#include "runtime/runtime.h"
#include "settings.h"
#include "updater/updater.h"

namespace wiring {

Status apply_launch_at_login(const orchestrator::AppHandle& handle, bool enabled) {
  return orchestrator::apply_launch_at_login(handle, enabled);
}
void reconcile_launch_at_login(const orchestrator::AppHandle& handle) { orchestrator::reconcile_launch_at_login(handle); }

void spawn_formatter_warm(const orchestrator::AppHandle& handle) { orchestrator::spawn_formatter_warm(handle); }
void spawn_formatter_idle_sweeper(const orchestrator::AppHandle& handle) {
  // Nothing is started when the app has no formatter host.
  if (auto host = handle.app.formatter_host) formatter::spawn_idle_sweeper(handle.runtime, host);
}

void start_hotkey_supervisor(const orchestrator::AppHandle& handle, uint16_t keycode) {
  hotkey_supervisor::start(handle, keycode);
}

Status start_rebind_capture(const orchestrator::AppHandle& handle) { return orchestrator::start_rebind_capture(handle); }

namespace {
std::optional<updater::Handle>& update_handle() {
  static std::optional<updater::Handle> handle;
  return handle;
}
}  // namespace

// A later call replaces the handle already held.
void use_updater(const updater::Handle& handle) { update_handle().emplace(handle); }

// Without the self-update's parts no pass ever runs, so the status stays
// "unknown" and a forced check answers the same.
json::Value update_payload(const orchestrator::AppHandle& handle) {
  if (auto& updates = update_handle()) return updater::get_update_status(*updates);
  (void)handle;
  json::Value out = json::Value::object();
  out["current_version"] = std::string(config::PACKAGE_VERSION);
  out["auto_update"] = settings::load(settings::data_dir()).auto_update;
  json::Value status = json::Value::object();
  status["state"] = "unknown";
  out["status"] = std::move(status);
  return out;
}

void check_for_update(const orchestrator::AppHandle& handle, std::function<void(json::Value)> done) {
  // The coroutine takes the handle and the callback by value, so both stay alive for as long as
  // the task runs, after this call has returned.
  runtime::spawn(handle.runtime, [](orchestrator::AppHandle handle, std::function<void(json::Value)> done)
                                     -> runtime::Task<void> {
    if (auto& updates = update_handle()) {
      done(co_await updater::check_for_update(*updates));
    } else {
      // Without the updater a forced check runs nothing and answers with the same payload a plain
      // read gives.
      done(update_payload(handle));
    }
  }(handle, std::move(done)));
}

void restart_for_update(const orchestrator::AppHandle& handle) {
  // Capturing the handle by reference holds here because restart is called before this function
  // returns.
  updater::restart_for_update([&handle] { handle.shell().restart(); });
}

// Does nothing until use_updater has been called.
void spawn_update_timer(const orchestrator::AppHandle&) {
  if (auto& updates = update_handle()) updater::spawn_update_timer(*updates);
}

}  // namespace wiring

#include "hotkey_supervisor.h"

#include <pthread.h>

#include "logging.h"
#include "orchestrator/driver.h"
#include "orchestrator/tray_permissions.h"
#include "platform/services.h"
#include "settings.h"

namespace hotkey_supervisor {
namespace {

void dispatch(const orchestrator::AppHandle& handle, const hotkey::HotkeyEvent& event) {
  using state_machine::DictEvent;
  if (const auto* pressed = event.get_if<hotkey::HotkeyEvent::Pressed>()) {
    orchestrator::handle_dict_event(handle, DictEvent::Press{pressed->at_ms});
  } else if (const auto* released = event.get_if<hotkey::HotkeyEvent::Released>()) {
    orchestrator::handle_dict_event(handle, DictEvent::Release{released->at_ms});
  } else if (event.is<hotkey::HotkeyEvent::Escape>()) {
    orchestrator::handle_dict_event(handle, DictEvent::Cancel{});
  } else if (const auto* captured = event.get_if<hotkey::HotkeyEvent::Captured>()) {
    orchestrator::emit_hotkey_captured(handle, captured->keycode);
  } else if (event.is<hotkey::HotkeyEvent::CaptureCancelled>()) {
    orchestrator::emit(handle, "hotkey-capture-cancelled", json::Value::object());
  }
}

}  // namespace

void start(const orchestrator::AppHandle& handle, uint16_t keycode) {
  // Lives as long as the program, like the watcher it owns.
  static auto* supervisor = new Supervisor(handle, keycode);
  (void)supervisor;
}

Supervisor::Supervisor(const orchestrator::AppHandle& handle, uint16_t keycode,
                       std::chrono::milliseconds poll_interval)
    : handle_(handle) {
  start_listener(keycode);
  watcher_ = std::make_unique<permission_watch::Watcher>(
      handle, [this](const permissions::PermissionStatus& status) { on_permissions(status); }, poll_interval);
}

Supervisor::~Supervisor() {
  watcher_.reset();
  stop_listener();
  std::lock_guard lock(threads_mutex_);
  for (auto& thread : dispatchers_) thread.join();
}

void Supervisor::start_listener(uint16_t keycode) {
  Result<hotkey::Listener> listener = fail(hotkey::TAP_FAILED);
  if (handle_.services.keyboard != nullptr) listener = hotkey::spawn_listener(*handle_.services.keyboard, keycode);
  if (!listener) {
    logging::line("hotkey listener unavailable: {}", listener.error());
    return;
  }
  handle_.app.hotkey_handle.set(std::make_shared<hotkey::HotkeyHandle>(listener->handle));
  run_loop_.set(listener->handle.run_loop);

  std::lock_guard lock(threads_mutex_);
  dispatchers_.emplace_back([handle = handle_, events = std::move(listener->events)]() mutable {
    pthread_setname_np(pthread_self(), "hotkey-dispatch");
    // Each event, and every effect it asks for, is done before the next is taken.
    while (auto event = events.recv()) dispatch(handle, *event);
  });
}

void Supervisor::stop_listener() {
  if (auto loop = run_loop_.take()) loop->stop();
  handle_.app.hotkey_handle.set(nullptr);
}

void Supervisor::on_permissions(const permissions::PermissionStatus& status) {
  const bool running = handle_.app.hotkey_handle.get() != nullptr;
  if (!running && status.input_monitoring) {
    // The key saved now, not the one start was given: the user may have rebound it since.
    start_listener(settings::load(settings::data_dir()).hotkey_keycode);
  } else if (running && !status.input_monitoring) {
    stop_listener();
  }
  orchestrator::update_tray_for_permissions(handle_, status);
}

}  // namespace hotkey_supervisor

namespace orchestrator {

Status start_rebind_capture(const AppHandle& handle) {
  return handle.app.hotkey_handle.with([](const std::shared_ptr<hotkey::HotkeyHandle>& listener) -> Status {
    if (!listener) return fail(LISTENER_NOT_RUNNING);
    listener->capturing->store(true);
    return {};
  });
}

void emit_hotkey_captured(const AppHandle& handle, uint16_t keycode) {
  emit(handle, "hotkey-captured", to_json(HotkeyCapturedPayload{keycode}));
}

}  // namespace orchestrator

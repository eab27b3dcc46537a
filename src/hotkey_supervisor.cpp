#include "hotkey_supervisor.h"

#include <pthread.h>

#include "logging.h"
#include "orchestrator/driver.h"
#include "orchestrator/tray_permissions.h"
#include "platform/keyboard_tap.h"
#include "platform/key_synth.h"
#include "platform/services.h"
#include "platform_texts.h"
#include "settings.h"

namespace hotkey_supervisor {
namespace {

// How long a press of the dictation key is held back before it counts, where
// the layout makes the key AltGr. A key that joins it within this time makes
// it typing (AltGr+Q for "@"), and then nothing of a dictation happens: no
// microphone, no HUD. Chords come 50 to 200 ms after the modifier; longer
// would make every pill and the start of every recording that much later.
constexpr uint64_t JOIN_WINDOW_MS = 200;

// Whether presses of the dictation key are held back. Only where the key is
// the user's AltGr: there a chord is everyday typing, and even a flash of the
// pill and the microphone on every "@" would be too much. Elsewhere a chord
// (Alt+F) is rare, so a press that starts a dictation counts at once, and the
// pill and the recording start with the key; a key that joins then drops the
// recording as Escape does. Asked of the keyboard between presses, never on a press's own way.
class HoldBack {
 public:
  explicit HoldBack(const orchestrator::AppHandle& handle) : handle_(handle) {}
  bool get() {
    if (!known_) refresh();
    return hold_;
  }
  void refresh() {
    auto listener = handle_.app.hotkey_handle.get();
    known_ = true;
    hold_ = listener != nullptr && handle_.services.keyboard != nullptr &&
            handle_.services.keyboard->level3_shift(listener->keycode->load());
  }

 private:
  const orchestrator::AppHandle& handle_;
  bool known_ = false;
  bool hold_ = false;
};

void dispatch(const orchestrator::AppHandle& handle, const hotkey::HotkeyEvent& event) {
  using state_machine::DictEvent;
  if (const auto* pressed = event.get_if<hotkey::HotkeyEvent::Pressed>()) {
    orchestrator::handle_dict_event(handle, DictEvent::Press{pressed->at_ms});
  } else if (const auto* released = event.get_if<hotkey::HotkeyEvent::Released>()) {
    orchestrator::handle_dict_event(handle, DictEvent::Release{released->at_ms});
  } else if (event.is<hotkey::HotkeyEvent::Escape>()) {
    orchestrator::handle_dict_event(handle, DictEvent::Cancel{});
  } else if (const auto* captured = event.get_if<hotkey::HotkeyEvent::Captured>()) {
    if (auto reason = orchestrator::refused_key(handle, captured->keycode)) {
      orchestrator::emit(handle, "hotkey-capture-cancelled", json::Value{{"reason", *reason}});
    } else {
      orchestrator::emit_hotkey_captured(handle, captured->keycode);
    }
  } else if (event.is<hotkey::HotkeyEvent::CaptureCancelled>()) {
    orchestrator::emit(handle, "hotkey-capture-cancelled", json::Value::object());
  } else if (event.is<hotkey::HotkeyEvent::LayoutChanged>()) {
    // The pages read the key's name and its AltGr hint again.
    orchestrator::emit(handle, "keyboard-layout-changed", json::Value::object());
  }
}

bool latched(const orchestrator::AppHandle& handle) {
  const auto state = handle.app.dict_state.get();
  const auto* recording = state.get_if<state_machine::DictState::Recording>();
  return recording != nullptr && recording->latched;
}

// The dispatch thread's loop: each event, and every effect it asks for, is
// done before the next is taken. A press that another key joins is typing:
// within the join window it is dropped with its release; later, the recording
// it began is dropped as Escape drops one (no history, nothing sent). A
// chord while a recording is latched leaves the recording running, as any
// other typing does.
void run_dispatch(const orchestrator::AppHandle& handle, hotkey::EventReceiver& events) {
  using hotkey::HotkeyEvent;
  // The press last fed to the dictation (its time), while its key is down. A flag beside it, not
  // an optional: GCC 12 at -O3 takes the optional's value for unset on a path that never reads it.
  bool press_counted = false;
  uint64_t counted_press = 0;
  bool drop_release = false;
  HoldBack hold_back(handle);
  std::optional<HotkeyEvent> next = events.recv();
  while (next) {
    HotkeyEvent event = std::move(*next);
    next.reset();
    if (const auto* pressed = event.get_if<HotkeyEvent::Pressed>()) {
      auto listener = handle.app.hotkey_handle.get();
      if (listener && hotkey::is_modifier(listener->keycode->load()) && handle.services.keys != nullptr) {
        handle.services.keys->post_mask_key();
      }
      // The press that would end a latched recording waits too: a chord typed
      // meanwhile is typing, and the recording goes on.
      if (hold_back.get() || latched(handle)) {
        const uint64_t waited = hotkey::now_ms() - pressed->at_ms;
        const uint64_t left = waited < JOIN_WINDOW_MS ? JOIN_WINDOW_MS - waited : 0;
        next = events.recv_for(std::chrono::milliseconds(left));
      }
      if (next && next->is<HotkeyEvent::Joined>()) {
        next.reset();
        drop_release = true;
        press_counted = false;
      } else {
        dispatch(handle, event);
        counted_press = pressed->at_ms;
        press_counted = true;
        drop_release = false;
      }
      if (!next) next = events.recv();
      continue;
    }
    if (event.is<HotkeyEvent::LayoutChanged>()) {
      // Read again at once: the server tells a new layout or group before any key pressed with
      // it, so the next press is held back, or not, as the layout it is typed on wants.
      hold_back.refresh();
      dispatch(handle, event);
    } else if (event.is<HotkeyEvent::Joined>()) {
      const auto state = handle.app.dict_state.get();
      const auto* recording = state.get_if<state_machine::DictState::Recording>();
      if (recording != nullptr && !recording->latched && press_counted && counted_press == recording->started_ms) {
        orchestrator::handle_dict_event(handle, state_machine::DictEvent::Cancel{});
      }
    } else if (event.is<HotkeyEvent::Released>() && drop_release) {
      drop_release = false;
    } else {
      if (event.is<HotkeyEvent::Released>()) press_counted = false;
      dispatch(handle, event);
    }
    // The layout may have changed since, unseen (a keyboard that does not tell).
    if (event.is<HotkeyEvent::Released>()) hold_back.refresh();
    next = events.recv();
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
    run_dispatch(handle, events);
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

void end_rebind_capture(const AppHandle& handle) {
  const bool waiting = handle.app.hotkey_handle.with([](const std::shared_ptr<hotkey::HotkeyHandle>& listener) {
    return listener && listener->capturing->exchange(false);
  });
  if (waiting) emit(handle, "hotkey-capture-cancelled", json::Value::object());
}

void emit_hotkey_captured(const AppHandle& handle, uint16_t keycode) {
  emit(handle, "hotkey-captured", to_json(HotkeyCapturedPayload{keycode}));
}

namespace {

platform::KeyFacts key_facts(const AppHandle& handle, uint16_t keycode) {
  return handle.services.keyboard != nullptr ? handle.services.keyboard->key_facts(keycode) : platform::KeyFacts{};
}

std::string label_of(uint16_t keycode, const platform::KeyFacts& facts) {
  return platform_texts::key_label(keycode, platform_texts::RUNNING, facts.symbol);
}

std::optional<std::string> taken_warning(uint16_t keycode, const platform::KeyFacts& facts) {
  if (!facts.taken) return std::nullopt;
  return label_of(keycode, facts) + " is a shortcut of your desktop, so it would start that too. Choose another key.";
}

}  // namespace

json::Value describe_key(const AppHandle& handle, uint16_t keycode) {
  const auto facts = key_facts(handle, keycode);
  const auto warning = taken_warning(keycode, facts);
  return json::Value{{"label", label_of(keycode, facts)},
                     {"altgr", facts.level3_shift},
                     {"warning", warning ? json::Value(*warning) : json::Value(nullptr)}};
}

std::optional<std::string> refused_key(const AppHandle& handle, uint16_t keycode) {
  return taken_warning(keycode, key_facts(handle, keycode));
}

}  // namespace orchestrator

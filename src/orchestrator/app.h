#pragma once
// The one application state, shared by the command back ends, the main-thread
// handlers, the hotkey dispatch thread, the permission watcher and the
// asynchronous tasks; and the operations that turn the dictation state into
// what the pages see ("state-changed", notices, the HUD window).
//
// Locking: every mutable field has its own mutex, taken and released within
// one call of Locked/SetOnce. No caller holds two of them at once or one
// across a wait, a sleep, an await or a call into another module. The
// exceptions are what the pages and the HUD window are told: emit_state emits
// the notice payload under the notice lock, and every state event, HUD show
// and HUD hide is made under `presentation`, the outermost lock, which is held
// only around reading the state and handing the request to the shell.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app_handle.h"
#include "json/json.h"
#include "platform/workspace.h"
#include "state_machine.h"

namespace platform {
struct Services;
class Shell;
class MenuItem;
class Menu;
class TrayIcon;
struct Shortcut;
}  // namespace platform
namespace runtime {
class Runtime;
}
namespace audio {
class Recorder;
}
namespace hotkey {
struct HotkeyHandle;
}
namespace models::download {
struct ActiveDownload;
}
namespace providers::local {
class ModelHost;
}
namespace formatter {
class FormatterHost;
}
namespace pasteboard {
struct Snapshot;
}
namespace updater {
struct Handle;
}

namespace orchestrator {

// A value behind its own mutex. Each call takes the lock, does its one thing
// and releases it, so no lock is ever held across anything else.
template <typename T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T initial) : value_(std::move(initial)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // A copy of the value.
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  // Replaces the value and gives back the old one.
  T set(T value) {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::move(value));
  }
  // Takes the value out, leaving a default-constructed one (none, empty).
  T take() { return set(T{}); }
  // Runs `fn(value)` under the lock and gives back what it returns. `fn` must
  // not block, take another App lock or call into another module.
  template <typename F>
  decltype(auto) with(F&& fn) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(value_);
  }
  template <typename F>
  decltype(auto) with(F&& fn) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(std::as_const(value_));
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// A slot filled by its first writer and never changed afterwards. A reader
// that finds it empty skips what it would have done with the value.
template <typename T>
class SetOnce {
 public:
  SetOnce() = default;
  SetOnce(const SetOnce&) = delete;
  SetOnce& operator=(const SetOnce&) = delete;

  // Stores `value` if the slot is empty; true if this call filled it.
  bool set(T value) {
    std::lock_guard lock(mutex_);
    if (value_) return false;
    value_.emplace(std::move(value));
    return true;
  }
  // The stored value, or none while the slot is empty.
  std::optional<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

// A transient message in the HUD that is not a dictation state. Its message
// is a constant of the program (static storage); its hint may name the hotkey.
struct Notice {
  std::string_view message;
  std::string hint;
  uint64_t display_ms = 0;
};

// Shown when a recording holds nothing but near-silence; the hint names the
// dictation key `keycode` (the ISO key by `layout_symbol`, its character).
Notice heard_nothing_notice(uint16_t keycode, std::string_view layout_symbol = {});

// Words and cost of the last dictation whose final text was not empty.
struct LastResult {
  uint64_t words = 0;  // white-space-separated words of the final text
  double cost = 0;     // US dollars, as the transcriber reported it
};

// The kind of the last failure; it chooses the hint under an error message.
// PasteUnread: the front application never read the paste and the user's
// clipboard came back, so the words are only in "Copy last dictation".
// MicrophoneGone: the chosen microphone is not connected, while another is.
enum class Failure {
  Pipeline,
  SecureInput,
  PasteBlocked,
  PasteFailed,
  PasteUnread,
  MicrophoneDenied,
  MicrophoneGone,
  HistorySave
};

// The hint shown under an error while `kind` is the recorded kind (none:
// nothing recorded yet); one that asks to try again names the dictation key,
// one that asks to paste names the keys `chord` of the front application.
std::string hint(std::optional<Failure> kind, uint16_t keycode,
                 platform::PasteChord chord = platform::PasteChord::CommandV, std::string_view layout_symbol = {});

// The last finished recording, kept for "Retry last dictation".
struct LastAudio {
  std::vector<uint8_t> wav;  // 16 kHz mono 16-bit PCM WAV
  uint64_t duration_ms = 0;
};

struct App {
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Locked<state_machine::DictState> dict_state;
  Locked<std::shared_ptr<audio::Recorder>> recorder;
  Locked<std::optional<LastAudio>> last_audio;
  Locked<std::optional<std::string>> target_app;
  Locked<std::shared_ptr<hotkey::HotkeyHandle>> hotkey_handle;
  Locked<std::optional<Notice>> active_notice;
  Locked<std::optional<LastResult>> last_result;
  SetOnce<std::shared_ptr<platform::MenuItem>> retry_item;
  SetOnce<std::shared_ptr<platform::MenuItem>> copy_item;
  Locked<std::shared_ptr<const platform::Shortcut>> copy_last_hotkey;
  Locked<std::optional<std::string>> last_copyable;
  SetOnce<std::thread::id> capture_thread;
  Locked<std::shared_ptr<models::download::ActiveDownload>> active_download;
  Locked<std::optional<std::string>> pending_choice;  // catalogue id
  std::shared_ptr<providers::local::ModelHost> model_host;
  std::shared_ptr<formatter::FormatterHost> formatter_host;
  Locked<std::shared_ptr<pasteboard::Snapshot>> pending_snapshot;
  // The same for the PRIMARY selection, which a terminal's paste writes too.
  Locked<std::shared_ptr<pasteboard::Snapshot>> pending_selection;
  // The change counts of the latest paste's writes, one per selection it
  // wrote (the clipboard's first), for a restore at once as the program ends.
  Locked<std::vector<int64_t>> pending_written;
  // The stroke of the latest paste: the one the user is told to press.
  std::atomic<platform::PasteChord> paste_chord{platform::PasteChord::CommandV};
  Locked<std::optional<Failure>> last_failure;
  SetOnce<std::shared_ptr<platform::TrayIcon>> status_bar_icon;
  SetOnce<std::shared_ptr<platform::Menu>> tray_menu;
  SetOnce<std::shared_ptr<platform::MenuItem>> permission_item;
  SetOnce<std::shared_ptr<platform::MenuItem>> permission_separator;
  // The self-update's parts, made by start-up before the shell runs and kept
  // in its frame; none in tests of the logic, where the status stays "unknown".
  const updater::Handle* self_update = nullptr;

  // Raised by every hide timer and every notice; a timer acts only while the
  // counter still holds the value it raised it to.
  std::atomic<uint64_t> hide_generation{0};
  // Raised only by Cancel; a pipeline task stops once it differs from its start value.
  std::atomic<uint64_t> pipeline_generation{0};
  std::atomic<bool> enable_formatter_after{false};
  std::atomic<bool> permission_item_shown{false};
  std::atomic<bool> permission_separator_shown{false};

  // Serialises state events and HUD show/hide, so that each tells what is
  // current when it is sent and they leave in the order the changes happened.
  // Recursive, for a shell whose emit calls back into the program on the same thread.
  std::recursive_mutex presentation;

  // Runs, when set, after a silent dictation has stored idle and before its
  // notice is on show: tests widen that moment with it.
  std::function<void()> heard_nothing_pause;
};

// The payload of "state-changed". Absent values are left out of the JSON.
struct StateChangedPayload {
  std::string state;  // a state name, or "notice"
  std::optional<std::string> message{};
  std::optional<std::string> hint{};
  std::optional<uint64_t> words{};
  std::optional<double> cost_usd{};  // written as "costUsd"; not finite → null
  std::optional<bool> latched{};
};
json::Value to_json(const StateChangedPayload& payload);

// The payload of "audio-level".
struct AudioLevelPayload {
  float rms = 0;  // in [0, 1]; not finite → null
};
json::Value to_json(const AudioLevelPayload& payload);

// The payload of "hotkey-captured".
struct HotkeyCapturedPayload {
  uint16_t keycode = 0;
};
json::Value to_json(const HotkeyCapturedPayload& payload);

// Emits the event `name` with `payload` as compact JSON to every page; a
// failed emit is ignored. Takes no App lock.
void emit(const AppHandle& handle, std::string_view name, const json::Value& payload);

// Emits "state-changed": the notice while one is on show, else the dictation
// state with the last result (done) or the recorded failure's hint (error).
void emit_state(const AppHandle& handle, App& app);

// The "notice" payload: the notice's message and hint, nothing else.
StateChangedPayload notice_payload(const Notice& notice);

// Puts `notice` on show (replacing any other), places and shows the HUD, and
// clears it after its display time unless a later notice or hide timer came.
void show_notice(const AppHandle& handle, App& app, const Notice& notice);

// As show_notice, but only if `store()` gives true. It runs under
// `presentation` just before the notice is put on show, so no announcement
// can tell what it stored without the notice. False, with nothing shown, when
// it gave false. `store` must not block or call into another module.
bool show_notice_if(const AppHandle& handle, App& app, const Notice& notice, const std::function<bool()>& store);

// Takes the notice off show, emits the real state and hides the HUD if idle.
// Does nothing when no notice is on show.
void clear_notice(const AppHandle& handle, App& app);

// Records the kind of the failure about to be shown.
void set_failure(App& app, Failure kind);

// The dictation key: the running listener's, else the stored setting's.
uint16_t hotkey_keycode(App& app);

// The character the keyboard's layout gives `keycode` when it is the ISO key,
// whose name depends on it; empty for every other key.
std::string iso_key_symbol(const AppHandle& handle, uint16_t keycode);

// Shows the window "hud"; a missing window or a failure to show is ignored.
void show_hud(const AppHandle& handle);

// Hides the window "hud" when the state is idle and no notice is on show,
// both read as the request is made: a recording pressed meanwhile keeps it.
void hide_hud_if_idle(const AppHandle& handle, App& app);

}  // namespace orchestrator

/*
 * Turns the shared App state into what the pages and the HUD window see: JSON payloads for the
 * events, the hint under an error and the visibility of the HUD. emit_state picks a notice over
 * the dictation state. show_notice_if stores a notice, emits it and shows the HUD, then starts a
 * timer task that clears the notice only if no later notice or timer has raised hide_generation.
 * clear_notice emits the real state again and hides the HUD when idle. Every state event and every
 * HUD show or hide passes through the recursive `presentation` lock, so they reach the shell in
 * the order the changes happened.
 */
#include "orchestrator/app.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <system_error>

#include "formatter/host.h"
#include "inject.h"
#include "hotkey.h"
#include "orchestrator/hud.h"
#include "providers/local.h"
#include "platform/services.h"
#include "platform/shell.h"
#include "platform/keyboard_tap.h"
#include "platform_texts.h"
#include "runtime/runtime.h"
#include "settings.h"

namespace orchestrator {
namespace {

constexpr std::string_view STATE_CHANGED = "state-changed";
constexpr std::string_view HUD_WINDOW = "hud";

// JSON has no NaN or infinity, so a non-finite cost is written as null instead.
json::Value finite_or_null(double value) { return std::isfinite(value) ? json::Value(value) : json::Value(nullptr); }

// The float's shortest decimal form as a double, so 0.0421f is written 0.0421
// rather than the widened 0.042100001126527786.
double widen_shortest(float value) {
  char digits[32];
  // The float overload prints the shortest text that reads back as the same float, and 32
  // characters hold any such text.
  auto printed = std::to_chars(digits, digits + sizeof digits, value);
  double widened = value;
  // If parsing fails, from_chars leaves `widened` untouched, so the plain widened value is
  // returned.
  std::from_chars(digits, printed.ptr, widened);
  return widened;
}

}  // namespace

std::string hint(std::optional<Failure> kind, uint16_t keycode, platform::PasteChord chord,
                 std::string_view layout_symbol) {
  // One lambda serves the unrecorded kind, Pipeline and the fall-through after the switch, so all
  // three give the same text.
  const auto try_again = [&] { return platform_texts::try_again_hint(keycode, platform_texts::RUNNING, layout_symbol); };
  if (!kind) return try_again();
  switch (*kind) {
    case Failure::Pipeline:
      return try_again();
    case Failure::SecureInput:
    case Failure::PasteBlocked:
    case Failure::PasteFailed:
    case Failure::HistorySave:
      // After these four kinds the words are left on the clipboard, so the hint asks the user to
      // paste them with the keys of the front application's chord.
      return platform_texts::on_clipboard_hint(inject::paste_keys(chord));
    case Failure::PasteUnread:
      return platform_texts::copy_last_hint(inject::paste_keys(chord));
    case Failure::MicrophoneDenied:
      return std::string(platform_texts::no_microphone_hint());
    case Failure::MicrophoneGone:
      return platform_texts::gone_microphone_hint(keycode, platform_texts::RUNNING, layout_symbol);
  }
  // Reached only for a value that is none of the enumerators, which falls back to the try-again
  // hint.
  return try_again();
}

Notice heard_nothing_notice(uint16_t keycode, std::string_view layout_symbol) {
  return {"The microphone heard nothing.",
          platform_texts::try_again_hint(keycode, platform_texts::RUNNING, layout_symbol), 2500};
}

std::string iso_key_symbol(const AppHandle& handle, uint16_t keycode) {
  // For any other key, or with no keyboard service, the symbol is empty and the hint texts get an
  // empty layout_symbol.
  if (keycode != platform_texts::ISO_KEY || handle.services.keyboard == nullptr) return {};
  return handle.services.keyboard->key_facts(keycode).symbol;
}

uint16_t hotkey_keycode(App& app) {
  // The running listener's atomic keycode is used first because set_settings stores a changed key
  // into it. Without a listener, the settings file is read again on every call.
  if (auto listener = app.hotkey_handle.get()) return listener->keycode->load();
  return settings::load(settings::data_dir()).hotkey_keycode;
}

// Both model holders start empty and load on first use.
App::App()
    : model_host(std::make_shared<providers::local::ModelHost>()),
      formatter_host(std::make_shared<formatter::FormatterHost>()) {}
App::~App() = default;

platform::Shell& AppHandle::shell() const { return *services.shell; }

json::Value to_json(const StateChangedPayload& payload) {
  json::Value out = json::Value::object();
  out["state"] = payload.state;
  if (payload.message) out["message"] = *payload.message;
  if (payload.hint) out["hint"] = *payload.hint;
  if (payload.words) out["words"] = *payload.words;
  if (payload.cost_usd) out["costUsd"] = finite_or_null(*payload.cost_usd);
  if (payload.latched) out["latched"] = *payload.latched;
  return out;
}

json::Value to_json(const AudioLevelPayload& payload) {
  json::Value out = json::Value::object();
  // For example, an rms of 0.0421f goes out as 0.0421, and NaN goes out as null.
  out["rms"] = std::isfinite(payload.rms) ? json::Value(widen_shortest(payload.rms)) : json::Value(nullptr);
  return out;
}

json::Value to_json(const HotkeyCapturedPayload& payload) {
  json::Value out = json::Value::object();
  out["keycode"] = payload.keycode;
  return out;
}

void emit(const AppHandle& handle, std::string_view name, const json::Value& payload) {
  auto text = json::compact(payload);
  // If the payload cannot be serialised, no event is sent.
  if (!text) return;
  (void)handle.shell().emit(name, *text);
}

StateChangedPayload notice_payload(const Notice& notice) {
  return {.state = "notice", .message = std::string(notice.message), .hint = notice.hint};
}

void emit_state(const AppHandle& handle, App& app) {
  std::lock_guard presenting(app.presentation);
  // The notice is emitted under its lock so that a notice cleared meanwhile
  // cannot be shown after the state that replaced it.
  bool notice_shown = app.active_notice.with([&](const std::optional<Notice>& notice) {
    if (notice) emit(handle, STATE_CHANGED, to_json(notice_payload(*notice)));
    return notice.has_value();
  });
  // While a notice is on show it replaces the dictation state entirely, and nothing else is
  // emitted.
  if (notice_shown) return;

  state_machine::DictState state = app.dict_state.get();
  std::optional<LastResult> last = app.last_result.get();
  std::optional<Failure> failure = app.last_failure.get();

  using S = state_machine::DictState;
  StateChangedPayload payload{.state = std::string(state_machine::name(state))};
  if (auto recording = state.get_if<S::Recording>()) {
    payload.latched = recording->latched;
  } else if (state.is<S::Done>()) {
    // A Done state with no stored result still reports 0 words and a cost of 0.
    payload.words = last ? last->words : 0;
    payload.cost_usd = last ? last->cost : 0.0;
  } else if (auto error = state.get_if<S::Error>()) {
    payload.message = error->message;
    const uint16_t keycode = hotkey_keycode(app);
    // For example, a recorded PasteUnread gives copy_last_hint with the keys of the current paste
    // chord, while no recorded kind gives the try-again hint naming the hotkey.
    payload.hint = hint(failure, keycode, app.paste_chord.load(), iso_key_symbol(handle, keycode));
  }
  emit(handle, STATE_CHANGED, to_json(payload));
}

void show_notice(const AppHandle& handle, App& app, const Notice& notice) {
  (void)show_notice_if(handle, app, notice, [] { return true; });
}

bool show_notice_if(const AppHandle& handle, App& app, const Notice& notice, const std::function<bool()>& store) {
  {
    std::lock_guard presenting(app.presentation);
    // `store` runs under `presentation`, so no other state event can slip in between what it
    // stores and the notice becoming visible.
    if (!store()) return false;
    app.active_notice.set(notice);
    emit(handle, STATE_CHANGED, to_json(notice_payload(notice)));
  }
  // The HUD is positioned and shown after the block ends. show_hud takes `presentation` again
  // itself.
  position_hud(handle);
  show_hud(handle);
  // Each notice takes a new generation. If notice A gets 5 and notice B then gets 6, A's timer
  // wakes to find 6 and does nothing, and only B's timer clears.
  uint64_t generation = ++app.hide_generation;
  // The coroutine lambda captures nothing and takes its values as parameters, so they live in the
  // coroutine frame and outlast the temporary lambda object.
  runtime::spawn(handle.runtime, [](AppHandle handle, uint64_t generation, uint64_t ms) -> runtime::Task<void> {
    co_await runtime::sleep(std::chrono::milliseconds(ms));
    if (handle.app.hide_generation.load() == generation) clear_notice(handle, handle.app);
  }(handle, generation, notice.display_ms));
  return true;
}

void clear_notice(const AppHandle& handle, App& app) {
  // take empties the slot and returns what was there. An empty result means no notice was on show,
  // so neither an emit nor a hide follows.
  if (!app.active_notice.take()) return;
  emit_state(handle, app);
  // The hide comes after the state event and re-checks idleness itself.
  hide_hud_if_idle(handle, app);
}

void set_failure(App& app, Failure kind) { app.last_failure.set(kind); }

void show_hud(const AppHandle& handle) {
  std::lock_guard presenting(handle.app.presentation);
  (void)handle.shell().show_window(HUD_WINDOW);
}

void hide_hud_if_idle(const AppHandle& handle, App& app) {
  // The state is read here rather than taken from the caller: one that stored
  // idle a moment ago must not hide the HUD of a press that came since.
  std::lock_guard presenting(app.presentation);
  const bool notice_shown = app.active_notice.get().has_value();
  const bool idle = app.dict_state.get().is<state_machine::DictState::Idle>();
  if (!notice_shown && idle) (void)handle.shell().hide_window(HUD_WINDOW);
}

}  // namespace orchestrator

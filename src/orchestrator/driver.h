#pragma once
// The dictation driver: feeds events to the state machine, stores the new
// state and carries out the effects (microphone, retry recording, pipeline,
// HUD, state events, hide timer) on the calling thread.

#include <cstdint>
#include <optional>
#include <vector>

#include "audio.h"
#include "orchestrator/app.h"
#include "runtime/runtime.h"
#include "state_machine.h"

namespace orchestrator {

// One transition of the state machine, then its effects in order. A Cancel
// that ends a recording or transcription first makes any running pipeline
// stale; one in any other state changes nothing. Called by the hotkey
// dispatch thread, the hide timer and the pipeline.
// Gives back the state it stored.
state_machine::DictState handle_dict_event(const AppHandle& handle, state_machine::DictEvent event);

// Sets `state` directly (no transition, the pipeline generation untouched),
// then carries out `effects` as handle_dict_event does.
void force_state_and_emit(const AppHandle& handle, App& app, state_machine::DictState state,
                          std::vector<state_machine::Effect> effects);

// As force_state_and_emit, but only while the state still equals `expected`:
// the check and the change are one step under the state lock, so a state that
// has moved on (a press that started the next recording) is never overwritten.
// `failure`, when given, is recorded after the change and before the effects.
// False, with nothing done, when the state had moved on.
bool replace_state_and_emit(const AppHandle& handle, App& app, const state_machine::DictState& expected,
                            state_machine::DictState state, std::vector<state_machine::Effect> effects,
                            std::optional<Failure> failure = std::nullopt);

// Sets `state` only while the state still equals `expected`, in one step
// under the state lock, with no effects; true if it did. The caller then
// finishes with after_state_change.
bool replace_state(App& app, const state_machine::DictState& expected, state_machine::DictState state);

// What follows every change of state: Escape armed or disarmed, the HUD hidden
// when idle, then `effects` in order on the calling thread.
void after_state_change(const AppHandle& handle, App& app, const state_machine::DictState& state,
                        const std::vector<state_machine::Effect>& effects);

// Carries out one effect on the calling thread. The capture effects must come
// from the hotkey dispatch thread; only a capture that ends on its own (its
// microphone went) is stopped from the blocking pool, after its recording
// state has given way.
void run_effect(const AppHandle& handle, App& app, const state_machine::Effect& effect);

// Arms Escape in the hotkey listener while `state` is recording or
// transcribing, disarms it otherwise; nothing without a listener.
void sync_cancellable(App& app, const state_machine::DictState& state);

// Transcribes the last stopped recording again, when there is one and the
// state is idle, done or error; otherwise does nothing. Main thread.
void retry_last(const AppHandle& handle);

// Records the thread of the first capture effect; later calls change nothing.
void assert_capture_thread_affinity(App& app);

// The level callback of a capture: emits "audio-level" from the audio thread.
audio::LevelCallback start_capture(const AppHandle& handle);

// Sleeps `ms`, then sends HideElapsed if `hide_generation` still equals `generation`.
runtime::Task<void> schedule_hide(AppHandle handle, uint64_t ms, uint64_t generation);

}  // namespace orchestrator

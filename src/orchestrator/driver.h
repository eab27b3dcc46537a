#pragma once
// The dictation driver: feeds events to the state machine, stores the new
// state and carries out the effects (microphone, retry recording, pipeline,
// HUD, state events, hide timer) on the calling thread.

#include <cstdint>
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
void handle_dict_event(const AppHandle& handle, state_machine::DictEvent event);

// Sets `state` directly (no transition, the pipeline generation untouched),
// then carries out `effects` as handle_dict_event does.
void force_state_and_emit(const AppHandle& handle, App& app, state_machine::DictState state,
                          std::vector<state_machine::Effect> effects);

// Carries out one effect on the calling thread. The capture effects must come
// from the hotkey dispatch thread.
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

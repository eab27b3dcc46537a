#include "orchestrator/driver.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "hotkey.h"
#include "inject.h"
#include "orchestrator/hud.h"
#include "orchestrator/pipeline.h"
#include "permissions.h"
#include "platform/services.h"
#include "platform/tray.h"
#include "settings.h"

namespace orchestrator {

namespace {

using state_machine::DictEvent;
using state_machine::DictState;
using state_machine::Effect;

// The states Escape cancels: the listener is armed in them, and only there
// does a Cancel end the dictation.
bool cancellable(const DictState& state) {
  return state.is<DictState::Recording>() || state.is<DictState::Transcribing>();
}

// The states a retry may start from.
bool retryable(const DictState& state) {
  return state.is<DictState::Idle>() || state.is<DictState::Done>() || state.is<DictState::Error>();
}

// Stores `state` if `replaces(current state)` holds, in one step under the state lock.
template <typename Pred>
bool store_if(App& app, Pred&& replaces, const DictState& state) {
  return app.dict_state.with([&](DictState& current) {
    if (!replaces(std::as_const(current))) return false;
    current = state;
    return true;
  });
}

void stop_capture_effect(const AppHandle& handle, App& app, std::optional<uint64_t> generation = std::nullopt);

// The capture of the recording begun at `started_ms` ended on its own (its
// microphone went): the recording ends with it, as a release would end it,
// and what was heard goes on to be transcribed. A release, an Escape or a
// press that came first has already moved the state on.
void end_recording_with_capture(const AppHandle& handle, App& app, uint64_t started_ms) {
  const DictState transcribing = DictState::Transcribing{};
  // The generation is read with the change: an Escape from then on raises it
  // past this one, and the pipeline stays silent.
  std::optional<uint64_t> generation = app.dict_state.with([&](DictState& state) -> std::optional<uint64_t> {
    const auto* recording = state.get_if<DictState::Recording>();
    if (recording == nullptr || recording->started_ms != started_ms) return std::nullopt;
    state = transcribing;
    return app.pipeline_generation.load();
  });
  if (!generation) return;
  after_state_change(handle, app, transcribing, {Effect::EmitState{}});
  stop_capture_effect(handle, app, generation);
}

void start_capture_effect(const AppHandle& handle, App& app) {
  assert_capture_thread_affinity(app);
  app.target_app.set(inject::frontmost_app_name(*handle.services.workspace));
  const auto mic = settings::load(settings::data_dir()).mic_device;

  const DictState state = app.dict_state.get();
  const auto* recording = state.get_if<DictState::Recording>();
  const uint64_t started_ms = recording != nullptr ? recording->started_ms : 0;
  // The end is told on the audio library's thread, which the stop must not
  // run on, and may come before the recorder is stored: whichever of the two
  // comes second hands it on.
  const auto end_later = [handle, started_ms] {
    runtime::detach_blocking(handle.runtime, [handle, started_ms] {
      end_recording_with_capture(handle, handle.app, started_ms);
    });
  };
  auto arrived = std::make_shared<std::atomic<int>>(0);
  auto on_end = [arrived, end_later] {
    if (arrived->fetch_add(1) == 1) end_later();
  };
  auto recorder = audio::Recorder::start(*handle.services.audio, mic, start_capture(handle), std::move(on_end));
  if (recorder) {
    // The replaced recorder, if any, stops when the last reference goes.
    app.recorder.set(std::make_shared<audio::Recorder>(std::move(*recorder)));
    if (arrived->fetch_add(1) == 1) end_later();
    return;
  }
  const bool mic_granted = permissions::check(*handle.services.permissions).microphone == true;
  const bool chosen_gone = recorder.error().starts_with(audio::DEVICE_NOT_FOUND);
  set_failure(app, !mic_granted ? Failure::MicrophoneDenied
                   : chosen_gone ? Failure::MicrophoneGone
                                 : Failure::Pipeline);
  force_state_and_emit(handle, app, DictState::Error{recorder.error()},
                       {Effect::EmitState{}, Effect::ScheduleHide{state_machine::ERROR_DISPLAY_MS}});
}

// `generation`: the pipeline generation that goes with the stop, when it was
// read before (by default the one current now).
void stop_capture_effect(const AppHandle& handle, App& app, std::optional<uint64_t> generation) {
  assert_capture_thread_affinity(app);
  std::shared_ptr<audio::Recorder> recorder = app.recorder.take();
  if (!recorder) return;
  audio::Recording recording = std::move(*recorder).stop();
  recorder.reset();

  auto mono = audio::resample_to_16k_mono(recording.samples, recording.sample_rate, recording.channels);
  std::vector<uint8_t> wav = audio::wav_encode_16k_mono(mono);
  app.last_audio.set(LastAudio{wav, recording.duration_ms});
  if (auto item = app.retry_item.get()) (void)(*item)->set_enabled(true);

  runtime::spawn(handle.runtime, run_transcribe_pipeline(handle, std::move(wav), recording.duration_ms,
                                                        generation.value_or(app.pipeline_generation.load())));
}

void cancel_capture_effect(App& app) {
  assert_capture_thread_affinity(app);
  // Dropping the recorder closes the stream and discards its samples.
  app.recorder.take();
}

}  // namespace

DictState handle_dict_event(const AppHandle& handle, DictEvent event) {
  App& app = handle.app;
  const bool cancel = event.is<DictEvent::Cancel>();
  state_machine::Transition next = app.dict_state.with([&](DictState& state) {
    // An Escape sent while the listener was armed can arrive after the text
    // became final. Counted then, it would stop the pipeline before its paste
    // and leave the state in injecting for good; so only a Cancel that ends the
    // dictation makes its pipeline stale, raised before the new state is stored.
    if (cancel && cancellable(state)) ++app.pipeline_generation;
    auto transition = state_machine::on_event(state, std::move(event));
    state = transition.state;
    return transition;
  });
  after_state_change(handle, app, next.state, next.effects);
  return next.state;
}

void force_state_and_emit(const AppHandle& handle, App& app, DictState state, std::vector<Effect> effects) {
  app.dict_state.set(state);
  after_state_change(handle, app, state, effects);
}

bool replace_state(App& app, const DictState& expected, DictState state) {
  return store_if(app, [&](const DictState& current) { return current == expected; }, state);
}

bool replace_state_and_emit(const AppHandle& handle, App& app, const DictState& expected, DictState state,
                            std::vector<Effect> effects, std::optional<Failure> failure) {
  if (!replace_state(app, expected, state)) return false;
  if (failure) set_failure(app, *failure);
  after_state_change(handle, app, state, effects);
  return true;
}

void after_state_change(const AppHandle& handle, App& app, const DictState& state,
                        const std::vector<Effect>& effects) {
  sync_cancellable(app, state);
  hide_hud_if_idle(handle, app);
  for (const auto& effect : effects) run_effect(handle, app, effect);
}

void run_effect(const AppHandle& handle, App& app, const Effect& effect) {
  if (effect.is<Effect::StartCapture>()) {
    start_capture_effect(handle, app);
  } else if (effect.is<Effect::StopCapture>()) {
    stop_capture_effect(handle, app);
  } else if (effect.is<Effect::CancelCapture>()) {
    cancel_capture_effect(app);
  } else if (effect.is<Effect::ShowHud>()) {
    app.active_notice.set(std::nullopt);  // dropped without an event
    position_hud(handle);
    show_hud(handle);
  } else if (const auto* hide = effect.get_if<Effect::ScheduleHide>()) {
    const uint64_t generation = ++app.hide_generation;
    runtime::spawn(handle.runtime, schedule_hide(handle, hide->ms, generation));
  } else if (effect.is<Effect::EmitState>()) {
    emit_state(handle, app);
  }
}

void sync_cancellable(App& app, const DictState& state) {
  const bool armed = cancellable(state);
  app.hotkey_handle.with([&](const std::shared_ptr<hotkey::HotkeyHandle>& listener) {
    if (listener) listener->cancellable->store(armed, std::memory_order_release);
  });
}

void retry_last(const AppHandle& handle) {
  App& app = handle.app;
  std::optional<LastAudio> last = app.last_audio.get();
  if (!last) return;
  if (!retryable(app.dict_state.get())) return;

  position_hud(handle);
  show_hud(handle);
  // Read before "transcribing" is stored and Escape armed: an Escape from then
  // on raises the counter past it, and the retried run stays silent.
  const uint64_t generation = app.pipeline_generation.load();
  // Placing the HUD takes a moment, in which a press may have started a
  // recording; that recording is then the state, and the retry gives way.
  const DictState transcribing = DictState::Transcribing{};
  if (!store_if(app, retryable, transcribing)) return;
  // A notice on show would stand in for the retry's own states, and keep the
  // HUD up after it.
  app.active_notice.set(std::nullopt);
  after_state_change(handle, app, transcribing, {Effect::EmitState{}});
  runtime::spawn(handle.runtime, run_transcribe_pipeline(handle, std::move(last->wav), last->duration_ms, generation));
}

void assert_capture_thread_affinity(App& app) { app.capture_thread.set(std::this_thread::get_id()); }

audio::LevelCallback start_capture(const AppHandle& handle) {
  return [handle](float level) { emit(handle, "audio-level", to_json(AudioLevelPayload{level})); };
}

runtime::Task<void> schedule_hide(AppHandle handle, uint64_t ms, uint64_t generation) {
  co_await runtime::sleep(std::chrono::milliseconds(ms));
  if (handle.app.hide_generation.load() == generation) handle_dict_event(handle, DictEvent::HideElapsed{});
}

}  // namespace orchestrator

#include "state_machine.h"

#include <iterator>

namespace state_machine {

std::string_view name(const DictState& state) {
  static constexpr std::string_view names[] = {"idle", "recording", "transcribing", "injecting", "done", "error"};
  static_assert(std::size(names) == std::variant_size_v<DictState::Variant>);
  return names[state.value.index()];
}

Transition on_event(const DictState& state, DictEvent event) {
  using S = DictState;
  using E = DictEvent;
  using F = Effect;
  const auto unchanged = [&] { return Transition{state, {}}; };
  // "recording" is announced before the microphone opens: a sound server can
  // take seconds to answer, and the pill shows from the press that the key was
  // taken; a capture that cannot start then shows its error.
  const auto start_recording = [](uint64_t at_ms) {
    return Transition{S::Recording{at_ms, false}, {F::ShowHud{}, F::EmitState{}, F::StartCapture{}}};
  };
  const auto failed = [](std::string message) {
    return Transition{S::Error{std::move(message)}, {F::EmitState{}, F::ScheduleHide{ERROR_DISPLAY_MS}}};
  };

  if (state.is<S::Idle>() || state.is<S::Done>() || state.is<S::Error>()) {
    if (auto press = event.get_if<E::Press>()) return start_recording(press->at_ms);
    if (!state.is<S::Idle>() && event.is<E::HideElapsed>()) return {S::Idle{}, {F::EmitState{}}};
    return unchanged();
  }

  if (auto recording = state.get_if<S::Recording>()) {
    if (event.is<E::Cancel>()) return {S::Idle{}, {F::CancelCapture{}, F::EmitState{}}};
    if (recording->latched) {
      if (event.is<E::Press>()) return {S::Transcribing{}, {F::StopCapture{}, F::EmitState{}}};
      return unchanged();
    }
    if (auto release = event.get_if<E::Release>()) {
      // Unsigned wrap-around: a release stamped before its press counts as a hold.
      if (release->at_ms - recording->started_ms >= TAP_THRESHOLD_MS) {
        return {S::Transcribing{}, {F::StopCapture{}, F::EmitState{}}};
      }
      return {S::Recording{recording->started_ms, true}, {F::EmitState{}}};
    }
    return unchanged();
  }

  if (state.is<S::Transcribing>()) {
    if (event.is<E::Transcribed>()) return {S::Injecting{}, {F::EmitState{}}};
    if (auto failure = event.get_if<E::TranscribeFailed>()) return failed(std::move(failure->message));
    // Capture has already stopped; the driver calls off the running pipeline.
    if (event.is<E::Cancel>()) return {S::Idle{}, {F::EmitState{}}};
    return unchanged();
  }

  // Injecting: nothing interrupts a paste.
  if (event.is<E::Injected>()) return {S::Done{}, {F::EmitState{}, F::ScheduleHide{DONE_DISPLAY_MS}}};
  if (auto failure = event.get_if<E::InjectFailed>()) return failed(std::move(failure->message));
  return unchanged();
}

}  // namespace state_machine

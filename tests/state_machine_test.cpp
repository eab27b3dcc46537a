/*
 * Checks the dictation state machine's on_event and name functions with table-driven gtest cases.
 * kStates and kEvents list the states and events, and kActs holds the expected Transition for each
 * pair the machine acts on. The first test runs the full cross product against kActs and expects
 * any pair outside it to return the same state with no effects. Later tests cover the tap
 * threshold across unsigned wraparound, ending a latched recording, and the display name of each
 * state.
 */
#include "state_machine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using state_machine::DictEvent;
using state_machine::DictState;
using state_machine::Effect;
using state_machine::Transition;
using S = DictState;
using E = DictEvent;
using F = Effect;

// Every state, with recording both unlatched and latched (pressed at 1000).
const std::vector<std::pair<std::string, DictState>> kStates = {
    {"idle", S::Idle{}},
    {"recording", S::Recording{1000, false}},
    {"latched", S::Recording{1000, true}},
    {"transcribing", S::Transcribing{}},
    {"injecting", S::Injecting{}},
    {"done", S::Done{}},
    {"error", S::Error{"boom"}},
};

// Every event; the releases sit just under, at and before the tap threshold.
const std::vector<std::pair<std::string, DictEvent>> kEvents = {
    {"press", E::Press{5000}},
    {"release_tap", E::Release{1299}},
    {"release_hold", E::Release{1300}},
    {"release_before_press", E::Release{999}},
    {"transcribed", E::Transcribed{}},
    {"transcribe_failed", E::TranscribeFailed{"x"}},
    {"injected", E::Injected{}},
    {"inject_failed", E::InjectFailed{"y"}},
    {"hide_elapsed", E::HideElapsed{}},
    {"cancel", E::Cancel{}},
};

// Effects expected, in this order, when a press starts recording from idle, done or error.
const std::vector<Effect> kStart = {F::ShowHud{}, F::EmitState{}, F::StartCapture{}};
// Effects expected when recording ends and transcription begins, either on a hold release or on a
// second press while latched.
const std::vector<Effect> kStop = {F::StopCapture{}, F::EmitState{}};

// The pairs the machine acts on; every other pair must leave the state as it is.
const std::map<std::pair<std::string, std::string>, Transition> kActs = {
    {{"idle", "press"}, {S::Recording{5000, false}, kStart}},
    {{"done", "press"}, {S::Recording{5000, false}, kStart}},
    {{"error", "press"}, {S::Recording{5000, false}, kStart}},
    {{"recording", "release_hold"}, {S::Transcribing{}, kStop}},
    {{"recording", "release_before_press"}, {S::Transcribing{}, kStop}},
    {{"recording", "release_tap"}, {S::Recording{1000, true}, {F::EmitState{}}}},
    {{"latched", "press"}, {S::Transcribing{}, kStop}},
    {{"recording", "cancel"}, {S::Idle{}, {F::CancelCapture{}, F::EmitState{}}}},
    {{"latched", "cancel"}, {S::Idle{}, {F::CancelCapture{}, F::EmitState{}}}},
    {{"transcribing", "transcribed"}, {S::Injecting{}, {F::EmitState{}}}},
    {{"transcribing", "transcribe_failed"}, {S::Error{"x"}, {F::EmitState{}, F::ScheduleHide{2500}}}},
    {{"transcribing", "cancel"}, {S::Idle{}, {F::EmitState{}}}},
    {{"injecting", "injected"}, {S::Done{}, {F::EmitState{}, F::ScheduleHide{1800}}}},
    {{"injecting", "inject_failed"}, {S::Error{"y"}, {F::EmitState{}, F::ScheduleHide{2500}}}},
    {{"done", "hide_elapsed"}, {S::Idle{}, {F::EmitState{}}}},
    {{"error", "hide_elapsed"}, {S::Idle{}, {F::EmitState{}}}},
};

TEST(StateMachine, EveryStateAndEventPair) {
  size_t acted = 0;
  for (const auto& [state_name, state] : kStates) {
    for (const auto& [event_name, event] : kEvents) {
      SCOPED_TRACE(state_name + " + " + event_name);
      Transition got = state_machine::on_event(state, event);
      auto row = kActs.find({state_name, event_name});
      if (row == kActs.end()) {
        // A pair absent from kActs must be a no-op: the same state comes back and no effects are
        // requested.
        EXPECT_EQ(got.state, state);
        EXPECT_TRUE(got.effects.empty());
      } else {
        // Counting matches lets the final check catch a kActs key whose names match no entry in
        // kStates or kEvents.
        ++acted;
        EXPECT_EQ(got, row->second);
      }
    }
  }
  // Each pair is visited once and map keys are unique, so equality means every row in kActs was
  // reached.
  EXPECT_EQ(acted, kActs.size());
}

TEST(StateMachine, TapThresholdWrapsAroundOnUnsignedTimeStamps) {
  // This sits 99 below the maximum, so 100 more ticks wrap the value to zero.
  const uint64_t near_end = std::numeric_limits<uint64_t>::max() - 99;
  // 100 ms to the wrap, then 199 more: 299 ms in all, still a tap.
  EXPECT_EQ(state_machine::on_event(S::Recording{near_end, false}, E::Release{199}).state,
            DictState(S::Recording{near_end, true}));
  // 100 ms to the wrap plus 200 gives 300 ms, the same as release_hold (1300 after a press at
  // 1000), so this release counts as a hold and recording ends.
  EXPECT_EQ(state_machine::on_event(S::Recording{near_end, false}, E::Release{200}).state, DictState(S::Transcribing{}));
}

TEST(StateMachine, LatchedRecordingEndsOnNextPressAndItsReleaseChangesNothing) {
  // A release 100 ms after the press is a tap, so the recording latches.
  Transition tap = state_machine::on_event(S::Recording{1000, false}, E::Release{1100});
  Transition stop = state_machine::on_event(tap.state, E::Press{90000});
  EXPECT_EQ(stop, (Transition{S::Transcribing{}, kStop}));
  // The release that follows the ending press arrives in Transcribing, which ignores releases.
  EXPECT_EQ(state_machine::on_event(stop.state, E::Release{90400}), (Transition{S::Transcribing{}, {}}));
}

TEST(StateMachine, StateNames) {
  std::vector<std::string> names;
  // Both recording variants report the same name, so name does not show whether a recording is
  // latched.
  for (const auto& [_, state] : kStates) names.emplace_back(state_machine::name(state));
  EXPECT_EQ(names, (std::vector<std::string>{"idle", "recording", "recording", "transcribing", "injecting", "done",
                                             "error"}));
}

}  // namespace

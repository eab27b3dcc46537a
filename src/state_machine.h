#pragma once
// The dictation state machine: a pure function from the current state and one
// event to the next state and the side effects to carry out, in order. It reads
// no clock and keeps nothing between calls; time arrives inside the events.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace state_machine {

// A release this long or longer after the press ends a hold; a shorter one latches.
inline constexpr uint64_t TAP_THRESHOLD_MS = 300;
// How long the result of a successful paste stays on show.
inline constexpr uint64_t DONE_DISPLAY_MS = 1800;
// How long an error stays on show.
inline constexpr uint64_t ERROR_DISPLAY_MS = 2500;

// Shared shape of the three sum types below: a variant with implicit
// construction from any alternative, equality, and typed access.
template <typename... Alternatives>
struct OneOf {
  using Variant = std::variant<Alternatives...>;
  Variant value;

  template <typename A>
    requires(std::is_same_v<std::decay_t<A>, Alternatives> || ...)
  OneOf(A&& alternative) : value(std::forward<A>(alternative)) {}  // NOLINT(google-explicit-constructor)

  template <typename A>
  bool is() const {
    return std::holds_alternative<A>(value);
  }
  template <typename A>
  const A* get_if() const {
    return std::get_if<A>(&value);
  }
  template <typename A>
  A* get_if() {
    return std::get_if<A>(&value);
  }
  bool operator==(const OneOf&) const = default;
};

namespace detail {
struct Idle {
  bool operator==(const Idle&) const = default;
};
struct Recording {
  uint64_t started_ms = 0;  // time stamp of the press that began it
  bool latched = false;     // a short tap switched to hands-free recording
  bool operator==(const Recording&) const = default;
};
struct Transcribing {
  bool operator==(const Transcribing&) const = default;
};
struct Injecting {
  bool operator==(const Injecting&) const = default;
};
struct Done {
  bool operator==(const Done&) const = default;
};
struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};
}  // namespace detail

struct DictState : OneOf<detail::Idle, detail::Recording, detail::Transcribing, detail::Injecting, detail::Done,
                         detail::Error> {
  using Idle = detail::Idle;
  using Recording = detail::Recording;
  using Transcribing = detail::Transcribing;
  using Injecting = detail::Injecting;
  using Done = detail::Done;
  using Error = detail::Error;
  using OneOf::OneOf;
  DictState() : OneOf(Idle{}) {}
};

// The name under which the pages see the state: "idle", "recording",
// "transcribing", "injecting", "done" or "error".
std::string_view name(const DictState& state);

namespace detail {
struct Press {
  uint64_t at_ms = 0;
  bool operator==(const Press&) const = default;
};
struct Release {
  uint64_t at_ms = 0;
  bool operator==(const Release&) const = default;
};
struct Transcribed {
  bool operator==(const Transcribed&) const = default;
};
struct TranscribeFailed {
  std::string message;
  bool operator==(const TranscribeFailed&) const = default;
};
struct Injected {
  bool operator==(const Injected&) const = default;
};
struct InjectFailed {
  std::string message;
  bool operator==(const InjectFailed&) const = default;
};
struct HideElapsed {
  bool operator==(const HideElapsed&) const = default;
};
struct Cancel {
  bool operator==(const Cancel&) const = default;
};
}  // namespace detail

// Time stamps are milliseconds of the program's monotonic clock.
struct DictEvent : OneOf<detail::Press, detail::Release, detail::Transcribed, detail::TranscribeFailed,
                         detail::Injected, detail::InjectFailed, detail::HideElapsed, detail::Cancel> {
  using Press = detail::Press;
  using Release = detail::Release;
  using Transcribed = detail::Transcribed;
  using TranscribeFailed = detail::TranscribeFailed;
  using Injected = detail::Injected;
  using InjectFailed = detail::InjectFailed;
  using HideElapsed = detail::HideElapsed;
  using Cancel = detail::Cancel;
  using OneOf::OneOf;
};

namespace detail {
struct StartCapture {
  bool operator==(const StartCapture&) const = default;
};
struct StopCapture {
  bool operator==(const StopCapture&) const = default;
};
struct CancelCapture {
  bool operator==(const CancelCapture&) const = default;
};
struct ShowHud {
  bool operator==(const ShowHud&) const = default;
};
struct ScheduleHide {
  uint64_t ms = 0;
  bool operator==(const ScheduleHide&) const = default;
};
struct EmitState {
  bool operator==(const EmitState&) const = default;
};
}  // namespace detail

struct Effect : OneOf<detail::StartCapture, detail::StopCapture, detail::CancelCapture, detail::ShowHud,
                      detail::ScheduleHide, detail::EmitState> {
  using StartCapture = detail::StartCapture;  // open the microphone
  using StopCapture = detail::StopCapture;    // stop it, keep the recording, start transcribing
  using CancelCapture = detail::CancelCapture;  // stop it and drop the recording
  using ShowHud = detail::ShowHud;            // clear any notice, place and show the HUD
  using ScheduleHide = detail::ScheduleHide;  // after `ms`, send HideElapsed unless superseded
  using EmitState = detail::EmitState;        // tell the pages the new state
  using OneOf::OneOf;
};

struct Transition {
  DictState state;
  std::vector<Effect> effects;
  bool operator==(const Transition&) const = default;
};

// The next state and the effects to run in order. A pair the machine does not
// act on gives back an equal copy of `state` and no effects. Never fails.
Transition on_event(const DictState& state, DictEvent event);

}  // namespace state_machine

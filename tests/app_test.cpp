/*
 * Tests the orchestrator's JSON payloads, its small shared value slots, and how the App reports
 * state and drives the HUD window through a fake shell that records every call. Payload tests
 * compare compact JSON text byte for byte. Event tests set App fields directly, call emit_state,
 * show_notice, clear_notice or hide_hud_if_idle, then compare the shell's recorded calls. Notice
 * timers run on a one-worker runtime, so tests either poll the shell with wait_for_calls or
 * schedule a probe on that same runtime with seen_after to read the App at a chosen moment.
 */
#include "orchestrator/app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake/shell.h"
#include "platform/services.h"
#include "runtime/runtime.h"

namespace {

using namespace std::chrono_literals;
using orchestrator::Failure;
using platform::fake::emitted;
using platform::fake::FakeShell;
using platform::fake::hidden;
using platform::fake::shown;
using S = state_machine::DictState;

// Renders a value as compact JSON text so each case can compare an exact string; value() unwraps
// the serializer's result.
std::string compact(const json::Value& value) { return json::compact(value).value(); }

// Pins key names (costUsd in camel case), key order, omission of unset fields, and the number
// format: a double is written with a fraction ("2.0") while a count stays an integer.
TEST(AppPayloads, JsonByteForByte) {
  using orchestrator::StateChangedPayload;
  // Non-finite numbers, NaN here and infinity below, must come out as null rather than as text
  // JSON cannot hold.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    json::Value value;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {to_json(StateChangedPayload{.state = "recording", .latched = false}), R"({"state":"recording","latched":false})"},
      {to_json(StateChangedPayload{.state = "done", .words = 12, .cost_usd = 0.5}),
       R"({"state":"done","words":12,"costUsd":0.5})"},
      {to_json(StateChangedPayload{.state = "done", .words = 3, .cost_usd = nan}),
       R"({"state":"done","words":3,"costUsd":null})"},
      {to_json(StateChangedPayload{.state = "done", .words = 3, .cost_usd = std::numeric_limits<double>::infinity()}),
       R"({"state":"done","words":3,"costUsd":null})"},
      {to_json(StateChangedPayload{.state = "idle"}), R"({"state":"idle"})"},
      // Every key at once shows the order, whatever order the fields were set in.
      {to_json(StateChangedPayload{.state = "x", .message = "m", .hint = "h", .words = 1, .cost_usd = 2, .latched = true}),
       R"({"state":"x","message":"m","hint":"h","words":1,"costUsd":2.0,"latched":true})"},
      {to_json(orchestrator::notice_payload(orchestrator::heard_nothing_notice(61))),
       R"({"state":"notice","message":"The microphone heard nothing.","hint":"press Right Alt to try again"})"},
      // The ISO key is named by the character the layout gives it.
      {to_json(orchestrator::notice_payload(orchestrator::heard_nothing_notice(10, "<"))),
       R"({"state":"notice","message":"The microphone heard nothing.","hint":"press < to try again"})"},
      {to_json(orchestrator::AudioLevelPayload{0.0421f}), R"({"rms":0.0421})"},
      {to_json(orchestrator::AudioLevelPayload{1.0f}), R"({"rms":1.0})"},
      {to_json(orchestrator::AudioLevelPayload{std::numeric_limits<float>::quiet_NaN()}), R"({"rms":null})"},
      {to_json(orchestrator::HotkeyCapturedPayload{61}), R"({"keycode":61})"},
  };
  // The streamed message names the input so a failing case can be found among the others.
  for (const auto& c : cases) EXPECT_EQ(compact(c.value), c.expected);
}

// SetOnce accepts only its first value: the second set returns false and 1 stays. Locked::set
// hands back the previous contents (nullopt here), and take returns the contents and leaves the
// slot empty.
TEST(AppSlots, SetOnceKeepsTheFirstValueAndLockedTakeEmpties) {
  orchestrator::SetOnce<int> slot;
  EXPECT_FALSE(slot.get());
  EXPECT_TRUE(slot.set(1));
  EXPECT_FALSE(slot.set(2));
  EXPECT_EQ(slot.get(), 1);

  orchestrator::Locked<std::optional<std::string>> text;
  EXPECT_EQ(text.set("a"), std::nullopt);
  EXPECT_EQ(text.take(), "a");
  EXPECT_EQ(text.get(), std::nullopt);
}

class AppEvents : public ::testing::Test {
 protected:
  // Polls until the shell has recorded `count` calls or a generous limit passes.
  std::vector<FakeShell::Call> wait_for_calls(size_t count) {
    // The five-second bound turns a timer that never fires into a failed comparison instead of a
    // hung test; whatever was recorded by then is returned.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (shell.calls().size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    return shell.calls();
  }

  FakeShell shell;
  // Only the shell is supplied; the code under test here reaches no other service.
  platform::Services services{.shell = &shell};
  orchestrator::App app;
  // Last, so its threads are joined before the shell and the App go away. One
  // worker runs the timers' tasks one at a time, in the order they fall due.
  runtime::Runtime rt{1, 1};
  // The handle bundles the services, runtime and App that emit_state, show_notice and the HUD
  // calls act through.
  orchestrator::AppHandle handle{services, rt, app};

  struct Seen {
    bool notice;
    size_t calls;
  };
  // What the App held once `ms` had passed on the runtime: every timer due
  // before then has done its work, none due after has.
  Seen seen_after(std::chrono::milliseconds ms) {
    // The promise is shared so it stays alive for the coroutine even if the wait below gives up
    // first.
    auto seen = std::make_shared<std::promise<Seen>>();
    auto told = seen->get_future();
    // The probe sleeps on the same runtime as the notice timers; with one worker running tasks in
    // due order, it runs after every timer due earlier than `ms` and before any due later.
    runtime::spawn(rt, [](AppEvents& self, std::chrono::milliseconds ms,
                          std::shared_ptr<std::promise<Seen>> seen) -> runtime::Task<void> {
      co_await runtime::sleep(ms);
      seen->set_value({self.app.active_notice.get().has_value(), self.shell.calls().size()});
    }(*this, ms, seen));
    // A bound on the wait keeps a stalled runtime from hanging the test; the probe itself normally
    // finishes shortly after `ms`.
    EXPECT_EQ(told.wait_for(10s), std::future_status::ready);
    return told.get();
  }

  // The third field is the display time, 150 ms, read as display_ms below; it does not appear in
  // the emitted payload.
  inline static const orchestrator::Notice kShortNotice{"heard nothing", "try again", 150};
  const std::string kShortNoticeJson = R"({"state":"notice","message":"heard nothing","hint":"try again"})";
};

// Each case sets the dictation state, last result and failure, then expects exactly one
// state-changed event. The cases show that the result appears only in Done (as zeros when absent),
// and the failure changes only the hint of Error, with the retry hint when there is none.
TEST_F(AppEvents, EmitStateForEachState) {
  struct Case {
    S state;
    std::optional<orchestrator::LastResult> last;
    std::optional<Failure> failure;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {S::Idle{}, {}, {}, R"({"state":"idle"})"},
      {S::Recording{10, true}, {}, {}, R"({"state":"recording","latched":true})"},
      {S::Transcribing{}, {}, Failure::PasteFailed, R"({"state":"transcribing"})"},
      {S::Injecting{}, orchestrator::LastResult{4, 1}, {}, R"({"state":"injecting"})"},
      {S::Done{}, {}, {}, R"({"state":"done","words":0,"costUsd":0.0})"},
      {S::Done{}, orchestrator::LastResult{12, 0.5}, {}, R"({"state":"done","words":12,"costUsd":0.5})"},
      {S::Error{"no API key, open Settings"}, {}, {},
       R"({"state":"error","message":"no API key, open Settings","hint":"press Right Alt to try again"})"},
      {S::Error{"e"}, {}, Failure::Pipeline, R"({"state":"error","message":"e","hint":"press Right Alt to try again"})"},
      {S::Error{"e"}, {}, Failure::SecureInput,
       R"({"state":"error","message":"e","hint":"your words are on the clipboard, press Ctrl+V"})"},
      {S::Error{"e"}, {}, Failure::PasteBlocked,
       R"({"state":"error","message":"e","hint":"your words are on the clipboard, press Ctrl+V"})"},
      {S::Error{"e"}, {}, Failure::PasteFailed,
       R"({"state":"error","message":"e","hint":"your words are on the clipboard, press Ctrl+V"})"},
      {S::Error{"e"}, {}, Failure::PasteUnread,
       R"({"state":"error","message":"e","hint":"use Copy last dictation, then press Ctrl+V"})"},
      {S::Error{"e"}, {}, Failure::HistorySave,
       R"({"state":"error","message":"e","hint":"your words are on the clipboard, press Ctrl+V"})"},
      {S::Error{"e"}, {}, Failure::MicrophoneDenied,
       R"({"state":"error","message":"e","hint":"connect a microphone and try again"})"},
      {S::Error{"e"}, {}, Failure::MicrophoneGone,
       R"({"state":"error","message":"e","hint":"choose another microphone, or System default, in Settings"})"},
  };
  for (const auto& c : cases) {
    // All three fields are set on every pass so nothing from the previous case leaks into this
    // one.
    app.dict_state.set(c.state);
    app.last_result.set(c.last);
    app.last_failure.set(c.failure);
    // Cleared so only the event from this emit is compared.
    shell.clear();
    orchestrator::emit_state(handle, app);
    EXPECT_EQ(shell.calls(), (std::vector{emitted("state-changed", c.expected)}));
  }
  // After a paste into a terminal the words are pasted by hand as there.
  app.paste_chord.store(platform::PasteChord::ShiftInsert);
  app.dict_state.set(S::Error{"e"});
  app.last_failure.set(Failure::PasteBlocked);
  shell.clear();
  orchestrator::emit_state(handle, app);
  EXPECT_EQ(shell.calls(),
            (std::vector{emitted("state-changed",
                                 R"({"state":"error","message":"e","hint":"your words are on the clipboard, press Shift+Insert"})")}));
}

// Expected sequence: show_notice emits the notice and shows the HUD (2 calls), each emit_state
// repeats the notice whatever the state (4), then the notice's timer clears it, emitting the plain
// idle state and hiding the HUD (6). The failure set first does not reach that final idle event.
TEST_F(AppEvents, NoticeOnShowReplacesEveryStateUntilItsTimerClearsIt) {
  orchestrator::set_failure(app, Failure::Pipeline);
  orchestrator::show_notice(handle, app, kShortNotice);
  // Whatever the dictation state, the pages keep seeing the notice.
  app.dict_state.set(S::Error{"boom"});
  orchestrator::emit_state(handle, app);
  app.dict_state.set(S::Idle{});
  orchestrator::emit_state(handle, app);

  // The sixth call comes from the notice timer, about 150 ms later, so the test waits for it.
  auto calls = wait_for_calls(6);
  EXPECT_EQ(calls, (std::vector{emitted("state-changed", kShortNoticeJson), shown("hud"),
                                emitted("state-changed", kShortNoticeJson), emitted("state-changed", kShortNoticeJson),
                                emitted("state-changed", R"({"state":"idle"})"), hidden("hud")}));
  EXPECT_FALSE(app.active_notice.get());
  EXPECT_FALSE(shell.window_visible("hud"));
}

// With dictation still recording, clearing a notice only re-emits the current state; the HUD stays
// up.
TEST_F(AppEvents, ClearingANoticeKeepsTheHudUpUnlessIdle) {
  app.dict_state.set(S::Recording{5, false});
  app.active_notice.set(kShortNotice);
  orchestrator::clear_notice(handle, app);
  EXPECT_EQ(shell.calls(), (std::vector{emitted("state-changed", R"({"state":"recording","latched":false})")}));

  // Nothing on show: nothing to do.
  shell.clear();
  // A second clear with no notice stored records no call at all.
  orchestrator::clear_notice(handle, app);
  EXPECT_TRUE(shell.calls().empty());
}

// Raising hide_generation after show_notice makes that notice's timer find a newer generation and
// do nothing: at 150 + 50 = 200 ms only the two calls from show_notice exist.
TEST_F(AppEvents, LaterHideTimerMakesTheNoticeTimerANoOp) {
  orchestrator::show_notice(handle, app, kShortNotice);
  // A dictation hide timer (or another notice) raises the counter meanwhile.
  ++app.hide_generation;
  EXPECT_EQ(seen_after(std::chrono::milliseconds(kShortNotice.display_ms) + 50ms).calls, 2u);
  EXPECT_EQ(shell.calls(), (std::vector{emitted("state-changed", kShortNoticeJson), shown("hud")}));
  // The superseded notice stays stored and keeps the HUD up.
  EXPECT_TRUE(app.active_notice.get());
  // The notice is still stored, so the idle check leaves the HUD shown and adds no call.
  orchestrator::hide_hud_if_idle(handle, app);
  EXPECT_EQ(shell.calls().size(), 2u);
  EXPECT_TRUE(shell.window_visible("hud"));
}

// Each show_notice emits and shows (4 calls). At 200 ms the 150 ms timer has found itself
// superseded, so the notice is still set and no call was added; the 600 ms timer later emits idle
// and hides the HUD as calls 5 and 6.
TEST_F(AppEvents, SecondNoticeOutlivesTheFirstTimer) {
  const orchestrator::Notice kLonger{"heard nothing", "try again", 600};
  orchestrator::show_notice(handle, app, kShortNotice);
  orchestrator::show_notice(handle, app, kLonger);
  // Between the two timers: the first found itself superseded.
  auto between = seen_after(std::chrono::milliseconds(kShortNotice.display_ms) + 50ms);
  EXPECT_TRUE(between.notice);
  EXPECT_EQ(between.calls, 4u);
  auto calls = wait_for_calls(6);
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[4], emitted("state-changed", R"({"state":"idle"})"));
  EXPECT_EQ(calls[5], hidden("hud"));
}

TEST_F(AppEvents, HudWindowMissingIsIgnored) {
  // A shell built with no windows at all, so the HUD window cannot be found.
  FakeShell no_windows(std::set<std::string>{});
  platform::Services bare{.shell = &no_windows};
  orchestrator::AppHandle h{bare, rt, app};
  orchestrator::show_hud(h);
  orchestrator::hide_hud_if_idle(h, app);
  // Both calls are still recorded for "hud" and return normally, without any further call.
  EXPECT_EQ(no_windows.calls(), (std::vector{shown("hud"), hidden("hud")}));
}

}  // namespace

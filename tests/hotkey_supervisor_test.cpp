// The hotkey supervisor over a scriptable keyboard and permissions: the
// listener follows Input Monitoring, its events become dictation and page
// events, and the key can be captured for rebinding.
#include "hotkey_supervisor.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "logging.h"
#include "orchestrator/commands.h"
#include "platform/fake/tray.h"
#include "platform/key_synth.h"
#include "settings.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using platform::MicrophoneAuthorization;
using platform::TapEvent;
using platform::TapEventType;
using testing_support::eventually;

constexpr auto POLL = 20ms;

struct HotkeySupervisor : ::testing::Test {
  testing_support::TempDir data;
  testing_support::ScopedEnv data_env{"OSTREL_VOICE_DATA_DIR", data.path().string()};
  testing_support::FakeApp fake;
  std::shared_ptr<platform::fake::FakeTrayIcon> icon = std::make_shared<platform::fake::FakeTrayIcon>();

  HotkeySupervisor() { fake.app.status_bar_icon.set(icon); }

  void input_monitoring(bool granted) {
    fake.permissions.set(true, granted, MicrophoneAuthorization::Authorized);
    fake.keyboard.refuse_taps(!granted);
  }
  bool listening() { return fake.app.hotkey_handle.get() != nullptr && fake.keyboard.running(); }
  // Every key delivered so far has been dispatched: once the listener has
  // decoded them, a capture taken behind them reaches the pages after them
  // (the dispatch thread handles events in order).
  void drain(uint16_t marker = 105) {
    const size_t before = fake.shell.events("hotkey-captured").size();
    ASSERT_TRUE(eventually([&] { return fake.keyboard.idle(); }));
    ASSERT_TRUE(orchestrator::start_rebind_capture(fake.handle()));
    ASSERT_TRUE(fake.keyboard.deliver({TapEventType::KeyDown, marker, 0}));
    ASSERT_TRUE(fake.keyboard.deliver({TapEventType::KeyUp, marker, 0}));
    ASSERT_TRUE(eventually([&] { return fake.shell.events("hotkey-captured").size() > before; }));
  }
  void alt(bool held) {
    ASSERT_TRUE(fake.keyboard.deliver({TapEventType::FlagsChanged, 61, held ? platform::EVENT_FLAG_MASK_ALTERNATE : 0}));
  }
  // Alt+Q `times` over, each a chord typed with the dictation key, then
  // waits until the dispatch thread has handled them all.
  void type_chords(int times) {
    for (int i = 0; i < times; ++i) {
      alt(true);
      key(12);
      alt(false);
    }
    drain();
  }
  void key(uint16_t code) {
    ASSERT_TRUE(fake.keyboard.deliver({TapEventType::KeyDown, code, platform::EVENT_FLAG_MASK_ALTERNATE}));
    ASSERT_TRUE(fake.keyboard.deliver({TapEventType::KeyUp, code, platform::EVENT_FLAG_MASK_ALTERNATE}));
  }
};

TEST_F(HotkeySupervisor, StartsTheListenerOnceInputMonitoringIsGrantedWithTheKeySavedThen) {
  input_monitoring(false);
  logging::Capture log;
  {
    hotkey_supervisor::Supervisor supervisor(fake.handle(), 61, POLL);
    ASSERT_TRUE(eventually([&] { return icon->tooltip().has_value(); }));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "hotkey listener unavailable: failed to create CGEventTap, grant Input Monitoring permission"}));
    EXPECT_EQ(fake.app.hotkey_handle.get(), nullptr);
    EXPECT_EQ(icon->tooltip(), "Input Monitoring is off, the hotkey can't work");
    EXPECT_EQ(orchestrator::start_rebind_capture(fake.handle()).error(),
              "hotkey listener not running, grant Input Monitoring and it starts on its own");

    settings::Settings saved;
    saved.hotkey_keycode = 105;
    ASSERT_TRUE(settings::save(data.path(), saved));
    input_monitoring(true);
    ASSERT_TRUE(eventually([&] { return listening(); }));
    EXPECT_EQ(fake.app.hotkey_handle.get()->keycode->load(), 105);
    ASSERT_TRUE(eventually([&] { return icon->tooltip() == "Ostrel Voice"; }));

    // Taken away: the listener stops and rebinding is refused.
    input_monitoring(false);
    ASSERT_TRUE(eventually([&] { return fake.app.hotkey_handle.get() == nullptr; }));
    ASSERT_TRUE(eventually([&] { return !fake.keyboard.running(); }));
    EXPECT_FALSE(orchestrator::start_rebind_capture(fake.handle()));

    // Granted again: a fresh listener with a dispatch thread of its own.
    input_monitoring(true);
    ASSERT_TRUE(eventually([&] { return listening(); }));
    ASSERT_TRUE(fake.keyboard.deliver({TapEventType::KeyDown, 105, 0}));
    ASSERT_TRUE(eventually([&] { return !fake.shell.events("state-changed").empty(); }));
    EXPECT_EQ(fake.shell.events("state-changed").front(), R"({"state":"recording","latched":false})");
  }
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(HotkeySupervisor, PressReleaseAndEscapeDriveTheDictation) {
  hotkey_supervisor::Supervisor supervisor(fake.handle(), 61, POLL);
  ASSERT_TRUE(eventually([&] { return listening(); }));
  ASSERT_TRUE(fake.keyboard.deliver({TapEventType::FlagsChanged, 61, platform::EVENT_FLAG_MASK_ALTERNATE}));
  ASSERT_TRUE(eventually([&] { return fake.app.dict_state.get().is<state_machine::DictState::Recording>(); }));
  // Recording arms Escape in the listener.
  ASSERT_TRUE(eventually([&] { return fake.app.hotkey_handle.get()->cancellable->load(); }));
  ASSERT_TRUE(fake.keyboard.deliver({TapEventType::KeyDown, 53, 0}));
  ASSERT_TRUE(eventually([&] { return fake.app.dict_state.get().is<state_machine::DictState::Idle>(); }));
  EXPECT_FALSE(fake.audio.stream_open());
}

TEST_F(HotkeySupervisor, CapturedKeysAndCancelledCapturesReachThePages) {
  hotkey_supervisor::Supervisor supervisor(fake.handle(), 61, POLL);
  ASSERT_TRUE(eventually([&] { return listening(); }));

  ASSERT_TRUE(orchestrator::start_rebind_capture(fake.handle()));
  ASSERT_TRUE(fake.keyboard.deliver({TapEventType::KeyDown, 53, 0}));
  ASSERT_TRUE(eventually([&] { return !fake.shell.events("hotkey-capture-cancelled").empty(); }));
  EXPECT_EQ(fake.shell.events("hotkey-capture-cancelled"), (std::vector<std::string>{"{}"}));

  ASSERT_TRUE(orchestrator::start_rebind_capture(fake.handle()));
  ASSERT_TRUE(fake.keyboard.deliver({TapEventType::KeyDown, 105, 0}));
  ASSERT_TRUE(eventually([&] { return !fake.shell.events("hotkey-captured").empty(); }));
  EXPECT_EQ(fake.shell.events("hotkey-captured"), (std::vector<std::string>{R"({"keycode":105})"}));
  EXPECT_EQ(fake.app.hotkey_handle.get()->keycode->load(), 61);
  EXPECT_TRUE(fake.app.dict_state.get().is<state_machine::DictState::Idle>());

  // A key the desktop holds as its own shortcut is refused, saying why.
  fake.keyboard.set_key_facts(105, {.symbol = "", .level3_shift = false, .taken = true});
  ASSERT_TRUE(orchestrator::start_rebind_capture(fake.handle()));
  ASSERT_TRUE(fake.keyboard.deliver({TapEventType::KeyDown, 105, 0}));
  ASSERT_TRUE(eventually([&] { return fake.shell.events("hotkey-capture-cancelled").size() == 2; }));
  EXPECT_EQ(fake.shell.events("hotkey-capture-cancelled")[1],
            R"({"reason":"Print Screen is a shortcut of your desktop, so it would start that too. Choose another key."})");
  EXPECT_EQ(fake.shell.events("hotkey-captured").size(), 1u);
  // The ISO key goes by the character the layout gives it.
  fake.keyboard.set_key_facts(10, {.symbol = "<", .level3_shift = false, .taken = false});
  EXPECT_EQ(orchestrator::describe_key(fake.handle(), 10).dump(), R"({"label":"<","altgr":false,"warning":null})");
  EXPECT_EQ(orchestrator::iso_key_symbol(fake.handle(), 10), "<");
  // A key chosen before the desktop took it is named with the same warning.
  EXPECT_EQ(orchestrator::describe_key(fake.handle(), 105).dump(),
            R"({"label":"Print Screen","altgr":false,"warning":"Print Screen is a shortcut of your desktop, so it would start that too. Choose another key."})");
}

// Rebind… pressed and the main window closed: the capture ends with it, as Escape would end it,
// so the next key typed in another application (here H) is not taken as the dictation key.
TEST_F(HotkeySupervisor, HidingTheMainWindowEndsACaptureStillWaiting) {
  hotkey_supervisor::Supervisor supervisor(fake.handle(), 61, POLL);
  ASSERT_TRUE(eventually([&] { return listening(); }));
  orchestrator::hide_main(fake.handle());
  EXPECT_TRUE(fake.shell.events("hotkey-capture-cancelled").empty());  // none was waiting

  ASSERT_TRUE(orchestrator::start_rebind_capture(fake.handle()));
  orchestrator::hide_main(fake.handle());
  EXPECT_EQ(fake.shell.events("hotkey-capture-cancelled"), (std::vector<std::string>{"{}"}));
  ASSERT_TRUE(fake.keyboard.deliver({TapEventType::KeyDown, 4, 0}));
  ASSERT_TRUE(fake.keyboard.deliver({TapEventType::KeyUp, 4, 0}));
  drain();
  EXPECT_EQ(fake.shell.events("hotkey-captured"), (std::vector<std::string>{R"({"keycode":105})"}));
  EXPECT_EQ(fake.shell.events("hotkey-capture-cancelled").size(), 1u);
}

// Where the layout makes the key AltGr, a chord typed with it ("@") is held
// back until it is one: no recording, no HUD, no state change at all. Each
// press of the modifier key also sends the mask key, so that the front
// application never sees a lone Alt.
TEST_F(HotkeySupervisor, AChordTypedWithTheAltGrKeyStartsNothing) {
  fake.keyboard.set_key_facts(61, {.symbol = "", .level3_shift = true, .taken = false});
  hotkey_supervisor::Supervisor supervisor(fake.handle(), 61, POLL);
  ASSERT_TRUE(eventually([&] { return listening(); }));
  type_chords(3);
  EXPECT_EQ(fake.shell.events("state-changed"), std::vector<std::string>{});
  EXPECT_EQ(fake.audio.log(), std::vector<std::string>{});
  EXPECT_EQ(fake.keys.mask_keys(), 3);
  EXPECT_TRUE(fake.app.dict_state.get().is<state_machine::DictState::Idle>());
}

// A layout that makes the key AltGr, announced while the program runs, holds
// back the very next press: the first chord after `setxkbmap de` or a switch
// of group is typing. And back: the next press after a plain Alt counts at
// once. The pages hear of each change, to read the key's hint again.
TEST_F(HotkeySupervisor, ALayoutChangeTakesEffectFromTheNextPress) {
  hotkey_supervisor::Supervisor supervisor(fake.handle(), 61, POLL);
  ASSERT_TRUE(eventually([&] { return listening(); }));
  const std::vector<std::string> dropped = {R"({"state":"recording","latched":false})", R"({"state":"idle"})"};
  type_chords(1);  // a plain Alt, read at its press and again at its release
  ASSERT_EQ(fake.shell.events("state-changed"), dropped);

  fake.keyboard.set_key_facts(61, {.symbol = "", .level3_shift = true, .taken = false});
  ASSERT_TRUE(fake.keyboard.deliver({TapEventType::LayoutChanged, 0, 0}));
  type_chords(1);
  EXPECT_EQ(fake.shell.events("state-changed"), dropped) << "the chord after the change began a recording";
  EXPECT_EQ(fake.shell.events("keyboard-layout-changed"), std::vector<std::string>{"{}"});

  fake.keyboard.set_key_facts(61, {});
  ASSERT_TRUE(fake.keyboard.deliver({TapEventType::LayoutChanged, 0, 0}));
  type_chords(1);
  std::vector<std::string> twice = dropped;
  twice.insert(twice.end(), dropped.begin(), dropped.end());
  EXPECT_EQ(fake.shell.events("state-changed"), twice) << "the press after a plain Alt came back was held back";
  EXPECT_EQ(fake.shell.events("keyboard-layout-changed").size(), 2u);
}

// Where the key is a plain Alt, a press counts at once; a chord typed with
// it (Alt+F) drops the recording its press began, silently.
TEST_F(HotkeySupervisor, AChordTypedWithAnAltKeyDropsWhatItsPressBegan) {
  hotkey_supervisor::Supervisor supervisor(fake.handle(), 61, POLL);
  ASSERT_TRUE(eventually([&] { return listening(); }));
  type_chords(3);
  const std::vector<std::string> dropped = {R"({"state":"recording","latched":false})", R"({"state":"idle"})"};
  std::vector<std::string> expected;
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), dropped.begin(), dropped.end());
  EXPECT_EQ(fake.shell.events("state-changed"), expected);
  EXPECT_FALSE(fake.audio.stream_open());
  EXPECT_EQ(fake.keys.mask_keys(), 3);
  EXPECT_TRUE(fake.app.dict_state.get().is<state_machine::DictState::Idle>());
  EXPECT_FALSE(std::filesystem::exists(data.path() / "history.jsonl"));
}

// A key that joins only after the press has begun a recording drops that
// recording as Escape does: nothing is transcribed, no error is shown.
TEST_F(HotkeySupervisor, AKeyJoiningLateDropsTheRecordingItsPressBegan) {
  hotkey_supervisor::Supervisor supervisor(fake.handle(), 61, POLL);
  ASSERT_TRUE(eventually([&] { return listening(); }));
  alt(true);
  ASSERT_TRUE(eventually([&] { return fake.audio.stream_open(); }));
  key(12);
  alt(false);
  ASSERT_TRUE(eventually([&] { return fake.app.dict_state.get().is<state_machine::DictState::Idle>(); }));
  drain();
  EXPECT_FALSE(fake.audio.stream_open());
  EXPECT_EQ(fake.shell.events("state-changed"),
            (std::vector<std::string>{R"({"state":"recording","latched":false})", R"({"state":"idle"})"}));
}

// During a latched recording a chord is typing too: the recording goes on,
// and the next press of the key alone ends it.
TEST_F(HotkeySupervisor, AChordDuringALatchedRecordingLeavesItRunning) {
  hotkey_supervisor::Supervisor supervisor(fake.handle(), 61, POLL);
  ASSERT_TRUE(eventually([&] { return listening(); }));
  alt(true);
  alt(false);
  auto latched = [&] {
    const auto state = fake.app.dict_state.get();
    const auto* recording = state.get_if<state_machine::DictState::Recording>();
    return recording != nullptr && recording->latched;
  };
  ASSERT_TRUE(eventually(latched));
  alt(true);
  key(12);
  alt(false);
  drain();
  EXPECT_TRUE(latched());
  EXPECT_TRUE(fake.audio.stream_open());
  alt(true);
  ASSERT_TRUE(eventually([&] { return !fake.audio.stream_open(); }));
  alt(false);
}

// Only a modifier can be released alone into a menu bar: an ordinary key
// as the dictation key sends no mask key.
TEST_F(HotkeySupervisor, AnOrdinaryKeySendsNoMaskKey) {
  hotkey_supervisor::Supervisor supervisor(fake.handle(), 114, POLL);
  ASSERT_TRUE(eventually([&] { return listening(); }));
  ASSERT_TRUE(fake.keyboard.deliver({TapEventType::KeyDown, 114, 0}));
  ASSERT_TRUE(eventually([&] { return fake.audio.stream_open(); }));
  ASSERT_TRUE(fake.keyboard.deliver({TapEventType::KeyUp, 114, 0}));
  drain();
  EXPECT_EQ(fake.keys.mask_keys(), 0);
}

}  // namespace

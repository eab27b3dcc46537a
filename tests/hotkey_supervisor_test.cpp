// The hotkey supervisor over a scriptable keyboard and permissions: the
// listener follows Input Monitoring, its events become dictation and page
// events, and the key can be captured for rebinding.
#include "hotkey_supervisor.h"

#include <gtest/gtest.h>

#include "logging.h"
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
}

}  // namespace

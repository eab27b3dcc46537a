// Launch at login: reconciling the login item with the setting, and the XDG
// autostart entry that stands for the login item on Linux.
#include "orchestrator/launch_at_login.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <fstream>

#include "logging.h"
#include "platform/linux/backends.h"
#include "settings.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace {

// `name` becomes the test's suffix. `wanted` is the saved setting, `system` is what the fake login
// item reports, and `calls` is the exact list of changes the fake must record.
struct ReconcileCase {
  const char* name;
  bool wanted;
  std::optional<bool> system;  // none: the system cannot tell
  std::vector<std::string> calls;
};

class Reconcile : public ::testing::TestWithParam<ReconcileCase> {};

TEST_P(Reconcile, MakesTheLoginItemFollowTheSetting) {
  const auto& c = GetParam();
  testing_support::TempDir data;
  // The setting saved below reaches `reconcile_launch_at_login` through the data directory named
  // here.
  testing_support::ScopedEnv env("OSTREL_VOICE_DATA_DIR", data.path().string());
  settings::Settings s;
  s.launch_at_login = c.wanted;
  ASSERT_TRUE(settings::save(data.path(), s));
  testing_support::FakeApp fake;
  if (c.system) {
    fake.login_item.set_enabled(*c.system);
  } else {
    // A failed query leaves the system's state unknown.
    fake.login_item.fail_query("no answer");
  }
  orchestrator::reconcile_launch_at_login(fake.handle());
  EXPECT_EQ(fake.login_item.calls(), c.calls);
}

// A change is made only when the setting and the system differ. When the state is unknown, an
// enabled setting is enabled again, but nothing is ever disabled.
INSTANTIATE_TEST_SUITE_P(Cases, Reconcile,
                         ::testing::Values(ReconcileCase{"OnButOff", true, false, {"enable"}},
                                           ReconcileCase{"OffButOn", false, true, {"disable"}},
                                           ReconcileCase{"OnAndOn", true, true, {}},
                                           ReconcileCase{"OffAndUnknown", false, std::nullopt, {}},
                                           ReconcileCase{"OnAndUnknown", true, std::nullopt, {"enable"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A change the system refuses is logged, not raised. `apply_launch_at_login` returns the error,
// and the saved setting is not turned off by the failed apply.
TEST(LaunchAtLogin, AFailureIsLoggedAndTheSettingStays) {
  testing_support::TempDir data;
  testing_support::ScopedEnv env("OSTREL_VOICE_DATA_DIR", data.path().string());
  settings::Settings s;
  s.launch_at_login = true;
  ASSERT_TRUE(settings::save(data.path(), s));
  testing_support::FakeApp fake;
  fake.login_item.fail_changes("not allowed");
  logging::Capture log;
  orchestrator::reconcile_launch_at_login(fake.handle());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"could not reconcile launch at login: not allowed"}));
  EXPECT_EQ(orchestrator::apply_launch_at_login(fake.handle(), false).error(), "not allowed");
  EXPECT_TRUE(settings::load(data.path()).launch_at_login);
}

TEST(AutostartEntry, IsWrittenReadBackAndRemoved) {
  testing_support::TempDir config;
  testing_support::ScopedEnv env("XDG_CONFIG_HOME", config.path().string());
  // A path with the characters the entry's quoting must carry.
  auto item = platform::linux_backend::make_autostart_login_item("/opt/Ostrel Voice/bin/ost\"rel$`");
  const auto entry = config.path() / "autostart" / "ostrel-voice.desktop";

  EXPECT_EQ(item->is_enabled(), false);
  ASSERT_TRUE(item->enable());
  EXPECT_EQ(item->is_enabled(), true);
  const std::string text = testing_support::read_file(entry);
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=Ostrel Voice\n"), std::string::npos) << text;
  // The path is wrapped in double quotes, with a backslash before the quote, dollar and backtick.
  // Each such backslash is then doubled by the format's string escaping, giving two in the file
  // for each character.
  EXPECT_NE(text.find("Exec=\"/opt/Ostrel Voice/bin/ost\\\\\"rel\\\\$\\\\`\"\n"), std::string::npos) << text;

  // Enabling twice rewrites the same single file.
  ASSERT_TRUE(item->enable());  // again: still one entry, still on
  EXPECT_EQ(item->is_enabled(), true);
  ASSERT_TRUE(item->disable());
  EXPECT_EQ(item->is_enabled(), false);
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_TRUE(item->disable()) << "nothing to remove is no failure";

  // Switched off in the session's settings: the entry stays, hidden.
  ASSERT_TRUE(item->enable());
  // `Hidden=true` is how a session switches an autostart entry off. `is_enabled` reads it and
  // reports false while the file still exists.
  testing_support::write_file(entry, testing_support::read_file(entry) + "Hidden=true\n");
  EXPECT_EQ(item->is_enabled(), false);
}

// A path is written only when GLib's launcher starts the program from the
// entry; any other is refused and leaves no entry behind.
TEST(AutostartEntry, HoldsOnlyPathsALauncherCanStart) {
  // Accepted names must really launch through GLib. Refused ones are a tab, invalid UTF-8 (a lone
  // byte, an overlong form, a surrogate, a cut-off sequence) and percent signs, which Exec treats
  // as field codes.
  struct Case {
    std::string name;
    bool accepted;
  };
  const Case cases[] = {
      {"plain", true},
      {"with space \"quote\" $HOME `tick` back\\slash \u00e9", true},
      {"tab\there", false},
      {"byte \xff", false},
      {"overlong \xC0\xAF", false},
      {"surrogate \xED\xA0\x80", false},
      {"cut \xC3", false},
      {"100%", false},
      {"field %u", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir config;
    testing_support::ScopedEnv env("XDG_CONFIG_HOME", config.path().string());
    const auto program = config.path() / c.name;
    {
      // The script marks its own run with a file next to itself. The scope closes the stream
      // before the file is made executable and launched.
      std::ofstream script(program);
      script << "#!/bin/sh\necho ran > \"$0.ran\"\n";
    }
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    auto item = platform::linux_backend::make_autostart_login_item(program);
    const auto entry = config.path() / "autostart" / "ostrel-voice.desktop";
    auto enabled = item->enable();
    if (!c.accepted) {
      ASSERT_FALSE(enabled);
      EXPECT_NE(enabled.error().find("cannot be started at login"), std::string::npos) << enabled.error();
      EXPECT_FALSE(std::filesystem::exists(entry));
      EXPECT_EQ(item->is_enabled(), false);
      continue;
    }
    ASSERT_TRUE(enabled) << enabled.error();
    // GLib parses the entry as a launcher would; a null result means the written file was not
    // accepted.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr) << testing_support::read_file(entry);
    GError* error = nullptr;
    const bool launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
    g_object_unref(info);
    ASSERT_TRUE(launched) << (error != nullptr ? error->message : "");
    auto ran = program;
    ran += ".ran";
    // The launch only starts the process, so the test waits up to 20 s for the script's file to
    // appear.
    EXPECT_TRUE(testing_support::eventually([&] { return std::filesystem::exists(ran); },
                                            std::chrono::seconds(20)));
  }
}

}  // namespace

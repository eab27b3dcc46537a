// The Linux bundle as a whole, and the parts of it that answer for the
// system: the permissions' stand-ins and starting programs.
#include <gtest/gtest.h>

#include <thread>

#include <filesystem>
#include <set>
#include <sstream>

#include "files.h"
#include "orchestrator/tray_permissions.h"
#include "permissions.h"
#include "platform/linux/backends.h"
#include "platform/linux/services.h"
#include "support/desktop.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// make_services builds the Linux bundle, and fill writes its parts into a default Services: shell
// and engines stay null, and each of the ten parts listed below must be set.
TEST(LinuxServices, FillEveryPartButTheShell) {
  auto backends = platform::linux_backend::make_services();
  platform::Services services;
  backends->fill(services);
  EXPECT_EQ(services.shell, nullptr);
  EXPECT_EQ(services.engines, nullptr);
  // The parts have unrelated types, so each is cast to const void* so that one loop can check them
  // all against null.
  for (const void* part : {static_cast<const void*>(services.credentials), static_cast<const void*>(services.audio),
                           static_cast<const void*>(services.pasteboard), static_cast<const void*>(services.keys),
                           static_cast<const void*>(services.workspace), static_cast<const void*>(services.permissions),
                           static_cast<const void*>(services.accessibility), static_cast<const void*>(services.screens),
                           static_cast<const void*>(services.keyboard), static_cast<const void*>(services.login_item)}) {
    EXPECT_NE(part, nullptr);
  }
}

// REQUIRE_DESKTOP gates the test on a running desktop session; with one, check must report all
// three permissions as granted.
TEST(LinuxServices, PermissionsFollowWhatTheDesktopOffers) {
  REQUIRE_DESKTOP();
  auto backends = platform::linux_backend::make_services();
  platform::Services services;
  backends->fill(services);
  EXPECT_EQ(permissions::check(*services.permissions), (permissions::PermissionStatus{true, true, true}));
  {
    // ScopedEnv with std::nullopt unsets DISPLAY inside this block only; with no display to reach,
    // input monitoring must read as not granted, while the final check below again expects all
    // three granted.
    testing_support::ScopedEnv no_display("DISPLAY", std::nullopt);
    EXPECT_FALSE(services.permissions->input_monitoring_granted());
  }
  // Nothing to ask on Linux: the requests change nothing and do not block.
  permissions::request(*services.permissions, permissions::Permission::Accessibility);
  permissions::request_microphone(*services.permissions);
  EXPECT_EQ(permissions::check(*services.permissions), (permissions::PermissionStatus{true, true, true}));
}

// The marker's name holds a semicolon and $(...), which a shell would split or substitute, so
// touch creating exactly that path shows the argument reached the program untouched. Because spawn
// does not wait for the program, the file is polled for with eventually.
TEST(LinuxServices, ProgramsStartWithoutAShellAndUnwaited) {
  auto backends = platform::linux_backend::make_services();
  platform::Services services;
  backends->fill(services);
  testing_support::TempDir dir;
  const auto marker = dir.path() / "a file; with $(odd) name";
  ASSERT_TRUE(services.workspace->spawn("touch", {marker.string()}));
  EXPECT_TRUE(testing_support::eventually([&] { return std::filesystem::exists(marker); }));
  // A program not found on PATH fails at spawn itself, and the error carries the system's message
  // for the missing file.
  auto missing = services.workspace->spawn("ostrel-no-such-program", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

// Apple's pane addresses mean nothing to xdg-open, which hands them to a web
// browser: the desktop's own sound settings stand in for the microphone's
// pane, and everything else is answered with a text.
TEST(LinuxServices, SettingsPanesOpenTheDesktopsOwnSettingsAndNeverABrowser) {
  testing_support::TempDir dir;
  const auto log = dir.path() / "started";
  for (const char* name : {"xdg-open", "gnome-control-center", "systemsettings"}) {
    const auto script = dir.path() / name;
    ASSERT_TRUE(files::replace_contents(script, "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> '" + log.string() + "'\n"));
    // owner_all gives the owner execute permission, so a PATH lookup can run the script.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  // Putting the temp dir before the inherited PATH makes these scripts shadow the real programs of
  // the same names.
  testing_support::ScopedEnv path("PATH", dir.path().string() + ":" + std::getenv("PATH"));
  // The X workspace is built directly and set into a FakeApp, so open_settings_pane starts its
  // programs through it.
  auto workspace = platform::linux_backend::make_x_workspace();
  testing_support::FakeApp fake;
  fake.services.workspace = workspace.get();

  // The section name is appended to this prefix: Microphone, Accessibility, or ListenEvent, which
  // is answered as Input Monitoring.
  const std::string pane = "x-apple.systempreferences:com.apple.preference.security?Privacy_";
  struct Case {
    std::optional<std::string> desktop;
    std::string section;
    std::string error;  // empty: opened
  };
  // "ubuntu:GNOME" is a colon-separated list that still counts as GNOME; XFCE and an unset desktop
  // both get the microphone text.
  const Case cases[] = {
      {"GNOME", "Microphone", ""},
      {"ubuntu:GNOME", "Microphone", ""},
      {"KDE", "Microphone", ""},
      {"XFCE", "Microphone", "this desktop has no settings pane for the microphone"},
      {std::nullopt, "Microphone", "this desktop has no settings pane for the microphone"},
      {"GNOME", "Accessibility", "this desktop has no settings pane for Accessibility"},
      {"KDE", "ListenEvent", "this desktop has no settings pane for Input Monitoring"},
  };
  for (const auto& c : cases) {
    testing_support::ScopedEnv desktop("XDG_CURRENT_DESKTOP", c.desktop);
    auto opened = orchestrator::open_settings_pane(fake.handle(), pane + c.section);
    // An empty expected error means the open must succeed; the desktop and section are printed
    // when a case fails.
    EXPECT_EQ(opened ? std::string() : opened.error(), c.error) << c.desktop.value_or("none") << " " << c.section;
  }
  // An address that is not a settings pane returns success and starts nothing, which the exact log
  // contents below confirm.
  EXPECT_TRUE(orchestrator::open_settings_pane(fake.handle(), "https://example.com/")) << "other addresses are ignored";

  // Only these three were started (and no xdg-open); they may end in any order.
  const std::multiset<std::string> want = {"gnome-control-center sound", "gnome-control-center sound",
                                           "systemsettings kcm_pulseaudio"};
  // The programs run unwaited, so the log is read again on each poll until its lines match: two
  // GNOME microphone opens and one KDE open.
  std::multiset<std::string> started;
  EXPECT_TRUE(testing_support::eventually([&] {
    started.clear();
    std::istringstream lines(files::read_all(log).value_or(""));
    for (std::string line; std::getline(lines, line);) started.insert(line);
    return started == want;
  })) << started.size();
}

}  // namespace

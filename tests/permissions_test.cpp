/*
 * Tests permission reading, requesting and settings-pane opening, the background watcher that
 * reports changes, and the tray warning for missing permissions, all against FakeApp fakes. A fake
 * permission source feeds check and to_json. The watcher polls the same fake through the app
 * handle and publishes a permissions-changed event. update_tray_for_permissions edits the fake
 * menu, item and icon held in the app's slots. The fakes record every request, spawn, check and
 * menu insert, so each test asserts on those logs rather than on real system state.
 */
#include "permissions.h"

#include <gtest/gtest.h>

#include <atomic>

#include "orchestrator/tray_permissions.h"
#include "permission_watch.h"
#include "platform/fake/tray.h"
#include "support/fake_app.h"

namespace {

using namespace std::chrono_literals;
using permissions::PermissionStatus;
using platform::MicrophoneAuthorization;
using platform::TrayPicture;
using testing_support::eventually;
using testing_support::FakeApp;

TEST(Permissions, CheckReadsAllThree) {
  struct Case {
    bool ax, im;
    MicrophoneAuthorization mic;
    std::string json;
  };
  // Microphone authorization maps to three JSON values: NotDetermined becomes null, Authorized
  // becomes true, and both Denied and Restricted become false.
  const Case cases[] = {
      {true, false, MicrophoneAuthorization::NotDetermined,
       R"({"accessibility":true,"input_monitoring":false,"microphone":null})"},
      {false, true, MicrophoneAuthorization::Authorized,
       R"({"accessibility":false,"input_monitoring":true,"microphone":true})"},
      {true, true, MicrophoneAuthorization::Denied, R"({"accessibility":true,"input_monitoring":true,"microphone":false})"},
      {true, true, MicrophoneAuthorization::Restricted,
       R"({"accessibility":true,"input_monitoring":true,"microphone":false})"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh fake, so no state carries over from the previous row.
    platform::fake::FakePermissions system;
    system.set(c.ax, c.im, c.mic);
    EXPECT_EQ(json::compact(permissions::to_json(permissions::check(system))).value(), c.json);
  }
}

TEST(Permissions, ParseAndRequest) {
  FakeApp fake;
  for (auto name : {"accessibility", "input_monitoring", "microphone"}) {
    EXPECT_TRUE(orchestrator::request_permission(fake.handle(), name));
  }
  EXPECT_EQ(fake.permissions.requests(),
            (std::vector<std::string>{"accessibility", "input_monitoring", "microphone"}));
  // Names must match exactly, so a different case, an empty string and a trailing space are all
  // rejected, and the name is echoed verbatim in the error.
  for (auto name : {"Microphone", "", "camera", "microphone "}) {
    auto result = orchestrator::request_permission(fake.handle(), name);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), std::string("unknown permission: ") + name);
  }
  // Rejected names leave the request log at the three accepted entries.
  EXPECT_EQ(fake.permissions.requests().size(), 3u);
  // request_microphone goes straight to the permission source without name parsing, and it is
  // recorded like a parsed request.
  permissions::request_microphone(fake.permissions);
  EXPECT_EQ(fake.permissions.requests().back(), "microphone");
}

TEST(Permissions, OpenSettingsPaneOnlyForSystemSettingsAddresses) {
  FakeApp fake;
  const std::string pane = "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
  // Every call reports success, so only the spawn log shows which addresses were opened. Here an
  // ordinary web address and a prefix missing its trailing s and colon are dropped without
  // spawning.
  EXPECT_TRUE(orchestrator::open_settings_pane(fake.handle(), "https://example.com/"));
  EXPECT_TRUE(orchestrator::open_settings_pane(fake.handle(), "x-apple.systempreference"));
  EXPECT_TRUE(orchestrator::open_settings_pane(fake.handle(), pane));
  // The bare scheme prefix, with nothing after the colon, is still accepted.
  EXPECT_TRUE(orchestrator::open_settings_pane(fake.handle(), "x-apple.systempreferences:"));
  fake.workspace.fail_spawn("no such program");
  // The fake still records the failed start, which is why the spawn log ends with a third entry.
  EXPECT_TRUE(orchestrator::open_settings_pane(fake.handle(), pane)) << "a failure to start is ignored";
  using S = platform::fake::FakeWorkspace::Spawned;
  // Each accepted address is passed to open as its only argument.
  EXPECT_EQ(fake.workspace.spawned(),
            (std::vector<S>{{"open", {pane}}, {"open", {"x-apple.systempreferences:"}}, {"open", {pane}}}));
}

TEST(PermissionWatch, ReportsTheFirstReadingAndEveryChangeOnly) {
  FakeApp fake;
  std::mutex mutex;
  std::vector<PermissionStatus> seen;
  {
    // The callback runs on the watcher's polling thread, hence the mutex around seen.
    permission_watch::Watcher watcher(
        fake.handle(),
        [&](const PermissionStatus& status) {
          std::lock_guard lock(mutex);
          seen.push_back(status);
        },
        10ms);
    // The fake starts with all three granted, so these polls must produce only the first report.
    ASSERT_TRUE(eventually([&] { return fake.permissions.checks() >= 3 * 5; }));  // several unchanged polls
    fake.permissions.set(true, false, MicrophoneAuthorization::Authorized);
    // Two events are expected: the first reading and this one change.
    ASSERT_TRUE(eventually([&] { return fake.shell.events("permissions-changed").size() == 2; }));
    const auto checks = fake.permissions.checks();
    // Further unchanged polls must not add a third event.
    ASSERT_TRUE(eventually([&] { return fake.permissions.checks() >= checks + 3 * 3; }));  // more polls, no change
  }
  // The Watcher was destroyed at the end of the block above, so polling has stopped and seen can
  // be read without the lock.
  EXPECT_EQ(seen, (std::vector<PermissionStatus>{{true, true, true}, {true, false, true}}));
  // The event payload is the same compact JSON that to_json produces.
  EXPECT_EQ(fake.shell.events("permissions-changed"),
            (std::vector<std::string>{R"({"accessibility":true,"input_monitoring":true,"microphone":true})",
                                      R"({"accessibility":true,"input_monitoring":false,"microphone":true})"}));
}

// Gives the app a two-item menu, a warning item with a separator, and a tray icon, so
// update_tray_for_permissions finds every slot filled.
struct TrayFixture : ::testing::Test {
  FakeApp fake;
  std::shared_ptr<platform::fake::FakeMenu> menu = std::make_shared<platform::fake::FakeMenu>();
  std::shared_ptr<platform::fake::FakeMenuItem> item =
      std::make_shared<platform::fake::FakeMenuItem>("perm", "A permission needs attention");
  std::shared_ptr<platform::fake::FakeMenuItem> separator = std::make_shared<platform::fake::FakeMenuItem>("sep");
  std::shared_ptr<platform::fake::FakeTrayIcon> icon = std::make_shared<platform::fake::FakeTrayIcon>();

  // open and quit sit at indices 0 and 1, so a warning inserted above them shows up in ids().
  TrayFixture() {
    (void)menu->insert(std::make_shared<platform::fake::FakeMenuItem>("open"), 0);
    (void)menu->insert(std::make_shared<platform::fake::FakeMenuItem>("quit"), 1);
    fake.app.tray_menu.set(menu);
    fake.app.permission_item.set(item);
    fake.app.permission_separator.set(separator);
    fake.app.status_bar_icon.set(icon);
  }
  void update(bool ax, bool im, std::optional<bool> mic) {
    orchestrator::update_tray_for_permissions(fake.handle(), PermissionStatus{ax, im, mic});
  }
};

TEST_F(TrayFixture, NothingMissingRemovesTheWarning) {
  // A microphone that is not yet determined counts as nothing missing, the same as one that is
  // granted.
  for (std::optional<bool> mic : {std::optional<bool>(true), std::optional<bool>()}) {
    update(true, true, mic);
    EXPECT_EQ(menu->ids(), (std::vector<std::string>{"open", "quit"}));
    EXPECT_EQ(icon->tooltip(), "Ostrel Voice");
    EXPECT_EQ(icon->picture(), TrayPicture::Normal);
    EXPECT_FALSE(fake.app.permission_item_shown.load());
  }
}

TEST_F(TrayFixture, TheFirstMissingPermissionIsNamedAndSwitchedInPlace) {
  // With everything off, Input Monitoring is named first, then Accessibility, then Microphone, as
  // the next two updates show. The item and separator go above the existing entries, and the
  // tooltip repeats the caption.
  update(false, false, false);
  EXPECT_EQ(menu->ids(), (std::vector<std::string>{"perm", "sep", "open", "quit"}));
  EXPECT_EQ(item->caption(), "Input Monitoring is off, the hotkey can't work");
  EXPECT_EQ(icon->tooltip(), "Input Monitoring is off, the hotkey can't work");
  EXPECT_EQ(icon->picture(), TrayPicture::Warning);

  update(false, true, false);
  EXPECT_EQ(item->caption(), "Accessibility is off, words can't be placed");
  update(true, true, false);
  EXPECT_EQ(item->caption(), "Microphone is off, nothing can be heard");
  EXPECT_EQ(menu->ids(), (std::vector<std::string>{"perm", "sep", "open", "quit"}));
  // Switching between missing permissions only changes the caption: the item is not removed and
  // re-inserted.
  EXPECT_EQ(menu->log().size(), 4u);  // two set-up inserts and two warning inserts, nothing more

  update(true, true, true);
  EXPECT_EQ(menu->ids(), (std::vector<std::string>{"open", "quit"}));
  // Granting everything removes both the item and the separator and clears their shown flags.
  EXPECT_FALSE(fake.app.permission_separator_shown.load());
}

TEST_F(TrayFixture, FailedStepsAreRetriedOnTheNextChange) {
  // Both the menu insert and every icon call fail, so the first update can change nothing.
  menu->fail_insert(true);
  icon->fail_all(true);
  update(true, false, true);
  EXPECT_FALSE(fake.app.permission_item_shown.load());
  EXPECT_EQ(menu->ids(), (std::vector<std::string>{"open", "quit"}));
  menu->fail_insert(false);
  item->fail_set_text(true);
  update(false, false, true);
  EXPECT_FALSE(fake.app.permission_item_shown.load());  // caption failed: nothing inserted
  item->fail_set_text(false);
  // This status equals the first update's, yet the warning now appears. So an update is not
  // skipped for a status already seen, and the shown flags track what really succeeded.
  update(true, false, true);
  EXPECT_EQ(menu->ids(), (std::vector<std::string>{"perm", "sep", "open", "quit"}));
  EXPECT_TRUE(fake.app.permission_separator_shown.load());
}

// A FakeApp whose menu, item and icon slots were never set must tolerate an update with everything
// missing. Reaching SUCCEED means nothing crashed.
TEST(TrayPermissions, EmptySlotsDoNothing) {
  FakeApp fake;
  orchestrator::update_tray_for_permissions(fake.handle(), PermissionStatus{false, false, false});
  SUCCEED();
}

}  // namespace

// The Linux bundle as a whole, and the parts of it that answer for the
// system: the permissions' stand-ins and starting programs.
#include <gtest/gtest.h>

#include <thread>

#include "permissions.h"
#include "platform/linux/services.h"
#include "support/desktop.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

TEST(LinuxServices, FillEveryPartButTheShell) {
  auto backends = platform::linux_backend::make_services();
  platform::Services services;
  backends->fill(services);
  EXPECT_EQ(services.shell, nullptr);
  EXPECT_EQ(services.engines, nullptr);
  for (const void* part : {static_cast<const void*>(services.credentials), static_cast<const void*>(services.audio),
                           static_cast<const void*>(services.pasteboard), static_cast<const void*>(services.keys),
                           static_cast<const void*>(services.workspace), static_cast<const void*>(services.permissions),
                           static_cast<const void*>(services.accessibility), static_cast<const void*>(services.screens),
                           static_cast<const void*>(services.keyboard), static_cast<const void*>(services.login_item)}) {
    EXPECT_NE(part, nullptr);
  }
}

TEST(LinuxServices, PermissionsFollowWhatTheDesktopOffers) {
  REQUIRE_DESKTOP();
  auto backends = platform::linux_backend::make_services();
  platform::Services services;
  backends->fill(services);
  EXPECT_EQ(permissions::check(*services.permissions), (permissions::PermissionStatus{true, true, true}));
  {
    testing_support::ScopedEnv no_display("DISPLAY", std::nullopt);
    EXPECT_FALSE(services.permissions->input_monitoring_granted());
  }
  // Nothing to ask on Linux: the requests change nothing and do not block.
  permissions::request(*services.permissions, permissions::Permission::Accessibility);
  permissions::request_microphone(*services.permissions);
  EXPECT_EQ(permissions::check(*services.permissions), (permissions::PermissionStatus{true, true, true}));
}

TEST(LinuxServices, ProgramsStartWithoutAShellAndUnwaited) {
  auto backends = platform::linux_backend::make_services();
  platform::Services services;
  backends->fill(services);
  testing_support::TempDir dir;
  const auto marker = dir.path() / "a file; with $(odd) name";
  ASSERT_TRUE(services.workspace->spawn("touch", {marker.string()}));
  EXPECT_TRUE(testing_support::eventually([&] { return std::filesystem::exists(marker); }));
  auto missing = services.workspace->spawn("ostrel-no-such-program", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace

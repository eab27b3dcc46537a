/*
 * Tests the icon logic: the moon fraction at and around a reference time, the rule that picks the
 * light or dark icon, and the process-wide record of the icon applied. IconShell runs main-thread
 * work inline. It records each icon set by comparing the bytes against the two pictures, so the
 * apply test can read back exactly which changes reached the shell.
 */
#include "app_icon.h"

#include <gtest/gtest.h>

#include "orchestrator/app.h"
#include "pictures.h"
#include "platform/services.h"
#include "platform/shell.h"
#include "runtime/runtime.h"

namespace {

using app_icon::Variant;
using settings::AppearanceMode;
using settings::IconMode;

// Records the pictures the program sets as its icon; everything runs inline.
class IconShell final : public platform::Shell {
 public:
  Status emit(std::string_view, std::string_view) override { return {}; }
  Status show_window(std::string_view) override { return {}; }
  Status hide_window(std::string_view) override { return {}; }
  void run_on_main(std::function<void()> fn) override { fn(); }
  void run_on_main_sync(std::function<void()> fn) override { fn(); }
  bool on_main_thread() override { return main; }
  Status set_app_icon(std::string_view png) override {
    // Any other picture is recorded as "?", which would make the sequence check fail.
    set.push_back(png == pictures::icon_light_png() ? "light" : png == pictures::icon_dark_png() ? "dark" : "?");
    return {};
  }
  std::vector<std::string> set;
  bool main = true;
};

constexpr int64_t kReferenceNewMoon = 947'182'440'000;

TEST(AppIcon, MoonPhase) {
  EXPECT_DOUBLE_EQ(app_icon::moon_fraction(kReferenceNewMoon), 0.0);
  // 2000-01-21 12:00 UTC, about full moon.
  EXPECT_NEAR(app_icon::moon_fraction(948'456'000'000), 0.499, 0.001);
  // Before the reference the fraction still lies in [0, 1).
  const double before = app_icon::moon_fraction(kReferenceNewMoon - 86'400'000);
  // A day before the reference the fraction wraps to just under one instead of going negative.
  EXPECT_GT(before, 0.96);
  EXPECT_LT(before, 1.0);
  // A clock before the epoch counts as the epoch.
  EXPECT_DOUBLE_EQ(app_icon::moon_fraction(-5), app_icon::moon_fraction(0));
}

TEST(AppIcon, VariantRule) {
  struct Case {
    IconMode icon;
    AppearanceMode mode;
    bool system_dark;
    double moon;
    Variant want;
  };
  // In moon mode these cases pin the quarter boundaries: 0.25 and 0.7499 give light, 0.2499 and
  // 0.75 give dark, whatever the appearance mode.
  const std::vector<Case> cases = {
      {IconMode::Appearance, AppearanceMode::Dark, false, 0.5, Variant::Dark},
      {IconMode::Appearance, AppearanceMode::Light, true, 0.0, Variant::Light},
      {IconMode::Appearance, AppearanceMode::System, true, 0.5, Variant::Dark},
      {IconMode::Appearance, AppearanceMode::System, false, 0.0, Variant::Light},
      {IconMode::Moon, AppearanceMode::Dark, true, 0.25, Variant::Light},
      {IconMode::Moon, AppearanceMode::Light, false, 0.75, Variant::Dark},
      {IconMode::Moon, AppearanceMode::Light, false, 0.2499, Variant::Dark},
      {IconMode::Moon, AppearanceMode::Dark, false, 0.7499, Variant::Light},
      {IconMode::NoMoon, AppearanceMode::Light, false, 0.5, Variant::Dark},
      {IconMode::FullMoon, AppearanceMode::Dark, true, 0.0, Variant::Light},
  };
  for (const auto& c : cases) {
    settings::Appearance a;
    a.icon = c.icon;
    a.mode = c.mode;
    EXPECT_EQ(app_icon::choose(a, c.system_dark, c.moon), c.want)
        << int(c.icon) << " " << int(c.mode) << " " << c.system_dark << " " << c.moon;
  }
}

// One process, one sequence: the applied variant is process-wide.
TEST(AppIcon, AFirstDarkChoiceKeepsTheProgramsOwnIconThenChangesFollow) {
  IconShell shell;
  platform::Services services{.shell = &shell};
  runtime::Runtime rt(1, 1);
  orchestrator::App app;
  orchestrator::AppHandle handle{services, rt, app};
  // The applied variant starts as none, so this test must make the first apply in the process.
  ASSERT_EQ(app_icon::applied(), Variant::None);

  // With none applied, dark sets nothing, and the repeated dark sets nothing either; only the
  // change to light and the change back to dark reach the shell.
  app_icon::apply(handle, Variant::Dark);
  EXPECT_TRUE(shell.set.empty());
  app_icon::apply(handle, Variant::Dark);
  app_icon::apply(handle, Variant::Light);
  app_icon::apply(handle, Variant::Light);
  app_icon::apply(handle, Variant::Dark);
  EXPECT_EQ(shell.set, (std::vector<std::string>{"light", "dark"}));

  // Off the main thread nothing is set, and the change is not retried.
  shell.main = false;
  app_icon::apply(handle, Variant::Light);
  shell.main = true;
  // The change made off the main thread still recorded light, so this call on the main thread
  // finds nothing to do and sets nothing.
  app_icon::apply(handle, Variant::Light);
  EXPECT_EQ(shell.set.size(), 2u);
  EXPECT_EQ(app_icon::applied(), Variant::Light);
}

}  // namespace

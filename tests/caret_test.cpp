/*
 * Tests where the HUD is placed. Caret bounds come from accessibility; anchor_point falls back to
 * the mouse pointer and then to nothing; work_area_containing picks the screen holding a point;
 * and hud_position and hud_position_on_monitor turn these into a window position. FakeApp bundles
 * the fakes so position_hud can run its whole fallback chain.
 */
#include "caret.h"

#include <gtest/gtest.h>

#include "orchestrator/hud.h"
#include "support/fake_app.h"

namespace {

using caret::Anchor;
using caret::AnchorSource;
using platform::Point;
using platform::Rect;
using platform::Screen;
using platform::WindowPosition;
using testing_support::FakeApp;
using Unit = platform::WindowPosition::Unit;

TEST(Caret, BoundsAtTheStartOfTheSelectionWithTheTimeout) {
  platform::fake::FakeAccessibility ax;
  ax.set_selected_range(platform::CharRange{7, 5});
  ax.set_bounds(Rect{100, 200, 2, 18});
  EXPECT_EQ(caret::caret_bounds(ax), (Rect{100, 200, 2, 18}));
  EXPECT_EQ(ax.bounds_queries(), (std::vector<platform::CharRange>{{7, 0}}));
  EXPECT_EQ(ax.timeouts(), (std::vector<double>{0.25}));
}

// Any failing step (no system-wide element, no focus, no selection, no bounds, or an all-zero
// rect) falls back to the pointer, and with no pointer the anchor is empty. When every step works
// the anchor is the caret's bottom-left corner: 20 + 16 = 36.
TEST(Caret, EachFailingStepFallsBackToTheMouseThenToNothing) {
  struct Case {
    std::function<void(platform::fake::FakeAccessibility&)> script;
  };
  const Case cases[] = {
      {[](auto& ax) { ax.set_system_wide(false); }},
      {[](auto& ax) { ax.set_focused(false); }},
      {[](auto& ax) { ax.set_selected_range(std::nullopt); }},
      {[](auto& ax) { ax.set_bounds(std::nullopt); }},
      {[](auto& ax) { ax.set_bounds(Rect{0, 0, 0, 0}); }},
  };
  for (const auto& c : cases) {
    platform::fake::FakeAccessibility ax;
    ax.set_bounds(Rect{10, 20, 1, 16});
    c.script(ax);
    platform::fake::FakeScreens screens;
    screens.set_pointer(Point{640, 480});
    EXPECT_EQ(caret::anchor_point(ax, screens), (Anchor{{640, 480}, AnchorSource::Mouse}));
    screens.set_pointer(std::nullopt);
    EXPECT_EQ(caret::anchor_point(ax, screens), std::nullopt);
  }
  platform::fake::FakeAccessibility ax;
  ax.set_bounds(Rect{10, 20, 1, 16});
  platform::fake::FakeScreens screens;
  EXPECT_EQ(caret::anchor_point(ax, screens), (Anchor{{10, 36}, AnchorSource::Caret}));
}

TEST(Caret, WorkAreaOfTheScreenHoldingThePoint) {
  platform::fake::FakeShell shell;
  platform::fake::FakeScreens screens;
  // With no screens at all there is no work area.
  EXPECT_EQ(caret::work_area_containing(shell, screens, Point{1, 1}), std::nullopt);
  // Primary 1440x900 with a menu bar and Dock; a second screen to its right,
  // lower down, leaving a gap under the primary.
  const Screen primary{{0, 0, 1440, 900}, {0, 25, 1440, 875}};
  const Screen right{{1440, 200, 1920, 1080}, {1440, 200, 1920, 1080}};
  // Screen index 1, the right one, is the main screen here.
  screens.set_screens({primary, right}, 1);
  struct Case {
    std::optional<Point> point;
    std::optional<Rect> area;
  };
  // Points on no screen, and a missing point, go to the main screen. The edge cases show x closed
  // on the left, y closed at the bottom and open at the top.
  const Case cases[] = {
      {Point{500, 300}, primary.visible_frame},
      {Point{2000, 1000}, right.visible_frame},
      {Point{500, 1000}, right.visible_frame},  // on no screen: the main one
      {std::nullopt, right.visible_frame},
      {Point{1440, 900}, right.visible_frame},   // left edge closed
      {Point{1439.5, 900}, primary.visible_frame},  // bottom edge closed
      {Point{1439.5, 0}, right.visible_frame},   // top edge open
  };
  for (const auto& c : cases) EXPECT_EQ(caret::work_area_containing(shell, screens, c.point), c.area);
  screens.set_screens({primary}, std::nullopt);
  // Without a main screen, a point on no screen yields nothing.
  EXPECT_EQ(caret::work_area_containing(shell, screens, Point{-5, -5}), std::nullopt);
}

// With an anchor the window starts 206 left of it (500 gives 294) and 14 below it, or 130 above it
// when too near the bottom (850 gives 720), clamped 12 inside the area. Without one it is centred:
// (1440 - 412) / 2 = 514, and 25 + 875 - 126 = 774.
TEST(HudPlacement, LogicalPositions) {
  const Rect area{0, 25, 1440, 875};
  struct Case {
    std::optional<Point> anchor;
    Rect area;
    WindowPosition expected;
  };
  const Case cases[] = {
      {Point{500, 300}, area, {Unit::Logical, 294, 314}},
      {Point{500, 850}, area, {Unit::Logical, 294, 720}},   // 50 above the bottom: goes above, ay - 130
      {Point{5, 300}, area, {Unit::Logical, 12, 314}},      // clamped to the margin
      {Point{1439, 300}, area, {Unit::Logical, 1016, 314}},
      {Point{900, 300}, Rect{0, 25, 430, 875}, {Unit::Logical, 12, 314}},  // narrower than 436
      {Point{500, 30}, Rect{0, 25, 1440, 120}, {Unit::Logical, 294, 37}},  // shorter than the window
      {Point{500, 10}, area, {Unit::Logical, 294, 37}},  // above the work area
      {std::nullopt, area, {Unit::Logical, 514, 774}},
      {std::nullopt, Rect{100, 0, 300, 200}, {Unit::Logical, 44, 74}},  // not clamped
  };
  for (const auto& c : cases) EXPECT_EQ(orchestrator::hud_position(c.anchor, c.area), c.expected);
  EXPECT_EQ(orchestrator::hud_position(Point{1, 1}, std::nullopt), std::nullopt);
}

// Sizes scale with the monitor: 412 * 2 = 824 gives (2560 - 824) / 2 = 868 across, and 1600 - (116
// + 26) * 2 = 1316 down.
TEST(HudPlacement, PhysicalPositionsOnThePrimaryMonitor) {
  struct Case {
    platform::Monitor monitor;
    WindowPosition expected;
  };
  const Case cases[] = {
      {{0, 0, 2560, 1600, 2.0}, {Unit::Physical, 868, 1316}},
      {{0, 0, 1920, 1080, 1.0}, {Unit::Physical, 754, 938}},
      // 412 * 1.25 = 515, 116 * 1.25 = 145, 26 * 1.25 = 32.5 -> 33; (1001 - 515) / 2 = 243
      {{10, 20, 1001, 800, 1.25}, {Unit::Physical, 253, 642}},
      // a monitor narrower than the window: the division truncates toward zero
      {{0, 0, 401, 300, 1.0}, {Unit::Physical, -5, 158}},
  };
  for (const auto& c : cases) EXPECT_EQ(orchestrator::hud_position_on_monitor(c.monitor), c.expected);
}

// The calls try, in turn, the caret, the mouse, the default spot in the work area and the primary
// monitor; when even the monitor lookup fails the window keeps its last position.
TEST(HudPlacement, PositionHudWalksTheFallbacks) {
  FakeApp fake;
  fake.accessibility.set_bounds(Rect{500, 280, 2, 20});
  fake.screens.set_screens({Screen{{0, 0, 1440, 900}, {0, 25, 1440, 875}}});
  orchestrator::position_hud(fake.handle());
  EXPECT_EQ(fake.shell.window_position("hud"), (WindowPosition{Unit::Logical, 294, 314}));

  fake.accessibility.set_bounds(Rect{0, 0, 0, 0});
  fake.screens.set_pointer(Point{800, 500});
  orchestrator::position_hud(fake.handle());
  EXPECT_EQ(fake.shell.window_position("hud"), (WindowPosition{Unit::Logical, 594, 514}));

  fake.screens.set_pointer(std::nullopt);
  orchestrator::position_hud(fake.handle());
  EXPECT_EQ(fake.shell.window_position("hud"), (WindowPosition{Unit::Logical, 514, 774}));

  fake.screens.set_screens({}, std::nullopt);
  fake.shell.set_primary_monitor(std::optional(platform::Monitor{0, 0, 1920, 1080, 1.0}));
  orchestrator::position_hud(fake.handle());
  EXPECT_EQ(fake.shell.window_position("hud"), (WindowPosition{Unit::Physical, 754, 938}));

  fake.shell.set_primary_monitor(fail("no display"));
  fake.shell.fail_moves(false);
  orchestrator::position_hud(fake.handle());
  EXPECT_EQ(fake.shell.window_position("hud"), (WindowPosition{Unit::Physical, 754, 938}));  // unchanged
  EXPECT_TRUE(fake.shell.calls().empty());  // placement shows nothing and emits nothing
}

TEST(HudPlacement, NoHudWindowDoesNothing) {
  FakeApp fake;
  platform::fake::FakeShell shell({"main"});
  fake.services.shell = &shell;
  fake.screens.set_screens({Screen{{0, 0, 1440, 900}, {0, 25, 1440, 875}}});
  orchestrator::position_hud(fake.handle());
  // With no HUD window, position_hud returns before any accessibility query, so no timeout was
  // recorded.
  EXPECT_TRUE(fake.accessibility.timeouts().empty());
}

}  // namespace

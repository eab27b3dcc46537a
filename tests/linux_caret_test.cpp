// The caret from a real AT-SPI text object of another client, the pointer
// when there is none, and the monitors through GDK.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "caret.h"
#include "platform/linux/backends.h"
#include "support/desktop.h"

namespace {

using namespace std::chrono_literals;
using testing_support::run;

struct Geometry {
  double x = 0, y = 0, width = 0, height = 0;
};

// Where the window manager put the client's window, as xdotool reads it.
std::optional<Geometry> window_geometry(const std::string& name) {
  auto found = run({"xdotool", "search", "--name", name, "getwindowgeometry", "--shell"});
  if (!found) return std::nullopt;
  Geometry g;
  std::istringstream lines(*found);
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const double value = std::stod(line.substr(eq + 1));
    const std::string key = line.substr(0, eq);
    if (key == "X") g.x = value;
    if (key == "Y") g.y = value;
    if (key == "WIDTH") g.width = value;
    if (key == "HEIGHT") g.height = value;
  }
  return g;
}

struct XCaret : ::testing::Test {
  std::unique_ptr<platform::Accessibility> accessibility = platform::linux_backend::make_atspi_accessibility();
  std::unique_ptr<platform::Screens> screens = platform::linux_backend::make_gdk_screens();
  void SetUp() override { REQUIRE_DESKTOP(); }
};

TEST_F(XCaret, FromTheFocusedTextFieldOfAnotherClient) {
  testing_support::TextField field;
  ASSERT_TRUE(field.ready());
  testing_support::XKeys keys;
  for (const char* key : {"h", "e", "l", "l", "o"}) keys.tap(key);
  ASSERT_EQ(field.wait_for_text("hello"), "hello");
  auto window = window_geometry("Ostrel test field");
  ASSERT_TRUE(window);

  std::optional<platform::Rect> caret;
  // The client registers its objects on the accessibility bus shortly after it maps.
  for (int i = 0; i < 50 && !caret; ++i) {
    caret = caret::caret_bounds(*accessibility);
    if (!caret) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(caret) << "no caret found";
  EXPECT_GT(caret->height, 0);
  // After the last character: right of where the text starts, inside the field.
  EXPECT_GT(caret->x, window->x + 5);
  EXPECT_LT(caret->x, window->x + window->width);
  EXPECT_GE(caret->y, window->y);
  EXPECT_LE(caret->y + caret->height, window->y + window->height + 1);

  // Each question to the field may time out on a busy machine (a quarter of
  // a second), and the pointer then stands in: asked again until it answers.
  std::optional<caret::Anchor> anchor;
  for (int i = 0; i < 20; ++i) {
    anchor = caret::anchor_point(*accessibility, *screens);
    if (anchor && anchor->source == caret::AnchorSource::Caret) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(anchor);
  EXPECT_EQ(anchor->source, caret::AnchorSource::Caret);
  EXPECT_EQ(anchor->point, (platform::Point{caret->x, caret->y + caret->height}));

  // With text selected, at the start of the selection, wherever the caret went.
  const auto caret_once = [&](auto&& moved) {
    std::optional<platform::Rect> at;
    for (int i = 0; i < 50; ++i) {
      at = caret::caret_bounds(*accessibility);
      if (at && moved(*at)) break;
      std::this_thread::sleep_for(100ms);
    }
    return at;
  };
  keys.tap("Home");
  auto home = caret_once([&](const platform::Rect& r) { return r.x < caret->x; });
  ASSERT_TRUE(home);
  keys.down("Shift_L");
  for (int i = 0; i < 3; ++i) keys.tap("Right");
  keys.up("Shift_L");
  bool took_keys = false;
  for (int i = 0; i < 50 && !took_keys; ++i) {
    took_keys = field.command("selection") == "selection 0 3";
    if (!took_keys) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(took_keys);
  // Asked again past a question that timed out (the caret's offset stands in then).
  auto selected = caret_once([&](const platform::Rect& r) { return r.x == home->x; });
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->x, home->x);
}

TEST_F(XCaret, WithoutATextObjectThePointerStandsIn) {
  ASSERT_TRUE(run({"xdotool", "mousemove", "300", "410"}));
  EXPECT_EQ(caret::caret_bounds(*accessibility), std::nullopt);
  auto anchor = caret::anchor_point(*accessibility, *screens);
  ASSERT_TRUE(anchor);
  EXPECT_EQ(anchor->source, caret::AnchorSource::Mouse);
  EXPECT_EQ(anchor->point, (platform::Point{300, 410}));
}

TEST_F(XCaret, TheScreenOfTheTestDisplay) {
  const platform::Rect whole{0, 0, 1280, 800};
  EXPECT_EQ(screens->screens(), (std::vector<platform::Screen>{{whole, whole}}));
  auto main = screens->main_screen();
  ASSERT_TRUE(main);
  EXPECT_EQ(main->frame, whole);
}

// The program's own process is never asked: its main loop answers for it,
// and a lookup on the main thread would be waiting on itself.
TEST(CaretApplications, TheFrontOneElseAllButNeverThisProcess) {
  using platform::linux_backend::applications_to_ask;
  using Pids = std::vector<std::optional<long>>;
  using Want = std::vector<size_t>;
  const long self = 100;
  struct Case {
    Pids pids;
    std::optional<long> front;
    Want want;
  };
  const Case cases[] = {
      {{7, self, 9}, 9, {2}},                        // the front application alone
      {{7, self, std::nullopt, 9}, std::nullopt, {0, 2, 3}},  // no front window: all but this one
      {{7, self, 9}, 42, {0, 2}},                    // the front process is not on the bus
      {{7, self, 9}, self, {}},                      // this program's window in front: the pointer stands in
      {{self}, std::nullopt, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(applications_to_ask(c.pids, c.front, self), c.want);
}

}  // namespace

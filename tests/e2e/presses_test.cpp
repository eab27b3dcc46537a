// The dictation key pressed again and again, as a user presses it: with the
// program's own window open and a field of it focused, with another
// application in front, and soon after a press cancelled with Escape. The
// program lives through every press, and every press opens a capture.
//
// Escape while Right Alt is held is the window manager's Alt+Escape as well:
// openbox lowers the front window and focuses the next, so with two windows
// up the focus goes back and forth between them, one hold after another.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "caret.h"
#include "e2e/program.h"
#include "orchestrator/hud.h"
#include "platform/linux/backends.h"
#include "settings.h"
#include "support/desktop.h"
#include "support/status_bar.h"
#include "support/temp_dir.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

constexpr unsigned RIGHT_ALT = 108;  // the dictation key, as a keyboard sends it
constexpr int HUD_WIDTH = 412, HUD_HEIGHT = 116;
constexpr int MAIN_WIDTH = 920, MAIN_HEIGHT = 720;
// The first run's model field, from the main window's corner.
constexpr int MODEL_FIELD_X = 380, MODEL_FIELD_Y = 375;

std::string active_title() {
  auto title = testing_support::run({"xdotool", "getactivewindow", "getwindowname"}, false);
  if (!title) return "";
  if (!title->empty() && title->back() == '\n') title->pop_back();
  return *title;
}

class PressesTest : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_DESKTOP(); }

  // The first run's window, painted; its geometry.
  std::optional<Geometry> first_run_window(Program& program) {
    std::optional<std::pair<std::string, Geometry>> main;
    if (!eventually([&] {
          main = window_of_size(program.pid(), MAIN_WIDTH, MAIN_HEIGHT);
          return main && painted(main->first);
        }, 60s)) {
      return std::nullopt;
    }
    return main->second;
  }

  // Holds the key until the HUD shows, cancels with Escape, lets go, and
  // waits for the HUD to go; where it showed is kept in `shown_at`. False,
  // with the reason in `why`, where it did not show or go.
  bool hold_and_cancel(Program& program, std::string& why, std::optional<Geometry>& shown_at) {
    keys.down_code(RIGHT_ALT);
    const bool shown = eventually([&] {
      auto hud = window_of_size(program.pid(), HUD_WIDTH, HUD_HEIGHT);
      if (hud) shown_at = hud->second;
      return hud.has_value();
    });
    keys.tap("Escape");
    keys.up_code(RIGHT_ALT);
    if (!shown) why = "the HUD never showed";
    const bool hidden = eventually([&] { return !window_of_size(program.pid(), HUD_WIDTH, HUD_HEIGHT); });
    if (shown && !hidden) why = "the HUD never went";
    return shown && hidden;
  }

  void quit(Program& program) {
    std::optional<testing_support::TrayItem> item;
    ASSERT_TRUE(eventually([&] { return (item = testing_support::tray_item()).has_value(); }));
    ASSERT_TRUE(testing_support::click(*item, "Quit"));
    EXPECT_EQ(program.wait_exit(), 0) << program.stderr_text();
  }

  testing_support::TempDir scratch;
  std::filesystem::path data = scratch.path() / "Ostrel Voice";
  testing_support::XKeys keys;
};

// Each press asks the accessibility bus for the caret while GTK's bridge
// handles the same keys in the program's own window.
TEST_F(PressesTest, HeldAgainAndAgainWithItsOwnWindowOpenItLives) {
  // The first run, with a cloud service chosen: its model field shows.
  settings::Settings s;
  s.active_provider = settings::Provider::OpenAi;
  ASSERT_TRUE(settings::save(data, s));
  Program program(data);
  const auto main = first_run_window(program);
  ASSERT_TRUE(main) << program.stderr_text();
  ASSERT_TRUE(testing_support::run({"xdotool", "mousemove", std::to_string(main->x + MODEL_FIELD_X),
                                    std::to_string(main->y + MODEL_FIELD_Y), "click", "1"}));
  screenshot("presses-own-window.png");

  // Where the HUD showed, for the holds made while the window named `front` was active.
  std::vector<Geometry> places;
  const auto holds = [&](const char* where, const std::string& front) {
    for (int hold = 1; hold <= 200; ++hold) {
      const bool in_front = !front.empty() && active_title() == front;
      std::string why;
      std::optional<Geometry> at;
      if (!hold_and_cancel(program, why, at)) ADD_FAILURE() << where << ", hold " << hold << ": " << why;
      if (at && in_front) places.push_back(*at);
      if (!program.running()) {
        ADD_FAILURE() << where << ", hold " << hold << ": the program ended\n" << program.stderr_text();
        return false;
      }
    }
    return true;
  };
  ASSERT_TRUE(holds("own window in front", ""));

  testing_support::TextField field;
  ASSERT_TRUE(field.ready());
  for (const char* key : {"h", "e", "l", "l", "o"}) keys.tap(key);
  ASSERT_EQ(field.wait_for_text("hello"), "hello");
  // Where the HUD belongs: under the field's caret, as this process finds it
  // over the accessibility bus.
  auto accessibility = platform::linux_backend::make_atspi_accessibility();
  std::optional<platform::Rect> caret;
  ASSERT_TRUE(eventually([&] { return (caret = caret::caret_bounds(*accessibility)).has_value(); }))
      << "the field shows no caret";
  const auto want = orchestrator::hud_position(platform::Point{caret->x, caret->y + caret->height},
                                               platform::Rect{0, 0, 1280, 800});
  ASSERT_TRUE(want);
  ASSERT_TRUE(holds("another application in front", "Ostrel test field"));
  // A question to the field may time out on a busy machine, and the pointer
  // then stands in for that hold; most holds find the caret.
  ASSERT_FALSE(places.empty()) << "the field was never in front";
  const auto at_caret = std::ranges::count_if(places, [&](const Geometry& place) {
    return std::abs(place.x - want->x) <= 1 && std::abs(place.y - want->y) <= 1;
  });
  EXPECT_GT(at_caret, static_cast<long>(places.size()) / 2)
      << "the HUD was under the caret for " << at_caret << " of " << places.size() << " holds with the field in front";
  quit(program);
}

// Press, Escape, let go, and press again a little later, as a user who
// changed their mind and then did want to dictate, in a text editor in front
// of the program's first-run window: every press opens a recording stream on
// the sound server, whichever of the two windows the last Escape left in front.
TEST_F(PressesTest, APressSoonAfterACancelledOneOpensACapture) {
  Program program(data);
  ASSERT_TRUE(first_run_window(program)) << program.stderr_text();
  const auto note = scratch.path() / "note.txt";
  testing_support::write_file(note, "");
  testing_support::Program editor({"mousepad", "--disable-server", note.string()});
  ASSERT_TRUE(editor.started());
  ASSERT_TRUE(eventually([&] { return active_title().find("note.txt") != std::string::npos; }, 30s));
  RecordingStreams streams(scratch.path() / "pactl-subscribe.txt");
  // pactl reports from the moment it has subscribed: a stream of our own shows it listening.
  ASSERT_TRUE(eventually([&] {
    (void)testing_support::run({"pactl", "list", "short", "sources"});
    return testing_support::read_file(scratch.path() / "pactl-subscribe.txt").find("client") != std::string::npos;
  }));

  std::vector<int> unanswered;
  constexpr int PRESSES = 40;
  for (int press = 1; press <= PRESSES; ++press) {
    const size_t before = streams.opened();
    keys.down_code(RIGHT_ALT);
    if (press % 2 == 1) {
      // Escape once the recording runs.
      (void)eventually([&] { return streams.opened() > before; }, 5s);
    } else {
      // Escape after a moment's hold, which may come before the program has
      // taken the press (then it is a key that joins the press).
      std::this_thread::sleep_for(std::chrono::milliseconds((press * 157) % 600));
    }
    keys.tap("Escape");
    keys.up_code(RIGHT_ALT);
    // Escape drops the capture, but not before it was opened.
    if (!eventually([&] { return streams.opened() > before; }, 5s)) unanswered.push_back(press);
    ASSERT_TRUE(program.running()) << "press " << press << ": the program ended\n" << program.stderr_text();
    // The next press comes half a second to two seconds later, spread over that span.
    std::this_thread::sleep_for(500ms + std::chrono::milliseconds((press * 269) % 1500));
  }
  EXPECT_TRUE(unanswered.empty()) << unanswered.size() << " of " << PRESSES << " presses opened no capture, the first "
                                  << unanswered.front() << "\n"
                                  << program.stderr_text();
  quit(program);
}

}  // namespace

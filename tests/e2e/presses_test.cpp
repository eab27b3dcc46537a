// The dictation key pressed again and again, as a user presses it: with the
// program's own window open and a field of it focused, with another
// application in front, and soon after a press cancelled with Escape. The
// program lives through every press, and every press opens a capture.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "e2e/program.h"
#include "settings.h"
#include "support/desktop.h"
#include "support/status_bar.h"
#include "support/temp_dir.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

constexpr unsigned RIGHT_ALT = 108;  // the dictation key, as a keyboard sends it
constexpr int HUD_WIDTH = 412, HUD_HEIGHT = 116;
// The first run's model field, from the main window's corner.
constexpr int MODEL_FIELD_X = 380, MODEL_FIELD_Y = 375;

class PressesTest : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_DESKTOP(); }

  // Holds the key until the HUD shows, cancels with Escape, lets go, and
  // waits for the HUD to go. False, with the reason in `why`, where it did not.
  bool hold_and_cancel(Program& program, std::string& why) {
    keys.down_code(RIGHT_ALT);
    const bool shown = eventually([&] { return window_of_size(program.pid(), HUD_WIDTH, HUD_HEIGHT).has_value(); });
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
  std::optional<std::pair<std::string, Geometry>> main;
  ASSERT_TRUE(eventually([&] {
    main = window_of_size(program.pid(), 920, 720);
    return main && painted(main->first);
  }, 60s)) << program.stderr_text();
  const Geometry& g = main->second;
  ASSERT_TRUE(testing_support::run({"xdotool", "mousemove", std::to_string(g.x + MODEL_FIELD_X),
                                    std::to_string(g.y + MODEL_FIELD_Y), "click", "1"}));
  screenshot("presses-own-window.png");

  const auto holds = [&](const char* where) {
    for (int hold = 1; hold <= 200; ++hold) {
      std::string why;
      if (!hold_and_cancel(program, why)) ADD_FAILURE() << where << ", hold " << hold << ": " << why;
      if (!program.running()) {
        ADD_FAILURE() << where << ", hold " << hold << ": the program ended\n" << program.stderr_text();
        return false;
      }
    }
    return true;
  };
  ASSERT_TRUE(holds("own window in front"));

  testing_support::TextField field;
  ASSERT_TRUE(field.ready());
  ASSERT_TRUE(holds("another application in front"));
  quit(program);
}

// Press, Escape, let go, and press again a little later, as a user who
// changed their mind and then did want to dictate: every press opens a
// recording stream on the sound server.
TEST_F(PressesTest, APressSoonAfterACancelledOneOpensACapture) {
  settings::Settings s;
  s.onboarding_completed = true;
  ASSERT_TRUE(settings::save(data, s));
  Program program(data);
  ASSERT_TRUE(eventually([&] { return has_thread(program.pid(), "hotkey-dispatch"); })) << program.stderr_text();
  // A text editor in front, as where the press is meant to dictate.
  const auto note = scratch.path() / "note.txt";
  testing_support::write_file(note, "");
  testing_support::Program editor({"mousepad", "--disable-server", note.string()});
  ASSERT_TRUE(editor.started());
  ASSERT_TRUE(eventually([&] {
    auto title = testing_support::run({"xdotool", "getactivewindow", "getwindowname"}, false);
    return title && title->find("note.txt") != std::string::npos;
  }, 30s));
  RecordingStreams streams(scratch.path() / "pactl-subscribe.txt");
  // pactl reports from the moment it has subscribed: a stream of our own shows it listening.
  ASSERT_TRUE(eventually([&] {
    (void)testing_support::run({"pactl", "list", "short", "sources"});
    return testing_support::read_file(scratch.path() / "pactl-subscribe.txt").find("client") != std::string::npos;
  }));

  std::vector<int> unanswered;
  constexpr int PRESSES = 60;
  for (int press = 1; press <= PRESSES; ++press) {
    const size_t before = streams.opened();
    keys.down_code(RIGHT_ALT);
    // Held a moment, as long as it takes to change one's mind.
    std::this_thread::sleep_for(100ms + std::chrono::milliseconds((press * 157) % 600));
    keys.tap("Escape");
    keys.up_code(RIGHT_ALT);
    // Escape drops the capture, but not before it was opened.
    if (!eventually([&] { return streams.opened() > before; }, 5s)) unanswered.push_back(press);
    // The next press comes half a second to two seconds later, spread over that span.
    std::this_thread::sleep_for(500ms + std::chrono::milliseconds((press * 269) % 1500));
    ASSERT_TRUE(program.running()) << program.stderr_text();
  }
  EXPECT_TRUE(unanswered.empty()) << unanswered.size() << " of " << PRESSES << " presses opened no capture, the first "
                                  << unanswered.front() << "\n" << program.stderr_text();
  quit(program);
}

}  // namespace

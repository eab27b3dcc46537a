// Pasting into another X client through the real CLIPBOARD selection and
// XTest, and putting the user's clipboard back.
#include <gtest/gtest.h>

#include <filesystem>

#include "files.h"
#include "inject.h"
#include "pasteboard.h"
#include "platform/linux/backends.h"
#include "support/desktop.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::run;

std::string clipboard(const std::string& target) {
  auto out = run({"xclip", "-selection", "clipboard", "-o", "-t", target});
  return out ? *out : "<unreadable>";
}

std::string primary() {
  auto out = run({"xclip", "-selection", "primary", "-o", "-t", "UTF8_STRING"});
  return out ? *out : "<unreadable>";
}

// Puts `text` in the PRIMARY selection as another client holds it there.
void select_elsewhere(const std::string& text) {
  // xclip stays behind to serve the selection; its output goes nowhere, so
  // that the pipe this waits on closes.
  ASSERT_TRUE(run({"sh", "-c", "printf %s \"$0\" | xclip -selection primary >/dev/null 2>&1", text}));
  ASSERT_EQ(primary(), text);
}

struct XPaste : ::testing::Test {
  testing_support::FakeApp fake;
  std::unique_ptr<platform::Pasteboard> board = platform::linux_backend::make_gtk_pasteboard();
  std::unique_ptr<platform::Pasteboard> selection = platform::linux_backend::make_gtk_primary_selection();
  std::unique_ptr<platform::KeySynth> keys = platform::linux_backend::make_xtest_key_synth();
  std::unique_ptr<platform::Workspace> workspace = platform::linux_backend::make_x_workspace();
  std::optional<testing_support::TextField> field;

  void SetUp() override {
    REQUIRE_DESKTOP();
    fake.services.pasteboard = board.get();
    fake.services.selection = selection.get();
    fake.services.keys = keys.get();
    fake.services.workspace = workspace.get();
    field.emplace();
    ASSERT_TRUE(field->ready());
  }
  void TearDown() override { inject::wait_for_restores(); }
};

TEST_F(XPaste, PastesWithTheHotkeyStillHeldAndRestoresEveryTypeOfTheUsersClip) {
  ASSERT_EQ(field->command("copy-several"), "copied");
  const pasteboard::Snapshot before = pasteboard::snapshot(*board);
  ASSERT_EQ(before.items.size(), 1u);
  std::vector<std::string> types;
  for (const auto& [type, bytes] : before.items[0]) types.push_back(type);
  EXPECT_EQ(types, (std::vector<std::string>{"text/plain;charset=utf-8", "text/html", "image/png"}));
  const std::string png = clipboard("image/png");
  ASSERT_EQ(png.substr(1, 3), "PNG");

  testing_support::XKeys user;
  user.down("Alt_R");  // the dictation key, not yet let go
  auto outcome = inject::paste_text(fake.handle(), "dictated words");
  user.up("Alt_R");
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE((outcome->kind == inject::InjectOutcome::Kind::Pasted));
  EXPECT_EQ(field->wait_for_text("dictated words"), "dictated words");
  EXPECT_EQ(inject::frontmost_app_name(*workspace), "OstrelTestField");
  EXPECT_EQ(workspace->front_paste_chord(), platform::PasteChord::CommandV);

  inject::wait_for_restores();
  EXPECT_EQ(clipboard("image/png"), png);
  EXPECT_EQ(clipboard("text/html"), "<b>the user's clip</b>");
  EXPECT_EQ(clipboard("text/plain;charset=utf-8"), "the user's clip");
}

TEST_F(XPaste, ACopyByAnotherClientWithinTheDelayStaysOnTheClipboard) {
  ASSERT_EQ(field->command("copy-several"), "copied");
  auto outcome = inject::paste_text(fake.handle(), "dictated words");
  ASSERT_TRUE(outcome && (outcome->kind == inject::InjectOutcome::Kind::Pasted));
  ASSERT_EQ(field->command("copy newer clip"), "copied");
  inject::wait_for_restores();
  EXPECT_EQ(clipboard("UTF8_STRING"), "newer clip");
}

// The program may quit within the restore's delay: the user's clip goes
// back at once then, and the delayed restore finds nothing left to do.
TEST_F(XPaste, QuittingRightAfterAPastePutsTheUsersClipBackAtOnce) {
  ASSERT_EQ(field->command("copy-several"), "copied");
  auto outcome = inject::paste_text(fake.handle(), "dictated words");
  ASSERT_TRUE(outcome && outcome->kind == inject::InjectOutcome::Kind::Pasted);
  inject::restore_now(fake.handle());
  EXPECT_EQ(clipboard("text/html"), "<b>the user's clip</b>");
  EXPECT_EQ(field->wait_for_text("dictated words"), "dictated words");
  ASSERT_EQ(field->command("copy newer clip"), "copied");
  inject::wait_for_restores();
  EXPECT_EQ(clipboard("UTF8_STRING"), "newer clip");
}

TEST_F(XPaste, AnEmptyClipboardIsEmptyAgainAfterThePaste) {
  board->clear_contents();
  EXPECT_EQ(board->item_types(), (std::vector<std::vector<std::string>>{}));
  auto outcome = inject::paste_text(fake.handle(), "dictated words");
  ASSERT_TRUE(outcome && outcome->kind == inject::InjectOutcome::Kind::Pasted);
  EXPECT_EQ(field->wait_for_text("dictated words"), "dictated words");
  inject::wait_for_restores();
  EXPECT_EQ(board->item_types(), (std::vector<std::vector<std::string>>{}));
  EXPECT_FALSE(run({"xclip", "-selection", "clipboard", "-o", "-t", "UTF8_STRING"}));
}

TEST_F(XPaste, TextWrittenAloneIsWhatOthersPaste) {
  auto count = pasteboard::write_text(*board, "héllo wörld");
  ASSERT_TRUE(count);
  EXPECT_EQ(board->change_count(), *count) << "our own write is not counted twice";
  EXPECT_EQ(clipboard("UTF8_STRING"), "héllo wörld");
  EXPECT_EQ(board->change_count(), *count);
  ASSERT_EQ(field->command("copy theirs"), "copied");
  // The other client's take may still be on its way to this process as events.
  EXPECT_TRUE(testing_support::eventually([&] { return board->change_count() > *count; },
                                          std::chrono::seconds(10)));
}

// Terminals take Control+V as a byte for the program they run: the words go
// in with Shift+Insert, from both selections, which get the user's contents
// back afterwards.
TEST_F(XPaste, TerminalsGetTheWordsThroughShiftInsertAndBothSelectionsComeBack) {
  testing_support::TempDir dir;
  struct Terminal {
    std::string name;  // its desktop entry's
    std::vector<std::string> argv;
  };
  const auto typed = dir.path() / "typed";
  const std::string cat = "cat > " + typed.string();
  const Terminal terminals[] = {
      {"XTerm", {"xterm", "-e", "sh", "-c", cat}},
      {"Sakura", {"sakura", "-x", "sh -c '" + cat + "'"}},  // VTE
  };
  for (const auto& terminal : terminals) {
    SCOPED_TRACE(terminal.name);
    std::filesystem::remove(typed);
    ASSERT_EQ(field->command("copy-several"), "copied");
    select_elsewhere("the user's selection");

    testing_support::Program program(terminal.argv);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(testing_support::eventually(
        [&] {
          return std::filesystem::exists(typed) && workspace->front_paste_chord() == platform::PasteChord::ShiftInsert;
        },
        10s));
    EXPECT_EQ(inject::frontmost_app_name(*workspace), terminal.name);

    auto outcome = inject::paste_text(fake.handle(), "dictated words");
    ASSERT_TRUE(outcome && outcome->kind == inject::InjectOutcome::Kind::Pasted);
    testing_support::XKeys keys;
    keys.tap("Return");  // cat reads whole lines
    std::string got;
    EXPECT_TRUE(testing_support::eventually(
        [&] {
          auto text = files::read_all(typed);
          got = text ? *text : "";
          return got == "dictated words\n";
        },
        5s))
        << got;

    inject::wait_for_restores();
    EXPECT_EQ(clipboard("text/plain;charset=utf-8"), "the user's clip");
    EXPECT_EQ(clipboard("text/html"), "<b>the user's clip</b>");
    EXPECT_EQ(primary(), "the user's selection");
  }
}

// The history names the front application as the desktop does: by the
// desktop entry whose StartupWMClass is the window's class (of several, the
// one that starts the window's program), else by the one that starts the
// window's program, else by the class.
TEST_F(XPaste, TheFrontApplicationIsNamedByItsDesktopEntry) {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(data_home, nullptr);
  const auto apps = std::filesystem::path(data_home) / "applications";
  std::filesystem::create_directories(apps);
  const auto by_class = apps / "ostrel-notes-by-class.desktop";
  const auto by_program = apps / "ostrel-notes-by-program.desktop";
  ASSERT_TRUE(files::replace_contents(by_program, "[Desktop Entry]\nType=Application\nName=Field By Program\n"
                                                  "Exec=" OSTREL_TEXT_FIELD_CLIENT " --unused\n"));
  ASSERT_TRUE(files::replace_contents(by_class, "[Desktop Entry]\nType=Application\nName=Field Notes\n"
                                                "Exec=true\nStartupWMClass=OstrelTestField\n"));
  // The desktop's entries are read again once their folder has changed.
  EXPECT_TRUE(testing_support::eventually([&] { return inject::frontmost_app_name(*workspace) == "Field Notes"; }, 10s))
      << inject::frontmost_app_name(*workspace).value_or("none");
  // Of two with the class, the one that starts the window's program, though it takes options.
  const auto by_class_own = apps / "ostrel-notes-by-class-own.desktop";
  ASSERT_TRUE(files::replace_contents(by_class_own, "[Desktop Entry]\nType=Application\nName=Field Itself\n"
                                                    "Exec=" OSTREL_TEXT_FIELD_CLIENT " --unused\n"
                                                    "StartupWMClass=OstrelTestField\n"));
  EXPECT_TRUE(testing_support::eventually([&] { return inject::frontmost_app_name(*workspace) == "Field Itself"; }, 10s))
      << inject::frontmost_app_name(*workspace).value_or("none");
  std::filesystem::remove(by_class_own);
  std::filesystem::remove(by_class);
  EXPECT_TRUE(testing_support::eventually(
      [&] { return inject::frontmost_app_name(*workspace) == "Field By Program"; }, 10s))
      << inject::frontmost_app_name(*workspace).value_or("none");
  std::filesystem::remove(by_program);
  EXPECT_TRUE(testing_support::eventually(
      [&] { return inject::frontmost_app_name(*workspace) == "OstrelTestField"; }, 10s));
}

// Debian's own entries of programs that ship several: the application's
// entry names it, not its settings dialog's ("mousepad --preferences"), nor,
// of two with the window's class, the one whose command is another program's
// (Emacs's client, through "sh -c"; the editor's own starts /usr/bin/emacs,
// which the alternatives lead to the emacs-gtk the window runs).
TEST_F(XPaste, AProgramWithSeveralEntriesIsNamedByTheApplicationsOwn) {
  const std::pair<std::vector<std::string>, std::string> programs[] = {
      {{"mousepad", "--disable-server"}, "Mousepad"},
      {{"xfce4-terminal", "--disable-server"}, "Xfce Terminal"},
      {{"emacs", "-Q"}, "Emacs (GUI)"},
  };
  for (const auto& [argv, name] : programs) {
    SCOPED_TRACE(name);
    testing_support::Program program(argv);
    ASSERT_TRUE(program.started());
    EXPECT_TRUE(testing_support::eventually([&] { return inject::frontmost_app_name(*workspace) == name; }, 20s))
        << inject::frontmost_app_name(*workspace).value_or("none");
  }
}

// X drops a selection with the program that owns it; a clipboard manager
// that speaks the CLIPBOARD_MANAGER protocol keeps it when the owner hands it
// over on quitting.
TEST(XClipboardManager, WhatTheProgramHeldSurvivesItsQuitWhereAManagerRuns) {
  REQUIRE_DESKTOP();
  // Without a manager the hand-over returns at once and the clipboard goes.
  EXPECT_EQ(run({OSTREL_CLIPBOARD_OWNER_CLIENT, "gone with the program"}).value_or("failed"), "exiting\n");
  EXPECT_FALSE(run({"xclip", "-selection", "clipboard", "-o", "-t", "UTF8_STRING"}));

  // MATE's settings daemon with its clipboard plugin alone: the others would
  // change the keyboard and the display settings that other suites rely on.
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  ASSERT_NE(config_home, nullptr);
  const auto settings = std::filesystem::path(config_home) / "glib-2.0" / "settings";
  std::filesystem::create_directories(settings);
  std::string keyfile;
  for (const char* plugin : {"a11y-keyboard", "a11y-settings", "background", "housekeeping", "keybindings", "keyboard",
                             "media-keys", "mouse", "mpris", "rfkill", "smartcard", "sound", "typing-break", "xrandr",
                             "xrdb", "xsettings"}) {
    keyfile += "[org/mate/settings-daemon/plugins/" + std::string(plugin) + "]\nactive=false\n\n";
  }
  ASSERT_TRUE(files::replace_contents(settings / "keyfile", keyfile));
  std::optional<testing_support::Program> manager;
  {
    testing_support::ScopedEnv backend("GSETTINGS_BACKEND", "keyfile");
    manager.emplace(std::vector<std::string>{"mate-settings-daemon"});
  }
  ASSERT_TRUE(manager->started());
  ASSERT_TRUE(testing_support::eventually([] { return testing_support::selection_owned("CLIPBOARD_MANAGER"); }, 10s));
  EXPECT_EQ(run({OSTREL_CLIPBOARD_OWNER_CLIENT, "kept after quitting"}).value_or("failed"), "exiting\n");
  EXPECT_TRUE(testing_support::eventually([] { return clipboard("UTF8_STRING") == "kept after quitting"; }, 5s))
      << clipboard("UTF8_STRING");
}

}  // namespace

/*
 * Tests the orchestrator's commands against a FakeApp whose fakes record their effects: shell
 * events and window visibility, spawned programs, the pasteboard, and global shortcut
 * registrations. The fixture points OSTREL_VOICE_DATA_DIR at a fresh temporary directory, so
 * settings, dictionary entries and history are written there and read back from there to check
 * what was saved. SetUp puts the fake shortcuts into the app's services before any command runs,
 * so both the copy-last registration and rebinding go through them.
 */
#include "orchestrator/commands.h"

#include <gtest/gtest.h>

#include "history.h"
#include "hotkey.h"
#include "logging.h"
#include "orchestrator/copy_last.h"
#include "platform/fake/global_shortcut.h"
#include "settings.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace {

using platform::ShortcutState;
using testing_support::FakeApp;
using testing_support::ScopedEnv;
using testing_support::TempDir;

class CommandsTest : public ::testing::Test {
 protected:
  // Must run before any copy-last command, since registration and rebinding reach the shortcuts
  // through app.services.
  void SetUp() override { app.services.shortcuts = &shortcuts; }
  orchestrator::AppHandle handle() { return app.handle(); }

  TempDir dir;
  // Declared after dir because members are built in order and this one reads dir.path(); in
  // reverse order at teardown, the variable is restored before the directory goes away.
  ScopedEnv data{"OSTREL_VOICE_DATA_DIR", dir.path().string()};
  FakeApp app;
  platform::fake::FakeGlobalShortcuts shortcuts;
};

TEST_F(CommandsTest, SavingSettingsFollowsWithTheRunningProgram) {
  auto listener = std::make_shared<hotkey::HotkeyHandle>();
  app.app.hotkey_handle.set(listener);

  // Only the dictation key changes: no event, no unload, the key at once.
  settings::Settings next;
  next.hotkey_keycode = 54;
  ASSERT_TRUE(orchestrator::set_settings(handle(), next));
  // The live listener picks up the new keycode through its shared atomic, with no shell calls and
  // no reload.
  EXPECT_EQ(listener->keycode->load(), 54);
  EXPECT_TRUE(app.shell.calls().empty());
  EXPECT_EQ(settings::load(dir.path()).hotkey_keycode, 54);

  // Switching to the local engine with the pending model keeps the choice ...
  next.active_provider = settings::Provider::Groq;
  ASSERT_TRUE(orchestrator::set_settings(handle(), next));
  // The pending choice is set while Groq is active, so the next save is what decides whether it is
  // kept.
  app.app.pending_choice.set("small-q5_1");
  next.active_provider = settings::Provider::Local;
  next.local_model = "small-q5_1";
  ASSERT_TRUE(orchestrator::set_settings(handle(), next));
  EXPECT_EQ(app.app.pending_choice.get(), "small-q5_1");
  // ... and leaving it for a cloud service drops it.
  next.active_provider = settings::Provider::Groq;
  ASSERT_TRUE(orchestrator::set_settings(handle(), next));
  EXPECT_EQ(app.app.pending_choice.get(), std::nullopt);

  // An appearance change is announced to the pages.
  next.appearance.pill_size = settings::PillSize::Compact;
  ASSERT_TRUE(orchestrator::set_settings(handle(), next));
  // The event carries the whole appearance, so the unchanged fields appear with their defaults
  // next to the compact pill size.
  EXPECT_EQ(app.shell.events("appearance-changed"),
            std::vector<std::string>{R"({"mode":"dark","dark_theme_id":"new-moon","light_theme_id":"full-moon",)"
                                     R"("pill_size":"compact","icon":"appearance"})"});
}

TEST_F(CommandsTest, AFailedSaveChangesNothingElse) {
  auto listener = std::make_shared<hotkey::HotkeyHandle>();
  app.app.hotkey_handle.set(listener);
  // A path under /proc cannot be created, so saving fails; this override covers the fixture's data
  // directory for this test only.
  ScopedEnv unwritable{"OSTREL_VOICE_DATA_DIR", "/proc/ostrel-voice-cannot-exist"};
  settings::Settings next;
  next.hotkey_keycode = 54;
  next.appearance.mode = settings::AppearanceMode::Light;
  EXPECT_FALSE(orchestrator::set_settings(handle(), next));
  // The keycode is still the listener's original 61, and the Light mode produced no appearance
  // event: the failed save changed neither of them.
  EXPECT_EQ(listener->keycode->load(), 61);
  EXPECT_TRUE(app.shell.calls().empty());
}

TEST_F(CommandsTest, DictionaryEditsKeepOrderAndMakeIds) {
  using dictionary::DictEntry;
  // An empty id asks for a new one: "dict-" followed only by digits, longer than 20 characters in
  // all.
  auto first = orchestrator::upsert_dictionary_entry({"", "jason", "JSON", "tech"});
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);
  const std::string id = (*first)[0].id;
  EXPECT_TRUE(id.starts_with("dict-")) << id;
  EXPECT_GT(id.size(), 20u);
  EXPECT_EQ(id.find_first_not_of("0123456789", 5), std::string::npos);

  ASSERT_TRUE(orchestrator::upsert_dictionary_entry({"b", "x", "y", "c"}));
  auto replaced = orchestrator::upsert_dictionary_entry({id, "jay son", "JSON", "tech"});
  ASSERT_TRUE(replaced);
  // Upserting an existing id replaces that entry where it is, so the order stays the same.
  EXPECT_EQ(*replaced, (std::vector<DictEntry>{{id, "jay son", "JSON", "tech"}, {"b", "x", "y", "c"}}));

  // Deleting an id that is not there still succeeds and returns the list unchanged.
  auto kept = orchestrator::delete_dictionary_entry("not-there");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 2u);
  auto removed = orchestrator::delete_dictionary_entry(id);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, (std::vector<DictEntry>{{"b", "x", "y", "c"}}));
  // The list returned is also what is on disk.
  EXPECT_EQ(dictionary::load_entries(dir.path()), *removed);
}

TEST_F(CommandsTest, ShowHelpOpensTheMainWindowOnTheHelpPage) {
  orchestrator::show_help(handle());
  EXPECT_TRUE(app.shell.window_visible("main"));
  // The help page's name, as the pages know it, is "account".
  EXPECT_EQ(app.shell.events("show-page"), std::vector<std::string>{R"("account")"});
  orchestrator::hide_main(handle());
  EXPECT_FALSE(app.shell.window_visible("main"));
}

TEST_F(CommandsTest, SupportDestinationsOpenThroughTheSystem) {
  EXPECT_TRUE(orchestrator::open_support(handle(), "email"));
  EXPECT_EQ(app.workspace.spawned().back().args, std::vector<std::string>{"mailto:support@ostrel-voice.app"});
  // From here on, spawns fail with this text, and open_support reports it after its own prefix.
  app.workspace.fail_spawn("No such file or directory");
  EXPECT_EQ(orchestrator::open_support(handle(), "terms").error(),
            "could not open the browser: No such file or directory");
  // An unknown destination is quoted in the error, with the quote inside it escaped.
  EXPECT_EQ(orchestrator::open_support(handle(), "a\"b").error(), R"(unknown support destination "a\"b")");
}

// --- copy last dictation

history::HistoryEntry entry(std::string text, bool ok) {
  history::HistoryEntry e;
  e.ts_ms = 1;
  e.text = std::move(text);
  e.provider = "groq";
  e.ok = ok;
  // Only failed entries carry an error; every entry has the same timestamp, so the order is set by
  // when each was appended.
  if (!ok) e.error = "timed out";
  return e;
}

TEST_F(CommandsTest, TheNewestTextInTheHistorySeedsCopyLast) {
  EXPECT_EQ(orchestrator::last_text_in_history(), std::nullopt);
  ASSERT_TRUE(history::append(dir.path(), entry("older words", true)));
  ASSERT_TRUE(history::append(dir.path(), entry("last words", true)));
  // The newest entry is a failure with no text, so the lookup has to go past it to the last
  // successful one.
  ASSERT_TRUE(history::append(dir.path(), entry("", false)));  // a failure after it
  EXPECT_EQ(orchestrator::last_text_in_history(), "last words");
  EXPECT_TRUE(orchestrator::seed_last_copyable(app.app, orchestrator::last_text_in_history()));
  orchestrator::copy_last(handle());
  EXPECT_EQ(app.pasteboard.text(), "last words");
}

TEST_F(CommandsTest, TheShortcutCopiesOnPressOnly) {
  // cmd is read as Super, which gives the chord built below.
  orchestrator::register_copy_last_shortcut(handle(), "alt+shift+cmd+KeyC");
  ASSERT_TRUE(orchestrator::copy_last_shortcut_registered(handle()));
  const platform::Shortcut chord{platform::kAlt | platform::kShift | platform::kSuper, "KeyC"};
  EXPECT_TRUE(shortcuts.is_registered(chord));
  app.app.last_copyable.set("hello");
  // A release, and then a press of a different chord, both leave the pasteboard empty; only a
  // press of the registered chord copies.
  orchestrator::handle_copy_last_shortcut(handle(), chord, ShortcutState::Released);
  EXPECT_EQ(app.pasteboard.text(), std::nullopt);
  orchestrator::handle_copy_last_shortcut(handle(), {platform::kControl, "KeyC"}, ShortcutState::Pressed);
  EXPECT_EQ(app.pasteboard.text(), std::nullopt);
  orchestrator::handle_copy_last_shortcut(handle(), chord, ShortcutState::Pressed);
  EXPECT_EQ(app.pasteboard.text(), "hello");
}

TEST_F(CommandsTest, RebindingMovesTheShortcutOrKeepsTheOldOne) {
  orchestrator::register_copy_last_shortcut(handle(), "alt+shift+cmd+KeyC");
  const platform::Shortcut old{platform::kAlt | platform::kShift | platform::kSuper, "KeyC"};

  // Held by another client: refused, the old one stays registered and stored.
  shortcuts.hold_elsewhere({platform::kControl | platform::kAlt, "KeyV"});
  auto held = orchestrator::rebind_copy_last_shortcut(handle(), "ctrl+alt+KeyV");
  EXPECT_EQ(held.error(), "shortcut ctrl+alt+KeyV is already taken by another application");
  EXPECT_TRUE(shortcuts.is_registered(old));
  // A refused rebind writes no settings at all.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "settings.json"));

  // No key: refused with the parser's reason.
  EXPECT_EQ(orchestrator::rebind_copy_last_shortcut(handle(), "ctrl+shift").error(),
            R"(unusable shortcut: "ctrl+shift" names no key)");
  EXPECT_TRUE(orchestrator::copy_last_shortcut_registered(handle()));

  // The same chord again: nothing unregistered, the settings written.
  ASSERT_TRUE(orchestrator::rebind_copy_last_shortcut(handle(), "Alt+Shift+Cmd+KeyC"));
  // The log holds only the first registration and the refused attempt: rebinding to the same
  // chord, written in a different case, registers nothing new.
  EXPECT_EQ(shortcuts.log(), (std::vector<std::string>{"register shift+alt+super+KeyC",
                                                       "register ctrl+alt+KeyV"}));
  // The stored text is kept as the user wrote it, not in the parsed form.
  EXPECT_EQ(settings::load(dir.path()).copy_last_shortcut, "Alt+Shift+Cmd+KeyC");

  // A new one replaces it.
  ASSERT_TRUE(orchestrator::rebind_copy_last_shortcut(handle(), "CmdOrCtrl+Shift+Digit1"));
  EXPECT_FALSE(shortcuts.is_registered(old));
  EXPECT_TRUE(shortcuts.is_registered({platform::kControl | platform::kShift, "Digit1"}));
  EXPECT_EQ(settings::load(dir.path()).copy_last_shortcut, "CmdOrCtrl+Shift+Digit1");
}

TEST_F(CommandsTest, AnUnparsableStoredShortcutLeavesNone) {
  logging::Capture capture;
  orchestrator::register_copy_last_shortcut(handle(), "alt+Wibble");
  EXPECT_FALSE(orchestrator::copy_last_shortcut_registered(handle()));
  // One log line names both the stored text and the parser's reason, and no shortcut is left
  // registered.
  EXPECT_EQ(capture.lines(), std::vector<std::string>{R"(copy-last shortcut "alt+Wibble" unparsable: unknown key "Wibble")"});
}

TEST(ShortcutText, ParsesTheAcceleratorForms) {
  using platform::parse_shortcut;
  struct Case {
    std::string_view text;
    std::optional<platform::Shortcut> parsed;
  };
  // cmd and Super become Super, CommandOrControl and CmdOrCtrl become Control, a single letter
  // becomes Key<letter>, and names are case-blind. Exactly one key is needed, and function keys
  // run from F1 to F24.
  const std::vector<Case> cases = {
      {"alt+shift+cmd+KeyC", platform::Shortcut{platform::kAlt | platform::kShift | platform::kSuper, "KeyC"}},
      {"Option+Control+Super+F5", platform::Shortcut{platform::kAlt | platform::kControl | platform::kSuper, "F5"}},
      {"CommandOrControl+Space", platform::Shortcut{platform::kControl, "Space"}},
      {"cmdorctrl+digit1", platform::Shortcut{platform::kControl, "Digit1"}},
      {"shift+c", platform::Shortcut{platform::kShift, "KeyC"}},
      {"KeyC", platform::Shortcut{0, "KeyC"}},
      {"alt+", std::nullopt},
      {"alt+shift", std::nullopt},
      {"KeyC+KeyD", std::nullopt},
      {"ctrl+f24", platform::Shortcut{platform::kControl, "F24"}},
      {"alt+F25", std::nullopt},
      {"alt+F0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_shortcut(c.text);
    if (c.parsed) {
      ASSERT_TRUE(got) << c.text << ": " << got.error();
      EXPECT_EQ(*got, *c.parsed) << c.text;
    } else {
      EXPECT_FALSE(got) << c.text;
    }
  }
}

}  // namespace

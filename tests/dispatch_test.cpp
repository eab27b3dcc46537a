/*
 * Tests for dispatch::dispatch_command, driven through a fixture that points the data directory at
 * a temporary folder and wires a fake app to the system credential store, a GTK pasteboard and
 * fake global shortcuts. Each test calls commands by name with JSON arguments and compares the
 * text passed to the completion callback. Together they check that names match exactly, that
 * answers are compact JSON or error text byte for byte, that bad arguments are rejected before any
 * file, key or shell call is made, and that API keys go to the keychain.
 */
#include "dispatch.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "platform/credential_store.h"
#include "platform/fake/global_shortcut.h"
#include "platform/linux/backends.h"
#include "settings.h"
#include "support/desktop.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace {

using testing_support::FakeApp;
using testing_support::ScopedEnv;
using testing_support::TempDir;

// The answer of one call: "ok " + compact JSON, or "error " + the text.
struct Call {
  // False when dispatch_command does not recognize the name; answer then stays empty, because no
  // callback is awaited.
  bool handled = false;
  std::string answer;
};

// Members are built in declaration order, so dir exists before data sets the data-directory
// variable to its path.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DESKTOP();
    // The services hold raw pointers into this fixture, so each call must finish while the fixture
    // is alive.
    app.services.credentials = keyring.get();
    app.services.pasteboard = clipboard.get();
    app.services.shortcuts = &shortcuts;
    // Clearing every provider's key first makes answers such as "has_api_key … ok false"
    // independent of earlier runs; a missing key is fine, so the result is discarded.
    for (auto provider : {"openai", "openrouter", "groq"}) {
      (void)keyring->remove("Ostrel Voice", std::string(provider) + "_api_key");
    }
  }

  Call call(std::string_view name, std::string_view args_json = "{}") {
    // value() on the parse result means a malformed argument string in a test fails here and never
    // reaches dispatch.
    auto args = json::parse(args_json).value();
    std::promise<std::string> answer;
    auto future = answer.get_future();
    Call out;
    // The callback turns a success into "ok " plus the JSON text and a failure into "error " plus
    // its message, the two shapes every expected answer uses.
    out.handled = dispatch::dispatch_command(app.handle(), name, args, [&answer](Result<std::string> result) {
      answer.set_value(result ? "ok " + *result : "error " + result.error());
    });
    // Only a recognized command is expected to call back, so waiting is skipped when
    // dispatch_command returned false.
    if (out.handled) {
      // A callback that never runs yields "no answer" after five seconds, so the mismatch shows in
      // the expectation instead of hanging the test.
      if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        out.answer = "no answer";
      } else {
        out.answer = future.get();
      }
    }
    return out;
  }

  TempDir dir;
  ScopedEnv data{"OSTREL_VOICE_DATA_DIR", dir.path().string()};
  FakeApp app;
  std::unique_ptr<platform::CredentialStore> keyring = platform::make_system_credential_store();
  std::unique_ptr<platform::Pasteboard> clipboard = platform::linux_backend::make_gtk_pasteboard();
  platform::fake::FakeGlobalShortcuts shortcuts;
};

TEST_F(DispatchTest, EveryCommandIsFoundByItsExactNameOnly) {
  // Pins the command count, so adding or removing a command must update this number.
  ASSERT_EQ(dispatch::command_names().size(), 28u);
  for (std::string_view name : dispatch::command_names()) {
    if (name == "restart_for_update") continue;  // would end the test process
    std::string upper(name);
    // Capitalizing the first letter, e.g. "get_state" to "Get_state", must not be found, which
    // checks that lookup is case-sensitive.
    upper[0] = static_cast<char>(std::toupper(upper[0]));
    EXPECT_FALSE(call(upper).handled) << upper;
    // Found: answered (perhaps with an argument error), never "not handled".
    EXPECT_TRUE(call(name).handled) << name;
  }
  // A trailing space or an empty name is not trimmed or matched against anything.
  EXPECT_FALSE(call("get_settings ").handled);
  EXPECT_FALSE(call("").handled);
}

TEST_F(DispatchTest, AnswersAreJsonByteForByte) {
  struct Case {
    std::string_view name;
    std::string_view args;
    std::string answer;
  };
  // Cases run in list order against the same data directory, so "upsert_dictionary_entry" sees the
  // empty dictionary left by "delete_dictionary_entry" with an unknown id.
  const std::vector<Case> cases = {
      {"get_state", "{}", R"(ok "idle")"},
      {"get_settings", "{}",
       R"(ok {"active_provider":"local","openai_model":"gpt-transcribe","openrouter_model":"google/gemini-2.5-flash",)"
       R"("groq_model":"whisper-large-v3-turbo","local_model":"large-v3-turbo-q5_0","hotkey_keycode":61,)"
       R"("copy_last_shortcut":"alt+shift+cmd+KeyC","mic_device":null,"language_hint":null,"launch_at_login":false,)"
       R"("onboarding_completed":false,"appearance":{"mode":"dark","dark_theme_id":"new-moon",)"
       R"("light_theme_id":"full-moon","pill_size":"normal","icon":"appearance"},"auto_update":true,)"
       R"("formatter_enabled":false,"formatter_style":"semi-formal"})"},
      {"get_update_status", "{}",
       R"(ok {"current_version":"1.0.3","auto_update":true,"status":{"state":"unknown"}})"},
      {"check_for_update", "{}",
       R"(ok {"current_version":"1.0.3","auto_update":true,"status":{"state":"unknown"}})"},
      {"get_permissions", "{}", R"(ok {"accessibility":true,"input_monitoring":true,"microphone":true})"},
      {"has_api_key", R"({"provider":"local"})", "ok false"},
      {"has_api_key", R"({"provider":"mistral"})", "ok false"},
      {"set_api_key", R"({"provider":"OpenAI","key":"sk"})", "error unknown provider: OpenAI"},
      {"request_permission", R"({"which":"camera"})", "error unknown permission: camera"},
      {"open_support", R"({"which":"Email"})", R"(error unknown support destination "Email")"},
      {"open_support", R"({"which":"privacy"})", "ok null"},
      {"open_settings_pane", R"({"url":"https://example.com"})", "ok null"},
      {"get_history", R"({"limit":0})", "ok []"},
      {"get_history", R"({"limit":10})", "ok []"},
      {"get_dictionary", "{}", "ok []"},
      {"delete_dictionary_entry", R"({"id":"nope"})", "ok []"},
      {"upsert_dictionary_entry", R"({"entry":{"id":"a","original":"x","replacement":"y","category":"c"}})",
       R"(ok [{"id":"a","original":"x","replacement":"y","category":"c"}])"},
      {"list_mic_devices", "{}", R"(ok ["Built-in Microphone"])"},
      {"cancel_download", "{}", "ok null"},
      {"download_model", R"({"id":"nope","activateOnComplete":false})", "error unknown model"},
      {"choose_model", R"({"id":"nope"})", "error unknown model"},
      {"delete_model", R"({"id":"nope"})", "error unknown model"},
      {"start_rebind_capture", "{}",
       "error hotkey listener not running, grant Input Monitoring and it starts on its own"},
      {"copy_last_shortcut_registered", "{}", "ok false"},
      {"describe_key", R"({"keycode":114})", R"(ok {"label":"Insert","altgr":false,"warning":null})"},
      {"describe_key", R"({"keycode":70000})", "error keycode out of range"},
      {"rebind_copy_last_shortcut", R"({"chord":"alt+shift"})", R"(error unusable shortcut: "alt+shift" names no key)"},
      {"copy_text", R"({"text":"from the page"})", "ok null"},
  };
  // copy_text is the last case, so the clipboard read through xclip must hold its text.
  for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args).answer, c.answer) << c.name << " " << c.args;
  EXPECT_EQ(testing_support::run({"xclip", "-o", "-selection", "clipboard"}).value_or(""), "from the page");
  // Of the two open requests, only the privacy page was spawned; the https address given to
  // open_settings_pane answered "ok null" without spawning anything.
  ASSERT_EQ(app.workspace.spawned().size(), 1u);  // privacy; the settings pane was not a System Settings address
  EXPECT_EQ(app.workspace.spawned()[0].args, std::vector<std::string>{"https://ostrel-voice.app/privacy"});
}

TEST_F(DispatchTest, ArgumentsAreCheckedBeforeTheBackEndRuns) {
  struct Case {
    std::string_view name;
    std::string_view args;
    std::string answer;
  };
  // Each message names the argument and the command, then gives the reason, e.g. a negative or
  // fractional limit both read as "expected an unsigned integer".
  const std::vector<Case> cases = {
      {"set_api_key", R"({"provider":"groq"})",
       "error invalid args `key` for command `set_api_key`: missing required key key"},
      {"set_api_key", R"({"provider":"groq","key":7})",
       "error invalid args `key` for command `set_api_key`: expected a string"},
      {"get_history", R"({"limit":-1})",
       "error invalid args `limit` for command `get_history`: expected an unsigned integer"},
      {"get_history", R"({"limit":1.5})",
       "error invalid args `limit` for command `get_history`: expected an unsigned integer"},
      {"download_model", R"({"id":"base-q5_1","activateOnComplete":"yes"})",
       "error invalid args `activateOnComplete` for command `download_model`: expected a boolean"},
      {"set_settings", R"({"settings":{"hotkey_keycode":"61"}})",
       "error invalid args `settings` for command `set_settings`: invalid type for `hotkey_keycode`: expected an integer from 0 to 65535, found string"},
      {"set_settings", R"({"settings":[]})",
       "error invalid args `settings` for command `set_settings`: expected an object"},
      {"upsert_dictionary_entry", R"({"entry":{"id":"a","original":"x"}})",
       "error invalid args `entry` for command `upsert_dictionary_entry`: missing field `replacement`"},
      {"copy_text", R"({"words":"x"})", "error invalid args `text` for command `copy_text`: missing required key text"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.name, c.args).answer, c.answer) << c.name;
  }
  // After every rejected case, no side effect may remain: no groq key, no settings or dictionary
  // file, and no shell call.
  EXPECT_NE(keyring->read("Ostrel Voice", "groq_api_key").kind, platform::ReadOutcome::Kind::Found);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "settings.json"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "dictionary.json"));
  EXPECT_TRUE(app.shell.calls().empty());
}

// set_api_key with an empty key removes the stored key, so has_api_key turns back to false; other
// providers stay unaffected.
TEST_F(DispatchTest, KeysGoToTheKeychainAndAnEmptyKeyDeletes) {
  EXPECT_EQ(call("set_api_key", R"({"provider":"groq","key":"gsk-1"})").answer, "ok null");
  EXPECT_EQ(call("has_api_key", R"({"provider":"groq"})").answer, "ok true");
  EXPECT_EQ(call("has_api_key", R"({"provider":"openai"})").answer, "ok false");
  EXPECT_EQ(call("set_api_key", R"({"provider":"groq","key":""})").answer, "ok null");
  EXPECT_EQ(call("has_api_key", R"({"provider":"groq"})").answer, "ok false");
}

}  // namespace

/*
 * Checks the user-facing texts that differ between macOS and Linux, and the page addresses that
 * carry the platform and support details to the web pages. key_label names a keycode in either
 * form, and the hint functions build on it or on a given paste shortcut. lib::page_address builds
 * the query string that the window options reuse.
 */
#include "platform_texts.h"

#include <gtest/gtest.h>

#include "lib.h"
#include "support.h"

namespace {

using platform_texts::Platform;

TEST(PlatformTexts, KeyLabelsAndHintsInBothForms) {
  struct Case {
    uint16_t keycode;
    std::string macos;
    std::string linux_form;
  };
  // macOS keeps symbols for modifiers and falls back to key #N for other keys, while Linux names
  // each key. Keycode 52 has no name on either platform, which shows the shared fallback.
  const std::vector<Case> keys = {
      {61, "Right ⌥", "Right Alt"},   {58, "Left ⌥", "Left Alt"},     {54, "Right ⌘", "Right Super"},
      {55, "⌘", "Super"},             {59, "⌃", "Ctrl"},              {62, "Right ⌃", "Right Ctrl"},
      {56, "⇧", "Shift"},             {60, "Right ⇧", "Right Shift"}, {63, "Fn", "Fn"},
      // Linux names every key it can take as a PC keyboard does; macOS keeps its symbols.
      {105, "F13", "Print Screen"},   {107, "key #107", "Scroll Lock"}, {113, "key #113", "Pause"},
      {114, "key #114", "Insert"},    {71, "key #71", "Num Lock"},   {87, "key #87", "Keypad 5"},
      {76, "key #76", "Keypad Enter"}, {10, "key #10", "ISO key"}, {12, "key #12", "Q"},
      {116, "key #116", "Page Up"},   {123, "key #123", "Left Arrow"}, {36, "key #36", "Enter"},
      {57, "key #57", "Caps Lock"},   {122, "key #122", "F1"},      {42, "key #42", "\\"},
      {52, "key #52", "key #52"},     {99, "key #99", "F3"},
  };
  for (const Case& c : keys) {
    EXPECT_EQ(platform_texts::key_label(c.keycode, Platform::MacOS), c.macos);
    EXPECT_EQ(platform_texts::key_label(c.keycode, Platform::Linux), c.linux_form);
  }
  // The ISO key is named by the character the layout gives it, where that is known.
  EXPECT_EQ(platform_texts::key_label(10, Platform::Linux, "<"), "<");
  EXPECT_EQ(platform_texts::key_label(10, Platform::MacOS, "<"), "key #10");
  EXPECT_EQ(platform_texts::key_label(114, Platform::Linux, "<"), "Insert");
  EXPECT_EQ(platform_texts::try_again_hint(114, Platform::Linux), "press Insert to try again");
  // macOS says what it always said; Linux names the key the user holds.
  EXPECT_EQ(platform_texts::try_again_hint(62, Platform::MacOS), "press ⌥ to try again");
  EXPECT_EQ(platform_texts::try_again_hint(62, Platform::Linux), "press Right Ctrl to try again");
  EXPECT_EQ(platform_texts::no_microphone_hint(Platform::MacOS), "open Ostrel Voice to fix it");
  EXPECT_EQ(platform_texts::no_microphone_hint(Platform::Linux), "connect a microphone and try again");
  // On macOS a lost microphone gets the same hint as try-again. On Linux the keycode is ignored
  // and Settings is named instead.
  EXPECT_EQ(platform_texts::gone_microphone_hint(61, Platform::MacOS), "press ⌥ to try again");
  EXPECT_EQ(platform_texts::gone_microphone_hint(61, Platform::Linux),
            "choose another microphone, or System default, in Settings");
  // macOS ignores the given paste shortcut and always names ⌘V, while Linux repeats the shortcut
  // verbatim.
  EXPECT_EQ(platform_texts::on_clipboard_hint("Shift+Insert", Platform::MacOS), "your words are on the clipboard, press ⌘V");
  EXPECT_EQ(platform_texts::on_clipboard_hint("Shift+Insert", Platform::Linux),
            "your words are on the clipboard, press Shift+Insert");
  EXPECT_EQ(platform_texts::copy_last_hint("Shift+Insert", Platform::MacOS),
            "use Copy last dictation, then press ⌘V");
  EXPECT_EQ(platform_texts::copy_last_hint("Shift+Insert", Platform::Linux),
            "use Copy last dictation, then press Shift+Insert");
  // RUNNING is the platform this build targets, which is Linux here.
  EXPECT_EQ(platform_texts::RUNNING, Platform::Linux);
}

TEST(PlatformTexts, PagesLearnThePlatformAndTheSupportAddressFromTheirAddress) {
  // The Help page shows the address that "Email us" opens: both come from the program's build settings.
  ASSERT_TRUE(support::support_url("email"));
  EXPECT_EQ(*support::support_url("email"), "mailto:" + std::string(support::email()));
  // The query carries the window name, the platform and the support details, with the @ of the
  // email percent-encoded as %40.
  EXPECT_EQ(lib::page_address("main"),
            "index.html?window=main&platform=linux&support_email=support%40ostrel-voice.app&web_domain=ostrel-voice.app");
  // Window options take their url from page_address with the window's own name.
  EXPECT_EQ(lib::main_window_options().url, lib::page_address("main"));
  EXPECT_EQ(lib::hud_window_options().url, lib::page_address("hud"));
  // Privacy links use https on the web domain.
  EXPECT_TRUE(support::support_url("privacy")->starts_with("https://" + std::string(support::web_domain()) + "/"));
}

}  // namespace

// Pasting into another X client through the real CLIPBOARD selection and
// XTest, and putting the user's clipboard back.
#include <gtest/gtest.h>

#include "inject.h"
#include "pasteboard.h"
#include "platform/linux/backends.h"
#include "support/desktop.h"
#include "support/fake_app.h"

namespace {

using namespace std::chrono_literals;
using testing_support::run;

std::string clipboard(const std::string& target) {
  auto out = run({"xclip", "-selection", "clipboard", "-o", "-t", target});
  return out ? *out : "<unreadable>";
}

struct XPaste : ::testing::Test {
  testing_support::FakeApp fake;
  std::unique_ptr<platform::Pasteboard> board = platform::linux_backend::make_gtk_pasteboard();
  std::unique_ptr<platform::KeySynth> keys = platform::linux_backend::make_xtest_key_synth();
  std::unique_ptr<platform::Workspace> workspace = platform::linux_backend::make_x_workspace();
  std::optional<testing_support::TextField> field;

  void SetUp() override {
    REQUIRE_DESKTOP();
    fake.services.pasteboard = board.get();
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
  EXPECT_GT(board->change_count(), *count);
}

}  // namespace

/*
 * Tests for pasting dictated text through the pasteboard and a synthesized Command-V, using a fake
 * pasteboard, key synthesizer and workspace. The pasteboard helpers snapshot the user's items,
 * write text and restore snapshots. paste_text builds on them: it snapshots, writes the text,
 * posts a V key-down and key-up, then leaves a restore to run later that is dropped if the
 * pasteboard changed in the meantime. The pending snapshot kept in the fake app's state links
 * successive pastes, and the fixture's destructor waits for restores so none outlives its fake.
 */
#include "inject.h"

#include <gtest/gtest.h>

#include "pasteboard.h"
#include "support/fake_app.h"

namespace {

using namespace std::chrono_literals;
using platform::Bytes;
using platform::fake::FakePasteboard;
using testing_support::FakeApp;

// Turns text into the pasteboard's byte type, so expected entries compare byte for byte.
Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The snapshot keeps only types that carry data. The rtf entry with no data is dropped from the
// first item, while an item whose only type lacks data stays as an empty item, so item indexes
// still line up with the board.
TEST(Pasteboard, SnapshotKeepsTypesWithDataAndEmptyItems) {
  FakePasteboard board;
  board.put({{{"public.utf8-plain-text", bytes("hi")}, {"public.rtf", std::nullopt}, {"public.html", bytes("<b>")}},
             {{"com.example.lazy", std::nullopt}},
             {{"public.png", bytes("\x89PNG")}}});
  auto saved = pasteboard::snapshot(board);
  ASSERT_EQ(saved.items.size(), 3u);
  EXPECT_EQ(saved.items[0], (platform::PasteboardItem{{"public.utf8-plain-text", bytes("hi")},
                                                      {"public.html", bytes("<b>")}}));
  EXPECT_TRUE(saved.items[1].empty());

  // Overwriting the board first shows that restore replaces what is there rather than adding to
  // it.
  board.put_text("something else");
  pasteboard::restore(board, saved);
  auto items = board.items();
  ASSERT_EQ(items.size(), 2u);  // the item without data is skipped
  EXPECT_EQ(items[0], (std::vector<FakePasteboard::Entry>{{"public.utf8-plain-text", bytes("hi")},
                                                          {"public.html", bytes("<b>")}}));
  EXPECT_EQ(items[1], (std::vector<FakePasteboard::Entry>{{"public.png", bytes("\x89PNG")}}));
}

// A board whose items cannot be listed snapshots as empty, and restoring an empty snapshot clears
// the board instead of leaving the "x" that was on it.
TEST(Pasteboard, EmptyOrUnlistableSnapshotRestoresToEmpty) {
  FakePasteboard board;
  board.unlistable(true);
  board.put_text("x");
  auto saved = pasteboard::snapshot(board);
  EXPECT_TRUE(saved.items.empty());
  board.unlistable(false);
  pasteboard::restore(board, saved);
  EXPECT_TRUE(board.items().empty());
}

// write_text returns the change count the board has after its own write; a later restore compares
// against it to see whether anyone else wrote since.
TEST(Pasteboard, WriteTextGivesTheNewChangeCountOrTheRejection) {
  FakePasteboard board;
  board.put_text("old");
  auto count = pasteboard::write_text(board, "new");
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, board.change_count());
  EXPECT_EQ(board.text(), "new");
  board.reject_writes(true);
  EXPECT_EQ(pasteboard::write_text(board, "x").error(), "the pasteboard rejected the write");
  // A rejected write leaves the board empty rather than holding "old", so the old contents are
  // already gone by the time the error comes back.
  EXPECT_TRUE(board.items().empty());
}

struct PasteFixture : ::testing::Test {
  FakeApp fake;
  // Restores run after paste_text returns, so they are awaited here before the fake they write to
  // is destroyed.
  ~PasteFixture() override { inject::wait_for_restores(); }
};

TEST_F(PasteFixture, PasteThenRestoreTheUsersContents) {
  fake.pasteboard.put_text("user's clip");
  // Option is held to check that it does not leak into the synthesized keys.
  fake.keys.set_held_flags(platform::EVENT_FLAG_MASK_ALTERNATE);
  auto started = std::chrono::steady_clock::now();
  auto outcome = inject::paste_text(fake.handle(), "dictated");
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, inject::InjectOutcome::pasted());
  // paste_text itself takes at least 120 ms, on top of the 30 ms or more between key-down and
  // key-up checked below.
  EXPECT_GE(took, 120ms);
  EXPECT_EQ(fake.pasteboard.text(), "dictated");
  // The snapshot stays pending until the deferred restore has run.
  EXPECT_TRUE(fake.app.pending_snapshot.get());

  auto posted = fake.keys.posted();
  ASSERT_EQ(posted.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(posted[i].event.keycode, platform::VK_ANSI_V);
    EXPECT_EQ(posted[i].event.key_down, i == 0);
    EXPECT_EQ(posted[i].event.flags, platform::EVENT_FLAG_MASK_COMMAND);  // Option dropped
  }
  EXPECT_GE(posted[1].at - posted[0].at, 30ms);

  // Waiting for the deferred restore brings back the user's text and clears the pending snapshot.
  inject::wait_for_restores();
  EXPECT_EQ(fake.pasteboard.text(), "user's clip");
  EXPECT_FALSE(fake.app.pending_snapshot.get());
}

// A copy right after the paste moves the change count past the one paste_text recorded, so the
// restore drops the snapshot and the new copy stays.
TEST_F(PasteFixture, ACopyWithinTheDelayStopsTheRestore) {
  fake.pasteboard.put_text("user's clip");
  ASSERT_TRUE(inject::paste_text(fake.handle(), "dictated"));
  fake.pasteboard.put_text("copied meanwhile");
  inject::wait_for_restores();
  EXPECT_EQ(fake.pasteboard.text(), "copied meanwhile");
  EXPECT_FALSE(fake.app.pending_snapshot.get());
}

// With nothing saved, the restore empties the board rather than leaving the dictated text behind.
TEST_F(PasteFixture, EmptyPasteboardEndsEmpty) {
  ASSERT_TRUE(inject::paste_text(fake.handle(), "dictated"));
  inject::wait_for_restores();
  EXPECT_TRUE(fake.pasteboard.items().empty());
}

// The second paste finds the first one's snapshot still pending and keeps it, instead of
// snapshotting the board that now holds "first".
TEST_F(PasteFixture, ASecondPasteReusesThePendingSnapshot) {
  fake.pasteboard.put_text("user's clip");
  ASSERT_TRUE(inject::paste_text(fake.handle(), "first"));
  ASSERT_TRUE(inject::paste_text(fake.handle(), "second"));
  auto pending = fake.app.pending_snapshot.get();
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->items.size(), 1u);
  EXPECT_EQ(pending->items[0][0].second, bytes("user's clip"));
  inject::wait_for_restores();
  // The first restore takes the snapshot but finds a change count not its own.
  EXPECT_EQ(fake.pasteboard.text(), "second");
}

// Each case makes a different step fail. Secure input and a failed source stop before any key is
// posted, while a failed key-up comes after the key-down went out. Every case is still a success
// carrying not_pasted and its reason, leaves the dictated text on the board and keeps no snapshot.
TEST_F(PasteFixture, NotPastedLeavesTheTextAndNoSnapshot) {
  struct Case {
    std::function<void(platform::fake::FakeKeySynth&)> script;
    std::string reason;
    size_t posted;
  };
  const Case cases[] = {
      {[](auto& k) { k.set_secure_input(true); }, "secure input active", 0},
      {[](auto& k) { k.fail_source(true); }, "failed to create CGEventSource", 0},
      {[](auto& k) { k.fail_key_down(true); }, "failed to create key-down event", 0},
      {[](auto& k) { k.fail_key_up(true); }, "failed to create key-up event", 1},
  };
  for (const auto& c : cases) {
    // A fresh app per case keeps one case's scripted failure from reaching the next.
    FakeApp local;
    local.pasteboard.put_text("user's clip");
    c.script(local.keys);
    auto outcome = inject::paste_text(local.handle(), "dictated");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, inject::InjectOutcome::not_pasted(c.reason));
    EXPECT_EQ(local.keys.posted().size(), c.posted) << c.reason;
    EXPECT_EQ(local.pasteboard.text(), "dictated");
    EXPECT_FALSE(local.app.pending_snapshot.get());
  }
}

// A rejected write is returned as an error rather than not_pasted; the user's clip is put back and
// no key is posted.
TEST_F(PasteFixture, ARejectedWriteIsAnErrorAndPutsTheUsersContentsBack) {
  fake.pasteboard.put_text("user's clip");
  fake.pasteboard.reject_writes(true);
  auto outcome = inject::paste_text(fake.handle(), "dictated");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "the pasteboard rejected the write");
  EXPECT_EQ(fake.pasteboard.text(), "user's clip");
  EXPECT_TRUE(fake.keys.posted().empty());
  EXPECT_FALSE(fake.app.pending_snapshot.get());
}

// With no front app set, the result is nullopt rather than an empty name.
TEST(FrontmostApp, NameOrNone) {
  platform::fake::FakeWorkspace workspace;
  EXPECT_EQ(inject::frontmost_app_name(workspace), std::nullopt);
  workspace.set_front_app("TextEdit");
  EXPECT_EQ(inject::frontmost_app_name(workspace), "TextEdit");
}

}  // namespace

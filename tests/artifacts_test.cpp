/*
 * Tests the filter for phrases a transcriber tends to produce from silence or noise. normalize
 * lowercases, turns every run of non-alphanumeric characters into one space and trims the ends;
 * is_artifact checks whether a whole transcript is such a phrase, with the quiet flag admitting a
 * wider set. The table test keeps both phrase tables normalized, free of duplicates and matched by
 * the filter.
 */
#include "artifacts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Case folding is one character at a time with the full mapping; an apostrophe splits a word ("don
// t"), an emoji is dropped like punctuation, and text with nothing alphanumeric becomes empty.
TEST(Artifacts, Normalize) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Thanks for watching!", "thanks for watching"},
      {"  THANKS,   for\twatching...\n", "thanks for watching"},
      {"Don't", "don t"},
      {"...", ""},
      {"", ""},
      {"Спасибо за просмотр.", "спасибо за просмотр"},
      {"Субтитры: DimaTorzok", "субтитры dimatorzok"},
      {"Track 2, take 3½", "track 2 take 3½"},  // digits and other numerics count
      // Full mapping: İ becomes i and a combining dot, which is not alphanumeric.
      {"İstanbul", "i stanbul"},
      {"ΟΔΟΣ", "οδοσ"},                            // character by character: no final-sigma context
      {"emoji 🙂 here", "emoji here"},
  };
  for (const auto& c : cases) EXPECT_EQ(artifacts::normalize(c.input), c.expected) << c.input;
}

// Always-phrases match whatever the flag, while "You" and a doubled "Thank you." count only when
// quiet. The whole text must match: "youth", "You know" and a phrase with words added are kept. A
// phrase repeated with or without spaces still counts, and empty or punctuation-only text never
// does.
TEST(Artifacts, IsArtifact) {
  struct Case {
    std::string input;
    bool quiet;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"Thanks for watching!", true, true},
      {"Thanks for watching!", false, true},
      {"Thank you. Thank you.", true, true},
      {"Thank you. Thank you.", false, false},
      {"thank you so much", true, false},
      {"You", true, true},
      {"You", false, false},
      {"You know", true, false},
      {"youth", true, false},
      {"Bye-bye.", true, true},
      {"Subscribe", true, false},
      {"Subscribe", false, false},
      {"...", true, false},
      {"", true, false},
      {"", false, false},
      {"Спасибо за просмотр.", false, true},
      {"Спасибо за просмотр.", true, true},
      {"Спасибо.", true, true},
      {"okay okay okay", true, true},
      // Repetition with or without spaces between, and nothing left over.
      {"youyouyou", true, true},
      {"Thanks for watching. Thanks for watching!", false, true},
      {"Thanks for watching, everyone", false, false},
      // Credit lines as engines write them, and a lone credit prefix with an unknown name.
      {"Субтитры создавал DimaTorzok", false, true},
      {"Редактор субтитров А.Семкин Корректор А.Егорова", false, true},
      {"Subtitles by the Amara.org community", false, true},
      {"Субтитры создавал Иван", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(artifacts::is_artifact(c.input, c.quiet), c.expected) << c.input << " quiet=" << c.quiet;
  }
}

TEST(Artifacts, TablesAreNormalisedAndEveryRowMatchesItself) {
  // The row counts are pinned, so adding or removing a phrase means updating these numbers.
  EXPECT_EQ(artifacts::ALWAYS_PHRASES.size(), 30u);
  EXPECT_EQ(artifacts::QUIET_PHRASES.size(), 28u);
  for (auto table : {artifacts::ALWAYS_PHRASES, artifacts::QUIET_PHRASES}) {
    std::set<std::string_view> seen;
    for (std::string_view phrase : table) {
      // Rows must already be in normalized form, otherwise a normalized transcript could never
      // equal them.
      EXPECT_EQ(artifacts::normalize(phrase), phrase);
      EXPECT_TRUE(seen.insert(phrase).second) << "duplicate row " << phrase;
      EXPECT_TRUE(artifacts::is_artifact(phrase, true)) << phrase;
    }
  }
  for (std::string_view phrase : artifacts::ALWAYS_PHRASES) EXPECT_TRUE(artifacts::is_artifact(phrase, false));
}

}  // namespace

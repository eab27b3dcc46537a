#include "formatter/rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using formatter::chunks;

TEST(FormatterRules, ShouldFormat) {
  struct Case {
    std::string input;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"Let's meet at the station tomorrow", true},
      {"Встретимся завтра на вокзале", false},
      {"Let's meet tomorrow на", false},  // one letter of another script is enough
      {"На вокзале tomorrow", false},
      {"Ça a déjà été dit, naïve cœur", true},
      {"Tiếng Việt có dấu, đường phố", true},
      {"Straße, Łódź, Ærø", true},
      {"12, 34 — 56!?", false},
      {"", false},
      {"   \n", false},
      {"wait 5 µs", false},   // the micro sign is a letter outside the Latin ranges
      {"1ª vez", false},      // so is the feminine ordinal
      {"3 × 4 ÷ 2 is six", true},  // multiplication and division signs are not letters
      {"ok 👍🏽", true},
      {"東京 tomorrow", false},
      {"Καλημέρα", false},
  };
  for (const auto& c : cases) EXPECT_EQ(formatter::should_format(c.input), c.expected) << c.input;
}

// Words "w1", "w2", ... with the given word numbers ending in a full stop.
std::vector<std::string> numbered_words(size_t count, std::vector<size_t> stops = {}) {
  std::vector<std::string> words;
  for (size_t i = 1; i <= count; ++i) {
    // Appended, not concatenated: GCC 12 at -O3 takes `"w" + std::to_string(i)`
    // for an overlapping copy (-Werror=restrict).
    words.emplace_back("w");
    words.back() += std::to_string(i);
    for (size_t stop : stops) {
      if (stop == i) words.back() += '.';
    }
  }
  return words;
}

std::string joined(const std::vector<std::string>& words, size_t from, size_t to, std::string_view sep = " ") {
  std::string out;
  for (size_t i = from; i <= to; ++i) {
    if (i > from) out += sep;
    out += words[i - 1];
  }
  return out;
}

TEST(FormatterRules, ChunksAtTheLimitKeepTheTextOverItReSpace) {
  // 350 words: one chunk, trimmed, inner spacing and line breaks kept.
  auto words = numbered_words(350);
  std::string text = "  " + joined(words, 1, 175, "  ") + "\n\n" + joined(words, 176, 350) + " \n";
  EXPECT_EQ(chunks(text, 350), (std::vector{joined(words, 1, 175, "  ") + "\n\n" + joined(words, 176, 350)}));

  // 351 words: cut at 350 and re-spaced.
  words = numbered_words(351);
  text = joined(words, 1, 175, "  ") + "\n\n" + joined(words, 176, 351);
  EXPECT_EQ(chunks(text, 350), (std::vector{joined(words, 1, 350), words[350]}));
}

TEST(FormatterRules, ChunksCutEarlyOnlyAtASentenceEndPastTheMiddle) {
  // Word 100 ends a sentence too early to cut; word 180 is the first from the
  // 175th on; word 300 is only the 120th of the second chunk.
  auto words = numbered_words(400, {100, 180, 300});
  EXPECT_EQ(chunks(joined(words, 1, 400), 350), (std::vector{joined(words, 1, 180), joined(words, 181, 400)}));

  // Word 175 itself closes the chunk at exactly half.
  words = numbered_words(400, {175});
  EXPECT_EQ(chunks(joined(words, 1, 400), 350), (std::vector{joined(words, 1, 175), joined(words, 176, 400)}));

  // No sentence end from 175 to 349: the first chunk is exactly 350 words.
  words = numbered_words(400, {174, 360});
  EXPECT_EQ(chunks(joined(words, 1, 400), 350), (std::vector{joined(words, 1, 350), joined(words, 351, 400)}));
}

TEST(FormatterRules, SentenceEndIsTheWordsLastCharacter) {
  struct Case {
    std::string last;  // how word 4 of 8 ends, with a limit of 6 words
    bool cuts;
  };
  const std::vector<Case> cases = {
      {"four.", true}, {"four!", true}, {"four?", true}, {"four.\"", false}, {"four.)", false}, {"four…", false},
      {"four,", false},
  };
  for (const auto& c : cases) {
    std::string text = "one two three " + c.last + " five six seven eight";
    auto got = chunks(text, 6);
    if (c.cuts) {
      EXPECT_EQ(got, (std::vector<std::string>{"one two three " + c.last, "five six seven eight"})) << c.last;
    } else {
      EXPECT_EQ(got, (std::vector<std::string>{"one two three " + c.last + " five six", "seven eight"})) << c.last;
    }
  }
}

TEST(FormatterRules, ChunksSplitAtUnicodeWhiteSpace) {
  EXPECT_TRUE(chunks("", 350).empty());
  EXPECT_TRUE(chunks(" \u00A0\u2003\n", 350).empty());
  // No-break and em spaces separate words; a zero-width space does not.
  EXPECT_EQ(chunks("a\u00A0b\u2003c d\u200Be", 2), (std::vector<std::string>{"a b", "c d\u200Be"}));
}

TEST(FormatterRules, PromptIsExact) {
  EXPECT_EQ(formatter::SYSTEM_TEXT.size(), 230u);
  EXPECT_EQ(formatter::prompt(formatter::Style::SemiFormal, "hello there\nfriend"),
            "<|im_start|>system\n"
            "You are a text normalizer for speech-to-text transcripts. The input begins with a control line "
            "specifying the styling, structure, and context settings; clean the transcript to match those settings "
            "and output only the cleaned text.<|im_end|>\n"
            "<|im_start|>user\n"
            "[Styling: semi-formal] [Structure: prose] [Context: general]\n"
            "hello there\nfriend<|im_end|>\n"
            "<|im_start|>assistant\n"
            "<think>\n\n</think>\n\n");
  for (auto [style, label] : {std::pair{formatter::Style::Casual, "casual"},
                              std::pair{formatter::Style::SemiCasual, "semi-casual"},
                              std::pair{formatter::Style::Formal, "formal"}}) {
    EXPECT_NE(formatter::prompt(style, "x").find(std::string("[Styling: ") + label + "] [Structure"),
              std::string::npos);
  }
}

TEST(FormatterRules, CleanOutputAndJoinPieces) {
  EXPECT_EQ(formatter::clean_output("<think>a</think>mid</think>\n  Final text. \n"), "Final text.");
  EXPECT_EQ(formatter::clean_output("  \u00A0Just text.\n"), "Just text.");
  EXPECT_EQ(formatter::clean_output("all thinking</think>  \n"), "");
  EXPECT_EQ(formatter::join_pieces({"First sentence.", " \n\t", "", "Second sentence."}),
            "First sentence. Second sentence.");
  EXPECT_EQ(formatter::join_pieces({" ", ""}), "");
  EXPECT_EQ(formatter::join_pieces({}), "");
}

}  // namespace

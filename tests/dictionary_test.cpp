#include "dictionary.h"

#include <gtest/gtest.h>

#include "logging.h"
#include "support/temp_dir.h"

namespace {

using dictionary::DictEntry;
using testing_support::TempDir;

DictEntry rule(std::string original, std::string replacement) {
  return {"dict-1", std::move(original), std::move(replacement), "general"};
}

TEST(ApplyReplacements, RulesFromTheDictionaryPage) {
  struct Case {
    std::vector<DictEntry> entries;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {{rule("chat gpt", "ChatGPT")}, "I use chat gpt daily", "I use ChatGPT daily"},
      {{rule("chat gpt", "ChatGPT")}, "CHAT GPT and Chat Gpt", "ChatGPT and ChatGPT"},
      {{rule("chat gpt", "ChatGPT")}, "chat  gpt", "chat  gpt"},  // one space matches one space
      // Word boundaries at both ends.
      {{rule("cat", "dog")}, "concatenate cats Cat. cat_x", "concatenate cats dog. cat_x"},
      // Only the first end is a word character: "Inc." needs nothing after the stop.
      {{rule("Inc.", "Incorporated")}, "Acme Inc. today, zinc. Inc.x", "Acme Incorporated today, zinc. Incorporatedx"},
      // Neither end is a word character.
      {{rule("(x)", "[y]")}, "a(x)b (X)", "a[y]b [y]"},
      // Straight and typographic quotes stand for each other.
      {{rule("don't", "do not")}, "don’t donʼt don`t don´t don‘t don't", "do not do not do not do not do not do not"},
      {{rule("say \"hi\"", "greet")}, "say “hi” say „hi“ say \"hi”", "greet greet greet"},
      // Regular-expression characters match only themselves.
      {{rule("a.b", "X")}, "axb a.b", "axb X"},
      {{rule("1+1", "2")}, "11 1+1", "11 2"},
      {{rule("^$\\|[]{}*?#&-~", "ok")}, "^$\\|[]{}*?#&-~", "ok"},
      // The replacement is inserted literally, its case as given.
      {{rule("price", "$1 \\0 ${x}")}, "Price", "$1 \\0 ${x}"},
      // Unicode case folding and Unicode word characters.
      {{rule("élan", "flair")}, "ÉLAN élans", "flair élans"},
      {{rule("straße", "road")}, "STRASSE Straße", "STRASSE road"},
      {{rule("東京", "Tokyo")}, "東京 東京都", "Tokyo 東京都"},
      // Marks and connector punctuation are word characters, other numbers are not:
      // a decomposed "café", the Devanagari "कि" and "a‿b" hold no boundary, "x²" does.
      {{rule("cafe", "coffee")}, "cafe\u0301 cafe", "cafe\u0301 coffee"},
      {{rule("क", "ka")}, "कि क", "कि ka"},
      {{rule("a", "b")}, "a\u203Fc a", "a\u203Fc b"},
      {{rule("x", "y")}, "x\u00B2", "y\u00B2"},
      // Chained entries, in list order.
      {{rule("a", "b"), rule("b", "c")}, "a", "c"},
      {{rule("b", "c"), rule("a", "b")}, "a", "b"},
      {{}, "unchanged", "unchanged"},
      // Bytes that are not UTF-8 match nothing but do not stop the rest of the text.
      {{rule("cat", "dog")}, "a\xff cat", "a\xff dog"},
      // An empty original would match between all characters; it is skipped.
      {{rule("", "x"), rule("a", "b")}, "aa a", "aa b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dictionary::apply_replacements(c.text, c.entries), c.expected) << c.text;
  }
}

TEST(ApplyReplacements, PatternsTooLargeToCompileAreSkipped) {
  const std::string huge(100000, 'a');
  std::vector<DictEntry> entries = {rule(huge, "x"), rule("b", "c")};
  EXPECT_EQ(dictionary::apply_replacements(huge + " b", entries), huge + " c");
}

TEST(ApplyReplacements, TextGrowingPastItsFirstBufferComesBackWhole) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "ab ";
  std::string expected;
  for (int i = 0; i < 500; ++i) expected += "a much longer replacement ";
  EXPECT_EQ(dictionary::apply_replacements(text, {rule("ab", "a much longer replacement")}), expected);
}

TEST(BuildHints, DistinctReplacementsInOrder) {
  EXPECT_EQ(dictionary::build_hints({}), std::nullopt);
  EXPECT_EQ(dictionary::build_hints({rule("a", "Kubernetes"), rule("b", "kubernetes"), rule("c", "Kubernetes")}),
            "Kubernetes, kubernetes");
  EXPECT_EQ(dictionary::build_hints({rule("a", ""), rule("b", "")}), "");
  EXPECT_EQ(dictionary::build_hints({rule("a", " x "), rule("b", ""), rule("c", "y")}), " x , , y");
}

TEST(DictionaryFile, SavedPrettyAndReadBack) {
  TempDir dir;
  ASSERT_TRUE(dictionary::save_entries(dir.path(), {}));
  EXPECT_EQ(testing_support::read_file(dir.path() / "dictionary.json"), "[]");

  std::vector<DictEntry> entries = {{"dict-1", "chat gpt", "ChatGPT", "tech"}, {"dict-2", "naïve \"q\"", "ü", ""}};
  ASSERT_TRUE(dictionary::save_entries(dir.path(), entries));
  EXPECT_EQ(testing_support::read_file(dir.path() / "dictionary.json"), R"([
  {
    "id": "dict-1",
    "original": "chat gpt",
    "replacement": "ChatGPT",
    "category": "tech"
  },
  {
    "id": "dict-2",
    "original": "naïve \"q\"",
    "replacement": "ü",
    "category": ""
  }
])");
  EXPECT_EQ(dictionary::load_entries(dir.path()), entries);
}

TEST(DictionaryFile, AnyBadEntryReadsAsEmpty) {
  const std::string good = R"({"id": "i", "original": "o", "replacement": "r", "category": "c"})";
  const std::string bad[] = {
      "[" + good + R"(, {"id": "i", "original": "o", "replacement": "r"}])",
      "[" + good + R"(, {"id": "i", "original": "o", "replacement": "r", "category": null}])",
      "[" + good + R"(, {"id": "i", "id": "i", "original": "o", "replacement": "r", "category": "c"}])",
      "[" + good + ", 3]",
      "[" + good + "] x",
      "[" + good,
      good,
      "[\"\xff\"]",
      "",
  };
  TempDir dir;
  logging::Capture capture;
  EXPECT_TRUE(dictionary::load_entries(dir.path()).empty());  // no file yet
  for (const auto& text : bad) {
    testing_support::write_file(dir.path() / "dictionary.json", text);
    EXPECT_TRUE(dictionary::load_entries(dir.path()).empty()) << text;
  }
  EXPECT_TRUE(capture.lines().empty());

  // Unknown keys are skipped and keys may come in any order.
  testing_support::write_file(dir.path() / "dictionary.json",
                              R"([{"category": "c", "extra": {}, "replacement": "r", "original": "o", "id": "i"}])");
  EXPECT_EQ(dictionary::load_entries(dir.path()), (std::vector<DictEntry>{{"i", "o", "r", "c"}}));
}

TEST(DictionaryFile, ASaveOverAnUnreadableFileKeepsWhatItHeldBesideIt) {
  TempDir dir;
  const auto file = dir.path() / "dictionary.json", kept = dir.path() / "dictionary.json.unreadable";
  // A hand edit that left out one comma: every entry reads as gone, and the page saves its first new one.
  const std::string edited =
      R"([{"id": "a", "original": "ostrel", "replacement": "Ostrel", "category": "names"})"
      R"( {"id": "b", "original": "gh", "replacement": "GitHub", "category": "names"}])";
  testing_support::write_file(file, edited);
  logging::Capture capture;
  ASSERT_TRUE(dictionary::load_entries(dir.path()).empty());
  const std::vector<DictEntry> added{rule("ok", "okay")};
  ASSERT_TRUE(dictionary::save_entries(dir.path(), added));
  EXPECT_EQ(testing_support::read_file(kept), edited);
  EXPECT_EQ(dictionary::load_entries(dir.path()), added);
  EXPECT_EQ(capture.lines(),
            std::vector<std::string>{"dictionary.json could not be read; what it held is kept in dictionary.json.unreadable"});

  // Once the file reads again, saves leave the kept text alone; an empty file holds nothing to keep.
  ASSERT_TRUE(dictionary::save_entries(dir.path(), {}));
  EXPECT_EQ(testing_support::read_file(kept), edited);
  std::filesystem::remove(kept);
  testing_support::write_file(file, "");
  ASSERT_TRUE(dictionary::save_entries(dir.path(), added));
  EXPECT_FALSE(std::filesystem::exists(kept));
  EXPECT_EQ(capture.lines().size(), 1u);
}

TEST(DictionaryFile, SaveNeverCreatesTheDirectory) {
  TempDir dir;
  auto saved = dictionary::save_entries(dir.path() / "missing", {rule("a", "b")});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

TEST(DictionaryFile, SaveThroughASymbolicLinkKeepsTheLink) {
  TempDir dir;
  testing_support::write_file(dir.path() / "shared.json", "[]");
  std::filesystem::create_symlink(dir.path() / "shared.json", dir.path() / "dictionary.json");
  ASSERT_TRUE(dictionary::save_entries(dir.path(), {rule("a", "b")}));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "dictionary.json"));
  EXPECT_EQ(dictionary::parse_entries(testing_support::read_file(dir.path() / "shared.json"))->size(), 1u);
}

TEST(DictionaryFile, FailedSaveKeepsTheOldFile) {
  TempDir dir;
  ASSERT_TRUE(dictionary::save_entries(dir.path(), {rule("a", "b")}));
  const std::string before = testing_support::read_file(dir.path() / "dictionary.json");
  auto saved = dictionary::save_entries(dir.path(), {rule("a", "\xe2\x82")});
  ASSERT_FALSE(saved);
  EXPECT_EQ(testing_support::read_file(dir.path() / "dictionary.json"), before);
}

}  // namespace

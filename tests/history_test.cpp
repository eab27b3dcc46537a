#include "history.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <limits>
#include <map>
#include <thread>

#include "history_read.h"
#include "logging.h"
#include "support/temp_dir.h"

namespace {

using history::HistoryEntry;
using testing_support::TempDir;

HistoryEntry entry(int64_t ts, std::string text) {
  HistoryEntry e;
  e.ts_ms = ts;
  e.text = std::move(text);
  e.duration_ms = 1500;
  e.provider = "openai";
  e.model = "gpt-transcribe";
  e.cost_usd = 0.1 + 0.2;
  e.ok = true;
  return e;
}

std::string history_text(const TempDir& dir) { return testing_support::read_file(dir.path() / "history.jsonl"); }

TEST(HistoryFile, LinesAreCompactInDeclarationOrder) {
  TempDir dir;
  std::filesystem::path data = dir.path() / "new" / "dir";
  HistoryEntry ok = entry(-5, "line\nbreak \"q\" é");
  ok.app = "Text Editor";
  HistoryEntry failed = entry(1700000000000, "");
  failed.ok = false;
  failed.error = "request timed out";
  failed.cost_usd = 0;
  failed.raw_text = "before formatting";
  ASSERT_TRUE(history::append(data, ok));
  ASSERT_TRUE(history::append(data, failed));
  EXPECT_EQ(testing_support::read_file(data / "history.jsonl"),
            "{\"ts_ms\":-5,\"text\":\"line\\nbreak \\\"q\\\" é\",\"duration_ms\":1500,\"provider\":\"openai\","
            "\"model\":\"gpt-transcribe\",\"cost_usd\":0.30000000000000004,\"app\":\"Text Editor\",\"ok\":true,"
            "\"error\":null}\n"
            "{\"ts_ms\":1700000000000,\"text\":\"\",\"duration_ms\":1500,\"provider\":\"openai\","
            "\"model\":\"gpt-transcribe\",\"cost_usd\":0.0,\"app\":null,\"ok\":false,\"error\":\"request timed out\","
            "\"raw_text\":\"before formatting\"}\n");
  EXPECT_EQ(history::read_recent(data, 10), (std::vector<HistoryEntry>{failed, ok}));
}

TEST(HistoryFile, BadLinesAreSkippedAlone) {
  TempDir dir;
  const std::string good_a =
      R"({"ts_ms":2,"text":"a","duration_ms":1,"provider":"p","model":"m","cost_usd":1,"ok":true})";
  const std::string good_b =
      R"( {"ok":false,"cost_usd":-0.5,"model":"m","provider":"p","duration_ms":0,"text":"b",)"
      R"("ts_ms":-9223372036854775808,"app":null,"error":"e","later":[{}]} )";
  const std::string lines[] = {
      "",
      "garbage",
      R"({"ts_ms":1,"text":"x","duration_ms":1,"provider":"p","model":"m","cost_usd":1})",  // no ok
      R"({"ts_ms":1,"text":"x","duration_ms":-1,"provider":"p","model":"m","cost_usd":1,"ok":true})",
      R"({"ts_ms":9223372036854775808,"text":"x","duration_ms":1,"provider":"p","model":"m","cost_usd":1,"ok":true})",
      R"({"ts_ms":1.5,"text":"x","duration_ms":1,"provider":"p","model":"m","cost_usd":1,"ok":true})",
      R"({"ts_ms":1,"text":"x","duration_ms":1,"provider":"p","model":"m","cost_usd":"1","ok":true})",
      R"({"ts_ms":1,"text":"x","duration_ms":1,"provider":"p","model":"m","cost_usd":1,"ok":true,"app":3})",
      R"({"ts_ms":1,"text":"x","text":"x","duration_ms":1,"provider":"p","model":"m","cost_usd":1,"ok":true})",
      R"({"ts_ms":1,"text":"x","duration_ms":1,"provider":"p","model":"m","cost_usd":1,"ok":true} {})",
      R"({"ts_ms":1,"text":"x","duration_ms":1,"provider":"p","model":"m","cost_usd":1,"ok":true)",
      "{\"ts_ms\":1,\"text\":\"\xff\",\"duration_ms\":1,\"provider\":\"p\",\"model\":\"m\",\"cost_usd\":1,\"ok\":true}",
      R"([])",
      R"({"ts_ms":1,"text":"x","duration_ms":1,"provider":"p","model":"m","cost_usd":1,"ok":true,"x":[{"k":1,"k":2}]})",
      std::string(R"({"ts_ms":1,"text":"x)") + '\0' +
          R"(","duration_ms":1,"provider":"p","model":"m","cost_usd":1,"ok":true})",
  };
  // An editor's byte order mark, and a cost written as an integer past 64 bits.
  const std::string good_c =
      "\xEF\xBB\xBF{\"ts_ms\":3,\"text\":\"c\",\"duration_ms\":-0,\"provider\":\"p\",\"model\":\"m\","
      "\"cost_usd\":100000000000000000000,\"ok\":true}";
  std::string file = good_c + "\n" + good_a + "\r\n";
  for (const auto& line : lines) file += line + "\n";
  file += good_b;  // no final line feed
  testing_support::write_file(dir.path() / "history.jsonl", file);

  auto entries = history::read_recent(dir.path(), std::numeric_limits<size_t>::max());
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].text, "c");
  EXPECT_EQ(entries[2].duration_ms, 0u);
  EXPECT_EQ(entries[2].cost_usd, 1e20);
  EXPECT_EQ(entries[0].text, "b");  // appended last comes first, whatever its time stamp
  EXPECT_EQ(entries[0].ts_ms, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(entries[0].app, std::nullopt);
  EXPECT_EQ(entries[0].error, "e");
  EXPECT_EQ(entries[1].text, "a");
  EXPECT_EQ(entries[1].cost_usd, 1.0);
  EXPECT_EQ(entries[1].app, std::nullopt);
  EXPECT_EQ(entries[1].raw_text, std::nullopt);
}

TEST(HistoryFile, ReadRecentCutsToTheLimit) {
  TempDir dir;
  EXPECT_TRUE(history::read_recent(dir.path(), 5).empty());  // no file yet
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(history::append(dir.path(), entry(100 - i, std::to_string(i))));
  EXPECT_TRUE(history::read_recent(dir.path(), 0).empty());
  auto two = history::read_recent(dir.path(), 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].text, "4");
  EXPECT_EQ(two[1].text, "3");
  EXPECT_EQ(history::read_recent(dir.path(), 50).size(), 5u);
}

TEST(HistoryFile, AppendReportsTheSystemError) {
  TempDir dir;
  testing_support::write_file(dir.path() / "file", "");
  auto appended = history::append(dir.path() / "file", entry(1, "x"));
  ASSERT_FALSE(appended);
  EXPECT_FALSE(appended.error().empty());
  // The file itself is a directory.
  std::filesystem::create_directory(dir.path() / "d");
  std::filesystem::create_directory(dir.path() / "d" / "history.jsonl");
  appended = history::append(dir.path() / "d", entry(1, "x"));
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error(), "Is a directory");
}

// A line cut short by a full disk or a killed writer must not swallow the
// next append: the new entry reaches both readers.
TEST(HistoryFile, AppendAfterACutLineStartsALineOfItsOwn) {
  TempDir dir;
  ASSERT_TRUE(history::append(dir.path(), entry(1, "kept")));
  const std::string whole = history_text(dir);
  testing_support::write_file(dir.path() / "history.jsonl", whole + whole.substr(0, whole.size() / 2));
  ASSERT_TRUE(history::append(dir.path(), entry(2, "after the cut")));
  const std::vector<HistoryEntry> expected = {entry(2, "after the cut"), entry(1, "kept")};
  EXPECT_EQ(history::read_recent(dir.path(), 10), expected);
  json::Value list = json::Value::array();
  for (const auto& e : expected) list.push_back(history::to_json(e));
  EXPECT_EQ(history::recent_json_text(dir.path(), 10), json::compact(list).value());
}

// A write the file-size limit stops part-way (as a full disk does) fails with
// the system's text and leaves the file as it was, line feed included.
TEST(HistoryFile, AFailedAppendTakesItsPartBack) {
  TempDir dir;
  ASSERT_TRUE(history::append(dir.path(), entry(1, "kept")));
  const std::string before = history_text(dir) + "{\"ts_ms\":9,\"te";
  testing_support::write_file(dir.path() / "history.jsonl", before);

  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = before.size() + 40;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto appended = history::append(dir.path(), entry(2, std::string(1000, 'x')));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error(), "File too large");
  EXPECT_EQ(history_text(dir), before);
  ASSERT_TRUE(history::append(dir.path(), entry(3, "later")));
  EXPECT_EQ(history::read_recent(dir.path(), 10), (std::vector<HistoryEntry>{entry(3, "later"), entry(1, "kept")}));
}

TEST(HistoryFile, TextThatIsNotUtf8IsReplacedNotLost) {
  TempDir dir;
  logging::Capture capture;
  HistoryEntry failed = entry(7, "");
  failed.ok = false;
  failed.error = "openai: unparsable response: last read: '\xC3'";
  ASSERT_TRUE(history::append(dir.path(), failed));
  auto recent = history::read_recent(dir.path(), 10);
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0].error, "openai: unparsable response: last read: '\uFFFD'");
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_NE(capture.lines()[0].find("not valid UTF-8"), std::string::npos);
}

// Several threads append at once, with lines longer than a pipe's atomic
// size; every line must come back whole and each thread's lines in order.
TEST(HistoryFile, ConcurrentAppendsNeverTearLines) {
  TempDir dir;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        HistoryEntry e = entry(t, std::string(1 + (i * 997) % 20000, static_cast<char>('a' + t)));
        e.duration_ms = static_cast<uint64_t>(i);
        ASSERT_TRUE(history::append(dir.path(), e));
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::string file = history_text(dir);
  EXPECT_EQ(static_cast<size_t>(std::count(file.begin(), file.end(), '\n')), size_t{kThreads * kPerThread});
  auto entries = history::read_recent(dir.path(), std::numeric_limits<size_t>::max());
  ASSERT_EQ(entries.size(), size_t{kThreads * kPerThread});
  std::map<int64_t, uint64_t> next_expected;  // thread -> next index, reading oldest first
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const int64_t t = it->ts_ms;
    const uint64_t i = it->duration_ms;
    ASSERT_EQ(i, next_expected[t]);
    ASSERT_EQ(it->text, std::string(1 + (i * 997) % 20000, static_cast<char>('a' + t)));
    next_expected[t] = i + 1;
  }
}

// The list the pages receive is written straight to text; it must be what the
// tree writer makes of the same entries, byte for byte, whatever the limit.
TEST(HistoryJsonText, MatchesTheTreeWriter) {
  TempDir dir;
  EXPECT_EQ(history::recent_json_text(dir.path(), 10), "[]");  // no file yet

  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  HistoryEntry escapes = entry(std::numeric_limits<int64_t>::min(), controls + "\"\\/\x7f é 日本 🎤");
  escapes.app = "\"quoted\" app";
  escapes.error = "tab\there";
  escapes.raw_text = "";
  HistoryEntry numbers = entry(std::numeric_limits<int64_t>::max(), "n");
  numbers.duration_ms = std::numeric_limits<uint64_t>::max();
  HistoryEntry failed = entry(0, "");
  failed.ok = false;
  failed.duration_ms = 0;
  failed.raw_text = "before formatting";
  ASSERT_TRUE(history::append(dir.path(), escapes));
  ASSERT_TRUE(history::append(dir.path(), numbers));
  for (double cost : {0.0, -0.0, 1.0, 1e-5, 1.5e300, 123456789012345680.0, 0.1 + 0.2, -2.5e-7,
                      std::numeric_limits<double>::denorm_min()}) {
    HistoryEntry e = entry(1, "cost");
    e.cost_usd = cost;
    ASSERT_TRUE(history::append(dir.path(), e));
  }
  // Lines the reader skips, and one written by hand with escapes the writer would not use.
  testing_support::write_file(dir.path() / "history.jsonl",
                              history_text(dir) + "not json\n{\"ts_ms\":1}\n"
                              R"({"ts_ms":2,"text":"\u00e9\/","duration_ms":1,"provider":"p","model":"m",)"
                              R"("cost_usd":1E2,"app":null,"ok":true,"error":null})" "\r\n");
  ASSERT_TRUE(history::append(dir.path(), failed));

  for (size_t limit : {size_t{0}, size_t{1}, size_t{3}, size_t{13}, size_t{1000}}) {
    json::Value tree = json::Value::array();
    for (const auto& e : history::read_recent(dir.path(), limit)) tree.push_back(history::to_json(e));
    EXPECT_EQ(history::recent_json_text(dir.path(), limit), json::compact(tree).value()) << limit;
  }
  EXPECT_EQ(history::read_recent(dir.path(), 1000).size(), 13u);
}

// Lines written as the writer writes them are copied as they stand; each of these differs from
// that in one way, and the list must still be what the tree writer makes of what the reader read.
TEST(HistoryJsonText, LinesTheWriterWouldWriteOtherwise) {
  // A line with the first fields as given (each as JSON text) and the rest as the writer writes them.
  struct Head {
    std::string ts = "5", text = R"("a")", duration = "1", cost = "0.5";
  };
  auto line = [](const Head& h, const std::string& rest = R"("app":null,"ok":true,"error":null})") {
    return R"({"ts_ms":)" + h.ts + R"(,"text":)" + h.text + R"(,"duration_ms":)" + h.duration +
           R"(,"provider":"p","model":"m","cost_usd":)" + h.cost + "," + rest;
  };
  const std::string lines[] = {
      line({}),  // as written
      line({}, R"("app":"A","ok":false,"error":"e","raw_text":"r"})"),  // as written, every field
      line({.cost = "0"}),
      line({.cost = "0.50"}),
      line({.cost = "5e-1"}),
      line({.cost = "1e400"}),
      line({.cost = "0.00"}),
      line({.ts = "-5", .duration = "0", .cost = "0.0"}),  // as written
      line({.ts = "1000000000000000000", .cost = "-0.0"}),  // as written
      line({.ts = "-0"}),
      line({.ts = "007"}),
      line({.ts = "5.0"}),
      line({.ts = "9223372036854775808"}),
      line({.duration = "01"}),
      line({.duration = "-1"}),
      line({.duration = "18446744073709551615"}),  // as written
      line({.text = R"("\/")"}),
      line({.text = R"("\u0008")"}),
      line({.text = R"("\u001F")"}),
      line({.text = R"("\u00e9")"}),
      line({.text = R"("\b\f\n\u001f\u0000/\"\\)" "\x7f\""}),  // as written
      line({.text = R"("\ud83c\udfa4 é")"}),
      line({.text = "\"bad \xff\""}),
      line({.text = "\"surrogate \xed\xa0\x80\""}),
      line({.text = "\"tab\t\""}),
      line({.text = R"("unterminated)"}),
      R"({"ts_ms": 5)" + line({}).substr(10),
      R"({"text":"a","ts_ms":5)" + line({}).substr(21),
      line({}) + " ",
      "\xEF\xBB\xBF" + line({}),
      line({}) + "\r",
      line({}, R"("app":null,"ok":true,"error":null,"raw_text":null})"),
      line({}, R"("ok":true,"error":null})"),  // no app
      line({}, R"("app":null,"ok":true,"error":null,"extra":{"a":[1]}})"),
      line({}, R"("app":null,"ok":true,"error":null,"text":"again"})"),
      line({}, R"("app":null,"ok":1,"error":null})"),
      line({}, R"("app":null,"ok":true,"error":null,"raw_text":"unterminated})"),
      "",
  };
  TempDir dir;
  std::string file;
  for (const auto& line : lines) file += line + "\n";
  testing_support::write_file(dir.path() / "history.jsonl", file);
  const auto all = history::read_recent(dir.path(), 1000);
  EXPECT_GE(all.size(), 10u);
  for (size_t limit : {size_t{1}, size_t{4}, all.size(), size_t{1000}}) {
    json::Value tree = json::Value::array();
    for (const auto& e : history::read_recent(dir.path(), limit)) tree.push_back(history::to_json(e));
    EXPECT_EQ(history::recent_json_text(dir.path(), limit), json::compact(tree).value()) << limit;
  }
  // Each line alone, so that a difference names the line.
  for (const auto& line : lines) {
    testing_support::write_file(dir.path() / "history.jsonl", line);
    json::Value tree = json::Value::array();
    for (const auto& e : history::read_recent(dir.path(), 10)) tree.push_back(history::to_json(e));
    EXPECT_EQ(history::recent_json_text(dir.path(), 10), json::compact(tree).value()) << line;
  }
}

// The fast line reader and the strict reader with from_json must agree on every line: what one
// accepts the other accepts, as the same entry. Each line below takes one of the fast reader's
// own paths (its checks of keys and types, its hand-over of numbers to the strict reader).
TEST(HistoryLine, ReadsAsFromJsonDoes) {
  // A line with its first three values as given (each as JSON text) and the rest after `cost_usd`.
  auto line = [](const std::string& ts, const std::string& text, const std::string& duration,
                 const std::string& rest = R"(1,"ok":true})") {
    return R"({"ts_ms":)" + ts + R"(,"text":)" + text + R"(,"duration_ms":)" + duration +
           R"(,"provider":"p","model":"m","cost_usd":)" + rest;
  };
  const std::string ok = line("1", R"("x")", "1");
  auto with = [&](const std::string& rest) { return line("1", R"("x")", "1", rest); };
  const std::string lines[] = {
      ok,
      "\xEF\xBB\xBF" + ok,
      " " + ok + " \t",
      ok + " {}",
      with(R"(100000000000000000000,"ok":true})"),
      with(R"(1e400,"ok":true})"),
      with(R"("1","ok":true})"),
      line("-9223372036854775808", R"("x")", "-0"),
      line("9223372036854775808", R"("x")", "1"),
      line("1.5", R"("x")", "1"),
      line("1", R"("x")", "-1"),
      line("1", "\"\xff\"", "1"),
      line("1", std::string("\"x\0\"", 4), "1"),
      with("1}"),  // no ok
      with(R"(1,"ok":true,"app":null,"error":"e","raw_text":null})"),
      with(R"(1,"ok":true,"app":3})"),
      with(R"(1,"ok":true,"raw_text":false})"),
      with(R"(1,"ok":true,"text":"y"})"),
      with(R"(1,"ok":true,"later":1,"later":2})"),
      with(R"(1,"ok":true,"later":[{"k":1,"k":2}]})"),
      with(R"(1,"ok":true,"later":[{"k":1},{"k":2}]})"),
      with(R"(1,"ok":true,"later":)" + std::string(511, '[') + std::string(511, ']') + "}"),
      with(R"(1,"ok":true,"later":)" + std::string(512, '[') + std::string(512, ']') + "}"),
      "[]",
      "",
  };
  for (const auto& line : lines) {
    auto fast = history::parse_line(line);
    HistoryEntry strict;
    auto value = json::parse(line);
    const bool strict_ok = value && history::from_json(*value, strict);
    ASSERT_EQ(fast.has_value(), strict_ok) << line;
    if (fast) {
      EXPECT_EQ(*fast, strict) << line;
    }
  }
}

TEST(WordCount, SplitsAtUnicodeWhiteSpace) {
  struct Case {
    std::string text;
    size_t words;
  };
  const Case cases[] = {
      {"one\n  two three", 3},
      {"   ", 0},
      {"", 0},
      {"\t lead and trail \r\n", 3},
      {"no\u00a0break\u3000ideographic\u2028line\u0085next", 5},
      {"zero\u200bwidth", 1},  // not white space
      {"naïve café", 2},
      {"bad\xff byte", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(history::word_count(c.text), c.words) << c.text;
}

}  // namespace

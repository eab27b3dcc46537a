/*
 * Tests for the JSON reader and writer: the public parsing suite, strict rules reported with line
 * and column, kept key order and number kinds, a nesting limit, pretty and compact output, round
 * trips of doubles, typed field reads and UTF-8 validation. parse yields either a value or an
 * error text. Parsed values feed read_field, require_field and the writers, and the writers can
 * themselves fail on bad UTF-8.
 */
#include "json/json.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Reads a whole file in binary, so test inputs reach the parser byte for byte with no newline
// translation.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The public parsing suite: y_ files must parse, n_ files must not. The i_
// files are implementation-defined; they must only not crash. Duplicate keys
// are valid JSON, but every record this program reads refuses them, so the
// reader does too.
TEST(JsonParse, PublicSuite) {
  // OSTREL_SOURCE_DIR comes from the build, so the suite is found wherever the tests run from.
  std::filesystem::path dir = std::filesystem::path(OSTREL_SOURCE_DIR) / "tests/data/JSONTestSuite/test_parsing";
  size_t seen = 0;
  for (const auto& file : std::filesystem::directory_iterator(dir)) {
    std::string name = file.path().filename().string();
    auto result = json::parse(slurp(file.path()));
    // Checked before the general y_ rule, since these names start with y_ too and would otherwise
    // be expected to parse.
    if (name.starts_with("y_object_duplicated_key")) {
      EXPECT_FALSE(result.has_value()) << name;
    } else if (name.starts_with("y_")) {
      EXPECT_TRUE(result.has_value()) << name << ": " << result.error();
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(result.has_value()) << name;
    }
    // Files with i_ or any other prefix are only parsed; getting here without crashing is their
    // whole check.
    ++seen;
  }
  // More than 300 files keeps an empty suite folder from passing unnoticed.
  EXPECT_GT(seen, 300u);
}

TEST(JsonParse, StrictRulesNameLineAndColumn) {
  struct Case {
    std::string text;
    std::string expected_error_part;
  };
  const Case cases[] = {
      {"{\"a\": 1,\n \"a\": 2}", "duplicate key \"a\" at line 2, column 5"},
      {"{\"x\": {\"k\": 1, \"k\": 1}}", "duplicate key \"k\" at line 1, column 19"},
      {"{\"a\": 1} x", "line 1, column 10"},
      {"{\"a\": tru}", "line 1, column"},
      {"\n\n  [1,", "line 3"},
      {std::string("\"\xff\""), "ill-formed UTF-8"},
      {"", "line 1, column 1"},
  };
  for (const auto& c : cases) {
    auto result = json::parse(c.text);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_NE(result.error().find(c.expected_error_part), std::string::npos)
        << "text: " << c.text << "\nerror: " << result.error();
  }
}

TEST(JsonParse, KeepsDocumentOrderAndNumberKinds) {
  // 18446744073709551615 is the largest uint64_t value, so it must parse as unsigned without
  // overflowing.
  auto v = json::parse(R"({"z": 1, "a": -2, "m": 1.5, "big": 18446744073709551615})");
  ASSERT_TRUE(v.has_value());
  std::vector<std::string> keys;
  for (auto& [k, _] : v->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m", "big"}));
  // The kind follows the literal: 1 is unsigned, -2 is a signed integer and 1.5 is floating point.
  EXPECT_TRUE((*v)["z"].is_number_unsigned());
  EXPECT_TRUE((*v)["a"].is_number_integer());
  EXPECT_TRUE((*v)["m"].is_number_float());
}

TEST(JsonParse, RefusesAbsurdNesting) {
  // 100000 opening brackets must be refused with an error while 400 balanced levels parse, so the
  // depth limit lies between the two.
  std::string deep(100000, '[');
  EXPECT_FALSE(json::parse(deep).has_value());
  std::string fine = std::string(400, '[') + std::string(400, ']');
  EXPECT_TRUE(json::parse(fine).has_value());
}

TEST(JsonWrite, PrettyAndCompactForms) {
  // Keys come out in insertion order b, a, o, n rather than sorted; non-ASCII text is written as
  // is, while the newline and the quote are escaped.
  json::Value v = json::Value::object();
  v["b"] = "é\n\"";
  v["a"] = json::Value::array();
  v["o"] = json::Value::object();
  v["o"]["x"] = 1;
  v["n"] = nullptr;
  EXPECT_EQ(*json::pretty(v),
            "{\n  \"b\": \"é\\n\\\"\",\n  \"a\": [],\n  \"o\": {\n    \"x\": 1\n  },\n  \"n\": null\n}");
  EXPECT_EQ(*json::compact(v), "{\"b\":\"é\\n\\\"\",\"a\":[],\"o\":{\"x\":1},\"n\":null}");
  EXPECT_EQ(*json::pretty(json::Value::array()), "[]");
}

TEST(JsonWrite, InvalidUtf8IsAnErrorNotACrash) {
  // A string that is not valid UTF-8 makes the writer return an error naming UTF-8 rather than
  // writing it out or throwing.
  json::Value v = std::string("\xc3(");
  auto out = json::compact(v);
  ASSERT_FALSE(out.has_value());
  EXPECT_NE(out.error().find("UTF-8"), std::string::npos) << out.error();
}

TEST(JsonWrite, DoublesRoundTrip) {
  // Values near both ends of the double range and ones with no short decimal form require the
  // writer to emit enough digits for parsing to give back the exact same value.
  for (double d : {0.1, 1e-300, 123456789.123456789, 0.0, 2.5e300, 1.0 / 3.0}) {
    auto text = json::compact(json::Value(d));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(json::parse(*text)->get<double>(), d) << *text;
  }
}

TEST(JsonFields, ExactTypes) {
  auto obj = *json::parse(R"({"s": "x", "b": true, "k": 70000, "neg": -1, "f": 1.0, "n": null, "i": 5})");
  std::string s;
  bool b = false;
  uint16_t k = 0;
  uint64_t u = 0;
  int64_t i = 0;
  double d = 0;
  std::optional<std::string> o = "keep";
  EXPECT_TRUE(json::read_field(obj, "s", s) && s == "x");
  EXPECT_TRUE(json::read_field(obj, "b", b) && b);
  // 70000 does not fit uint16_t, -1 does not fit uint64_t and 1.0 is a float, so each read fails
  // rather than narrowing or converting, while an integer read into a double succeeds.
  EXPECT_FALSE(json::read_field(obj, "k", k));
  EXPECT_FALSE(json::read_field(obj, "neg", u));
  EXPECT_FALSE(json::read_field(obj, "f", i));
  EXPECT_TRUE(json::read_field(obj, "i", d) && d == 5.0);
  // null fails for a plain string but clears an optional, overwriting its earlier "keep".
  EXPECT_FALSE(json::read_field(obj, "n", s));
  EXPECT_TRUE(json::read_field(obj, "n", o) && !o.has_value());
  // read_field accepts an absent field and leaves the target as it was; require_field counts
  // absence as a failure.
  EXPECT_TRUE(json::read_field(obj, "absent", s) && s == "x");
  EXPECT_FALSE(json::require_field(obj, "absent", s));
}

TEST(JsonUtf8, Validation) {
  EXPECT_TRUE(json::is_valid_utf8("héllo \xf0\x9f\x8e\x99"));
  EXPECT_FALSE(json::is_valid_utf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(json::is_valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(json::is_valid_utf8("\xf4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(json::is_valid_utf8("\xe2\x82"));          // cut short
  // Long ASCII runs are read a word at a time; what follows them is still checked.
  EXPECT_TRUE(json::is_valid_utf8("0123456789abcdef h\xc3\xa9llo 0123456789abcdef"));
  // The faults come after 8, 14 and 23 ASCII bytes, so they land at different offsets from the end
  // of a run, and each must still be caught.
  EXPECT_FALSE(json::is_valid_utf8("01234567\xc0\xaf"));
  EXPECT_FALSE(json::is_valid_utf8("0123456789abcd\xed\xa0\x80 0123456789"));
  EXPECT_FALSE(json::is_valid_utf8("0123456789abcdefghijklm\xe2\x82"));
}

}  // namespace

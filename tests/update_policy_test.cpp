// The update status as the pages see it, version order and the release manifest.

#include <gtest/gtest.h>

#include "updater/manifest.h"
#include "updater/policy.h"
#include "updater/version.h"

namespace {

using namespace updater;

// Each status variant has its exact compacted JSON text pinned here. This includes escaping a
// quote inside notes and all three forms notes can take: text, null from nullopt, and an empty
// string that stays "" rather than becoming null.
TEST(UpdateStatus, ExactJsonForms) {
  struct Case {
    policy::UpdateStatus status;
    const char* json;
  } cases[] = {
      {policy::Unknown{}, R"({"state":"unknown"})"},
      {policy::Checking{}, R"({"state":"checking"})"},
      {policy::UpToDate{}, R"({"state":"up_to_date"})"},
      {policy::Waiting{"1.0.4"}, R"({"state":"waiting","version":"1.0.4"})"},
      {policy::Ready{"1.0.4", "Faster \"paste\""}, R"({"state":"ready","version":"1.0.4","notes":"Faster \"paste\""})"},
      {policy::Ready{"1.0.4", std::nullopt}, R"({"state":"ready","version":"1.0.4","notes":null})"},
      {policy::Ready{"1.0.4", ""}, R"({"state":"ready","version":"1.0.4","notes":""})"},
      {policy::Blocked{"2.0.0-rc.1"}, R"({"state":"blocked","version":"2.0.0-rc.1"})"},
      {policy::Unreachable{}, R"({"state":"unreachable"})"},
  };
  // The test compares strings, not parsed values, so key order and escaping are checked as well.
  // Dereferencing the result assumes compact succeeds for every status.
  for (const Case& c : cases) EXPECT_EQ(*json::compact(policy::to_json(c.status)), c.json);
}

// Only Waiting and Unreachable get their own delays, 300 s and 1800 s. Every other variant listed
// falls back to 21600 s.
TEST(UpdateStatus, TimerDelayByStatus) {
  using std::chrono::seconds;
  EXPECT_EQ(policy::delay_after(policy::Waiting{"1.0.4"}), seconds(300));
  EXPECT_EQ(policy::delay_after(policy::Unreachable{}), seconds(1800));
  for (policy::UpdateStatus other : {policy::UpdateStatus(policy::Unknown{}), policy::UpdateStatus(policy::Checking{}),
                                     policy::UpdateStatus(policy::UpToDate{}),
                                     policy::UpdateStatus(policy::Ready{"1.0.4", {}}),
                                     policy::UpdateStatus(policy::Blocked{"1.0.4"})}) {
    // The streamed JSON names the status whose delay missed.
    EXPECT_EQ(policy::delay_after(other), seconds(21600)) << *json::compact(policy::to_json(other));
  }
}

// Reduces compare to its sign, so the cases can list -1, 0 or 1 whatever size compare returns; a
// compare giving 7 yields (1) - (0) = 1. When either text fails to parse it returns 99, which no
// case expects, so a parse failure can never pass as an ordering.
int order(const char* a, const char* b) {
  auto x = parse_version(a);
  auto y = parse_version(b);
  EXPECT_TRUE(x && y) << a << " / " << b;
  if (!x || !y) return 99;
  int c = compare(*x, *y);
  return (c > 0) - (c < 0);
}

TEST(Version, SemanticVersioningPrecedence) {
  struct Case {
    const char *a, *b;
    int expected;
  } cases[] = {
      {"1.0.4", "1.0.3", 1},
      {"1.0.3", "1.0.3", 0},
      {"1.10.0", "1.9.9", 1},
      {"2.0.0", "1.99.99", 1},
      {"1.0.3", "1.0.18446744073709551616", -1},  // past 64 bits
      {"1.0.0-alpha", "1.0.0", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.4-rc.1", "1.0.3", 1},
      {"1.0.3+build.7", "1.0.3+build.8", 0},  // build metadata takes no part
      {"1.0.3-rc.1+exp.sha.5114f85", "1.0.3-rc.1", 0},
  };
  // Each pair is checked in both orders, which catches an asymmetric compare; negating 0 keeps
  // equal cases equal.
  for (const Case& c : cases) {
    EXPECT_EQ(order(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(order(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

// Rejected texts include: empty, two or four parts, a leading v, leading zeros in numeric parts or
// numeric pre-release identifiers, an empty pre-release or build, an empty identifier between
// dots, an underscore in build metadata, a non-numeric part and a leading space.
TEST(Version, RejectsWhatIsNotASemanticVersion) {
  for (const char* text : {"", "1.0", "1.0.3.1", "v1.0.3", "01.0.3", "1.0.03", "1.0.3-", "1.0.3-01", "1.0.3-a..b",
                           "1.0.3+", "1.0.3+a_b", "1.0.x", " 1.0.3"}) {
    auto parsed = parse_version(text);
    ASSERT_FALSE(parsed) << text;
    // The error quotes the input verbatim between backticks.
    EXPECT_EQ(parsed.error(), "invalid version `" + std::string(text) + "`");
  }
}

// Unknown keys such as channel and a platform's size are skipped without error. Notes given as
// null read as absent.
TEST(Manifest, ReadsFieldsAndSkipsUnknownOnes) {
  auto manifest = parse_manifest(R"({"version":"1.0.4","notes":null,"pub_date":"2026-12-01T09:00:00Z",
      "channel":"stable","platforms":{"linux-x86_64":{"url":"https://h/p.tar.gz","signature":"c2ln","size":3},
      "darwin-aarch64":{"url":"https://h/m.tar.gz","signature":"bQ=="}}})");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->version, "1.0.4");
  EXPECT_FALSE(manifest->notes);
  EXPECT_EQ(manifest->pub_date, "2026-12-01T09:00:00Z");
  ASSERT_EQ(manifest->platforms.size(), 2u);
  EXPECT_EQ(manifest->platforms.at("linux-x86_64").url, "https://h/p.tar.gz");
  EXPECT_EQ(manifest->platforms.at("linux-x86_64").signature, "c2ln");

  // Omitting notes entirely is the same as null, and an empty platforms object is accepted.
  auto without_notes = parse_manifest(R"({"version":"1.0.4","pub_date":"d","platforms":{}})");
  ASSERT_TRUE(without_notes) << without_notes.error();
  EXPECT_FALSE(without_notes->notes);
}

// Only a fragment of each error is required, so the wording around it may change. A repeated key
// is an error rather than the last value winning.
TEST(Manifest, MissingOrMistypedFieldsAreErrors) {
  struct Case {
    const char* text;
    const char* error_part;
  } cases[] = {
      {R"({"pub_date":"d","platforms":{}})", "missing field `version`"},
      {R"({"version":"1.0.4","platforms":{}})", "missing field `pub_date`"},
      {R"({"version":"1.0.4","pub_date":"d"})", "missing field `platforms`"},
      {R"({"version":104,"pub_date":"d","platforms":{}})", "version"},
      {R"({"version":"1.0.4","notes":7,"pub_date":"d","platforms":{}})", "notes"},
      {R"({"version":"1.0.4","pub_date":"d","platforms":[]})", "field `platforms` is not an object"},
      {R"({"version":"1.0.4","pub_date":"d","platforms":{"linux-x86_64":{"url":"u"}}})",
       "platform `linux-x86_64`: missing field `signature`"},
      {R"({"version":"1.0.4","pub_date":"d","platforms":{"linux-x86_64":{"url":1,"signature":"s"}}})",
       "platform `linux-x86_64`"},
      {R"([1])", "not a JSON object"},
      {R"({"version":"1.0.4","version":"1.0.5","pub_date":"d","platforms":{}})", "duplicate"},
  };
  for (const Case& c : cases) {
    auto manifest = parse_manifest(c.text);
    ASSERT_FALSE(manifest) << c.text;
    EXPECT_NE(manifest.error().find(c.error_part), std::string::npos) << manifest.error();
  }
}

// The signed release is read from the JSON a signature's trusted comment carries. Extra keys such
// as timestamp are ignored, and the escaped newline in notes comes back as a real newline.
TEST(SignedRelease, ReadsTheReleaseATrustedCommentNames) {
  auto release = parse_signed_release(
      R"({"version":"1.0.4","platform":"linux-x86_64","notes":"Line one\nLine two","timestamp":1796000000})");
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->version, "1.0.4");
  EXPECT_EQ(release->platform, "linux-x86_64");
  EXPECT_EQ(release->notes, "Line one\nLine two");
  auto without_notes = parse_signed_release(R"({"version":"1.0.4","platform":"linux-x86_64"})");
  ASSERT_TRUE(without_notes) << without_notes.error();
  EXPECT_FALSE(without_notes->notes);

  // These errors must match in full. Text that is not JSON and JSON that is not an object give the
  // same message; a missing field is prefixed with where it was read from. The first case is the
  // plain tab-separated comment that sign uses by default.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"timestamp:1796000000\tfile:package.tar.gz", "the signature's trusted comment names no release"},
      {R"(["1.0.4"])", "the signature's trusted comment names no release"},
      {R"({"version":"1.0.4"})", "the signature's trusted comment: missing field `platform`"},
      {R"({"platform":"linux-x86_64","notes":null})", "the signature's trusted comment: missing field `version`"},
  };
  // Each failing case must give no release and exactly its listed error.
  for (const Case& c : cases) {
    auto read = parse_signed_release(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
}

}  // namespace

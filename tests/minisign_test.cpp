// Signatures made by Debian's minisign tool, checked by the program.

#include "updater/minisign.h"

#include <gtest/gtest.h>

#include "fixtures/signing.h"
#include "support/temp_dir.h"

namespace {

using fixtures::MinisignKey;
using testing_support::TempDir;
using testing_support::write_file;

// Each test gets two freshly generated keys, "release" and "other", in a temporary directory, plus
// a small package file to sign. key and other are optional because a MinisignKey exists only after
// generate succeeds; an ASSERT here ends SetUp, and the test body is then skipped.
class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = MinisignKey::generate(dir.path(), "release");
    ASSERT_TRUE(made) << made.error();
    key.emplace(*made);
    auto other_made = MinisignKey::generate(dir.path(), "other");
    ASSERT_TRUE(other_made) << other_made.error();
    other.emplace(*other_made);
    file = dir.path() / "package.tar.gz";
    write_file(file, "the package's bytes\n");
  }

  // Decodes the configured base64 text the way the program would. On failure it records a
  // non-fatal error and returns a default PublicKey, so the test goes on and fails at verify
  // rather than stopping here.
  updater::minisign::PublicKey public_key() const {
    auto decoded = updater::minisign::decode_public_key(key->public_key_base64());
    EXPECT_TRUE(decoded) << decoded.error();
    return decoded.value_or(updater::minisign::PublicKey{});
  }

  TempDir dir;
  std::optional<MinisignKey> key, other;
  std::filesystem::path file;
};

TEST_F(MinisignTest, ConfiguredKeyIsTheBase64OfTheKeyFile) {
  // The configured text has a fixed length. Both text that is not base64 and valid base64 whose
  // decoded text is not a usable key file must be refused.
  EXPECT_EQ(key->public_key_base64().size(), 152u);
  EXPECT_FALSE(updater::minisign::decode_public_key("not base64!"));
  EXPECT_FALSE(updater::minisign::decode_public_key(fixtures::base64("untrusted comment: x\nRWQ=\n")));
}

TEST_F(MinisignTest, PrehashedAndLegacySignaturesHold) {
  // Runs once with a prehashed signature and once with a legacy one. Both must verify against the
  // raw file bytes and yield the trusted comment. trusted_comment, which is given no file, must
  // return the same text.
  for (bool legacy : {false, true}) {
    auto signature = key->sign(file, "timestamp:1 file:package.tar.gz", legacy);
    ASSERT_TRUE(signature) << signature.error();
    auto verified = updater::minisign::verify(public_key(), testing_support::read_file(file), *signature);
    ASSERT_TRUE(verified) << (legacy ? "legacy: " : "prehashed: ") << verified.error();
    EXPECT_EQ(*verified, "timestamp:1 file:package.tar.gz");
    EXPECT_EQ(updater::minisign::trusted_comment(public_key(), *signature), *verified);
  }
}

TEST_F(MinisignTest, RefusesWhatTheSignerDidNotSign) {
  auto signature = key->sign(file, "timestamp:1 file:package.tar.gz");
  ASSERT_TRUE(signature) << signature.error();
  auto by_other = other->sign(file, "timestamp:1 file:package.tar.gz");
  ASSERT_TRUE(by_other) << by_other.error();
  std::string tampered_comment = *signature;
  // Swaps only the trusted comment text (11 characters, the length of "timestamp:1"), so the
  // comment no longer matches its own signature.
  tampered_comment.replace(tampered_comment.find("timestamp:1"), 11, "timestamp:2");
  const std::string bytes = testing_support::read_file(file);

  // Each case pairs a message and signature with the exact error text verify must return.
  struct Case {
    const char* what;
    std::string message;
    std::string signature;
    const char* error;
    bool comment_holds;  // whether the trusted comment alone, without the file, holds
  } cases[] = {
      {"another key", bytes, *by_other, "the signature was made with a different key", false},
      {"changed bytes", bytes + "x", *signature, "signature verification failed", true},
      {"truncated bytes", bytes.substr(0, bytes.size() - 1), *signature, "signature verification failed", true},
      {"tampered trusted comment", bytes, tampered_comment, "the trusted comment does not match its signature",
       false},
      {"not a signature file", bytes, "untrusted comment: x\n", "invalid signature: expected four lines", false},
  };
  // When only the bytes change, the comment's own signature is intact, so trusted_comment still
  // succeeds. In every other case it must fail with the same text verify gave.
  for (const Case& c : cases) {
    auto verified = updater::minisign::verify(public_key(), c.message, c.signature);
    ASSERT_FALSE(verified) << c.what;
    EXPECT_EQ(verified.error(), c.error) << c.what;
    auto comment = updater::minisign::trusted_comment(public_key(), c.signature);
    EXPECT_EQ(comment.has_value(), c.comment_holds) << c.what;
    // error() is read only when trusted_comment failed as expected. A wrong success is already
    // reported by the has_value check above.
    if (!comment && !c.comment_holds) {
      EXPECT_EQ(comment.error(), c.error) << c.what;
    }
  }
}

}  // namespace

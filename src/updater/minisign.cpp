/*
 * Checks minisign signatures with libsodium. read_signature_file splits the four lines, decodes
 * both signatures to fixed sizes and checks algorithm and key id; check_comment then verifies the
 * global signature over the file signature and comment. verify adds the Ed25519 check of the
 * message, directly or over its BLAKE2b digest, while trusted_comment stops after the comment, so
 * what was signed can be read before the file arrives. Public keys arrive as Base64 of the whole
 * key file, so they are decoded twice.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace updater::minisign {
namespace {

constexpr std::string_view UNTRUSTED = "untrusted comment: ";
constexpr std::string_view TRUSTED = "trusted comment: ";

bool sodium_ready() {
  // Initialised once through a function-local static; a failed init stays failed, and the entry
  // points using libsodium then return an error.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The lines of `text`, each without its line feed (and a carriage return before it).
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

Result<std::string> decode_exact(std::string_view base64, size_t size, std::string_view what) {
  auto bytes = decode_base64(base64);
  // Too short and too long both fail with the same text.
  if (!bytes || bytes->size() != size) return fail("invalid " + std::string(what));
  return bytes;
}

// signature is 74 bytes: 2 of algorithm, 8 of key id at offset 2, then 64 at offset 10, where
// file_signature points. comment views the caller's text, so the struct must not outlive it.
struct SignatureFile {
  bool prehashed = false;
  std::string signature;  // algorithm, key id, then the 64 bytes of the file's signature
  std::string global;
  std::string_view comment;
  const unsigned char* file_signature() const { return reinterpret_cast<const unsigned char*>(signature.data() + 10); }
};

// The four lines read, with the key id checked against `key`.
Result<SignatureFile> read_signature_file(const PublicKey& key, std::string_view text) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  auto lines = lines_of(text);
  // Lines past the fourth are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(UNTRUSTED) || !lines[2].starts_with(TRUSTED)) {
    return fail("invalid signature: expected four lines");
  }
  SignatureFile file;
  auto signature = decode_exact(lines[1], 74, "signature");
  if (!signature) return fail(signature.error());
  auto global = decode_exact(lines[3], 64, "global signature");
  if (!global) return fail(global.error());
  file.signature = std::move(*signature);
  file.global = std::move(*global);
  file.comment = lines[2].substr(TRUSTED.size());

  std::string_view algorithm = std::string_view(file.signature).substr(0, 2);
  // "ED" marks a signature over the file's digest, "Ed" over the file itself; any other two bytes
  // are refused.
  file.prehashed = algorithm == "ED";
  if (!file.prehashed && algorithm != "Ed") return fail("unsupported signature algorithm");
  // The 8-byte key id at offset 2 must match, so a signature from another key fails before any
  // Ed25519 check.
  if (std::memcmp(key.key_id.data(), file.signature.data() + 2, key.key_id.size()) != 0) {
    return fail("the signature was made with a different key");
  }
  return file;
}

// The global signature covers the file's signature followed by the trusted comment.
Status check_comment(const PublicKey& key, const SignatureFile& file) {
  // The 64 signature bytes, then the comment text after "trusted comment: " with any carriage
  // return already stripped.
  std::string covered(reinterpret_cast<const char*>(file.file_signature()), 64);
  covered.append(file.comment);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(file.global.data()),
                                  reinterpret_cast<const unsigned char*>(covered.data()), covered.size(),
                                  key.key.data()) != 0) {
    return fail("the trusted comment does not match its signature");
  }
  return {};
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  // Room for the decoded bytes plus slack: 100 characters give a 78-byte buffer, later trimmed to
  // the decoded length.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return fail("invalid Base64 text");
  }
  out.resize(length);
  return out;
}

Result<PublicKey> parse_public_key(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (lines.size() < 2 || !lines[0].starts_with(UNTRUSTED)) return fail("invalid public key: expected two lines");
  // The key line decodes to 42 bytes: 2 of algorithm, 8 of key id, 32 of Ed25519 key.
  auto bytes = decode_exact(lines[1], 42, "public key");
  if (!bytes) return fail(bytes.error());
  if (bytes->compare(0, 2, "Ed") != 0) return fail("unsupported public key algorithm");
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

Result<PublicKey> decode_public_key(std::string_view base64_of_file) {
  auto text = decode_base64(base64_of_file);
  if (!text) return fail("invalid public key: " + text.error());
  return parse_public_key(*text);
}

Result<std::string> verify(const PublicKey& key, std::string_view message, std::string_view signature_file) {
  auto file = read_signature_file(key, signature_file);
  if (!file) return fail(file.error());
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  int checked;
  if (file->prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    // Unkeyed BLAKE2b at its largest output, the digest an "ED" signature covers.
    crypto_generichash(digest, sizeof digest, bytes, message.size(), nullptr, 0);
    checked = crypto_sign_verify_detached(file->file_signature(), digest, sizeof digest, key.key.data());
  } else {
    checked = crypto_sign_verify_detached(file->file_signature(), bytes, message.size(), key.key.data());
  }
  if (checked != 0) return fail("signature verification failed");
  // Checked after the message signature, so the comment is returned only when both hold.
  if (auto comment = check_comment(key, *file); !comment) return fail(comment.error());
  return std::string(file->comment);
}

Result<std::string> trusted_comment(const PublicKey& key, std::string_view signature_file) {
  auto file = read_signature_file(key, signature_file);
  if (!file) return fail(file.error());
  if (auto comment = check_comment(key, *file); !comment) return fail(comment.error());
  return std::string(file->comment);
}

}  // namespace updater::minisign

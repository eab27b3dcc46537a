#pragma once
// Verification of minisign signatures: Ed25519 over the file itself ("Ed") or
// over its BLAKE2b-512 digest ("ED"), plus the global signature that binds the
// trusted comment to the file's signature.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"

namespace updater::minisign {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

// Reads a public key file's text: an "untrusted comment: " line, then the
// Base64 key line. Fails with a text naming what is wrong.
Result<PublicKey> parse_public_key(std::string_view file_text);

// As parse_public_key, from the Base64 encoding of the whole key file (the
// form the configuration carries).
Result<PublicKey> decode_public_key(std::string_view base64_of_file);

// Checks `signature_file` (the four lines of a .minisig file) over `message`
// with `key` and gives its trusted comment. Success means the key ids match,
// the file's signature holds and the trusted comment is the one the signer
// wrote. Safe for concurrent use.
Result<std::string> verify(const PublicKey& key, std::string_view message, std::string_view signature_file);

// The trusted comment of `signature_file` once its global signature holds
// under `key`: what the signer said about the file, known before the file
// itself is at hand. The file's own signature is not checked.
Result<std::string> trusted_comment(const PublicKey& key, std::string_view signature_file);

// The Base64 (standard alphabet, padded) text decoded; fails on any other input.
Result<std::string> decode_base64(std::string_view text);

}  // namespace updater::minisign

#include "updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace updater::minisign {
namespace {

constexpr std::string_view UNTRUSTED = "untrusted comment: ";
constexpr std::string_view TRUSTED = "trusted comment: ";

bool sodium_ready() {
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
  if (!bytes || bytes->size() != size) return fail("invalid " + std::string(what));
  return bytes;
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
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

Status verify(const PublicKey& key, std::string_view message, std::string_view signature_file) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  auto lines = lines_of(signature_file);
  if (lines.size() < 4 || !lines[0].starts_with(UNTRUSTED) || !lines[2].starts_with(TRUSTED)) {
    return fail("invalid signature: expected four lines");
  }
  auto signature = decode_exact(lines[1], 74, "signature");
  if (!signature) return fail(signature.error());
  auto global = decode_exact(lines[3], 64, "global signature");
  if (!global) return fail(global.error());

  std::string_view algorithm = std::string_view(*signature).substr(0, 2);
  bool prehashed = algorithm == "ED";
  if (!prehashed && algorithm != "Ed") return fail("unsupported signature algorithm");
  if (std::memcmp(key.key_id.data(), signature->data() + 2, key.key_id.size()) != 0) {
    return fail("the signature was made with a different key");
  }
  const auto* sig = reinterpret_cast<const unsigned char*>(signature->data() + 10);

  int checked;
  if (prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       nullptr, 0);
    checked = crypto_sign_verify_detached(sig, digest, sizeof digest, key.key.data());
  } else {
    checked = crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                          key.key.data());
  }
  if (checked != 0) return fail("signature verification failed");

  // The global signature covers the file's signature followed by the trusted comment.
  std::string_view comment = lines[2].substr(TRUSTED.size());
  std::string covered(signature->data() + 10, 64);
  covered.append(comment);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(covered.data()), covered.size(),
                                  key.key.data()) != 0) {
    return fail("the trusted comment does not match its signature");
  }
  return {};
}

}  // namespace updater::minisign

// The minisign readers on arbitrary bytes, split at NUL bytes into a public
// key file, a signature file and the signed message: no crash, hang or leak,
// and the key reads the same from its file and from that file's Base64.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "updater/minisign.h"

namespace {

// The part of `rest` before the next NUL byte, taken off it (all of it when none).
std::string_view take_part(std::string_view& rest) {
  size_t end = rest.find('\0');
  std::string_view part = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return part;
}

std::string base64_of(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view key_file = take_part(rest);
  const std::string_view signature_file = take_part(rest);
  const std::string_view message = rest;

  auto key = updater::minisign::parse_public_key(key_file);
  auto encoded = updater::minisign::decode_public_key(base64_of(key_file));
  if (key.has_value() != encoded.has_value()) __builtin_trap();
  if (key && (key->key != encoded->key || key->key_id != encoded->key_id)) __builtin_trap();
  (void)updater::minisign::decode_base64(signature_file);
  if (!key) return 0;
  auto verified = updater::minisign::verify(*key, message, signature_file);
  if (!verified && verified.error().empty()) __builtin_trap();
  // A signature that holds over the file has a comment that holds on its own.
  auto comment = updater::minisign::trusted_comment(*key, signature_file);
  if (!comment && comment.error().empty()) __builtin_trap();
  if (verified && (!comment || *comment != *verified)) __builtin_trap();
  return 0;
}

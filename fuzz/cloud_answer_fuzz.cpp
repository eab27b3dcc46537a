// Whatever a service answers, decoding it, cutting its snippet and reading it
// as any of the three answers must neither crash nor leave invalid UTF-8, and
// no error text made from it may hold the API key.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/client.h"
#include "json/json.h"
#include "providers/cloud.h"
#include "providers/openai.h"
#include "providers/openrouter.h"

namespace {

// Takes the first line off `raw` when it is shorter than 64 bytes.
std::string take_line(std::string& raw) {
  size_t nl = raw.find('\n');
  if (nl == std::string::npos || nl >= 64) return {};
  std::string line = raw.substr(0, nl);
  raw.erase(0, nl + 1);
  return line;
}

// A key the way services spell them (letters, digits, "-" and "_"), at least
// eight long, made from the input's bytes so that answers can echo it.
std::string key_from(std::string_view seed) {
  constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
  std::string key = "sk-";
  for (unsigned char c : seed) key += kAlphabet[c % kAlphabet.size()];
  while (key.size() < 8) key += 'x';
  return key;
}

template <typename Outcome>
void check(const Outcome& outcome, const std::string& key) {
  if (outcome) return;
  std::string text = outcome.error().display_text();
  if (!json::is_valid_utf8(text) || text.find(key) != std::string::npos) std::abort();
}

}  // namespace

// Input: an optional Content-Type line, an optional line the key is made
// from, an optional three-digit status line, then the body.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string raw(reinterpret_cast<const char*>(data), size);
  std::string content_type = take_line(raw);
  std::string key = key_from(take_line(raw));
  long status = 200;
  if (raw.size() >= 4 && raw[3] == '\n' && raw.find_first_not_of("0123456789") == 3) {
    status = std::stol(raw.substr(0, 3));
    raw.erase(0, 4);
  }
  std::string body = http::decode_text(raw, content_type);
  if (!json::is_valid_utf8(body) || !json::is_valid_utf8(providers::cloud::snippet(body))) std::abort();
  using providers::cloud::Reply;
  using providers::cloud::read_reply;
  check(read_reply("openai", Reply{status, body}, key,
                   [](std::string_view b) { return providers::openai::parse_response(b, "openai"); }),
        key);
  check(read_reply("openrouter", Reply{status, body}, key, providers::openrouter::parse_response), key);
  check(read_reply("openrouter", Reply{status, body}, key, providers::openrouter::parse_stt_response), key);
  (void)providers::openrouter::is_transcription_model(body);
  return 0;
}

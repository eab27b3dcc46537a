// Whatever a service answers, decoding it, cutting its snippet and reading it
// as any of the three answers must neither crash nor leave invalid UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/client.h"
#include "json/json.h"
#include "providers/cloud.h"
#include "providers/openai.h"
#include "providers/openrouter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string raw(reinterpret_cast<const char*>(data), size);
  // The first line, when short, plays the Content-Type header.
  std::string content_type;
  if (size_t nl = raw.find('\n'); nl != std::string::npos && nl < 64) {
    content_type = raw.substr(0, nl);
    raw.erase(0, nl + 1);
  }
  std::string body = http::decode_text(raw, content_type);
  if (!json::is_valid_utf8(body) || !json::is_valid_utf8(providers::cloud::snippet(body))) std::abort();
  (void)providers::openai::parse_response(body, "openai");
  (void)providers::openrouter::parse_response(body);
  (void)providers::openrouter::parse_stt_response(body);
  (void)providers::openrouter::is_transcription_model(body);
  return 0;
}

#include "providers/transcriber.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "http/client.h"
#include "providers/groq.h"
#include "providers/openai.h"
#include "providers/openrouter.h"

namespace providers {

std::string ProviderError::display_text() const {
  switch (kind) {
    case InvalidApiKey:
      return "invalid API key";
    case Timeout:
      return "request timed out";
    case Other:
      break;
  }
  return message;
}

std::unique_ptr<Transcriber> make_transcriber(runtime::Runtime& rt, CloudService service, std::string model,
                                              std::string api_key) {
  switch (service) {
    case CloudService::OpenAi:
      return std::make_unique<openai::OpenAiTranscriber>(rt, std::move(api_key), std::move(model));
    case CloudService::OpenRouter:
      return std::make_unique<openrouter::OpenRouterTranscriber>(rt, std::move(api_key), std::move(model));
    case CloudService::Groq:
      break;
  }
  return std::make_unique<groq::GroqTranscriber>(rt, std::move(api_key), std::move(model));
}

ProviderError map_http_err(const http::Error& error) {
  if (error.kind == http::Error::Timeout) return ProviderError::timed_out();
  return ProviderError::other(error.message);
}

std::string trim_whitespace(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  auto length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, 0, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return std::string(text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

}  // namespace providers

/*
 * Turns provider errors into user text and a service or provider setting into a concrete cloud
 * transcriber. The settings overload only picks the matching model field and defers to the service
 * overload.
 */
#include "providers/transcriber.h"

#include <cstdlib>

#include "settings.h"

#include "http/client.h"
#include "providers/groq.h"
#include "providers/openai.h"
#include "providers/openrouter.h"

namespace providers {

std::string ProviderError::display_text() const {
  // The two fixed kinds ignore `message`, and only Other shows it, so an Other with an empty
  // message shows an empty string.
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
  // Groq is built after the switch so that every path returns, and a value outside the enum also
  // lands here.
  return std::make_unique<groq::GroqTranscriber>(rt, std::move(api_key), std::move(model));
}

std::unique_ptr<Transcriber> make_transcriber(runtime::Runtime& rt, settings::Provider provider,
                                              const settings::Settings& settings, std::string api_key) {
  switch (provider) {
    case settings::Provider::OpenAi:
      return make_transcriber(rt, CloudService::OpenAi, settings.openai_model, std::move(api_key));
    case settings::Provider::OpenRouter:
      return make_transcriber(rt, CloudService::OpenRouter, settings.openrouter_model, std::move(api_key));
    case settings::Provider::Groq:
      return make_transcriber(rt, CloudService::Groq, settings.groq_model, std::move(api_key));
    case settings::Provider::Local:
      break;
  }
  // Local, or any value outside the enum, ends the process instead of returning null.
  std::abort();
}

ProviderError map_http_err(const http::Error& error) {
  if (error.kind == http::Error::Timeout) return ProviderError::timed_out();
  return ProviderError::other(error.message);
}

}  // namespace providers

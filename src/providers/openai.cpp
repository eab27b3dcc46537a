/*
 * Sends a recording to a speech-to-text endpoint as a multipart form and turns the JSON answer
 * into a transcript with a price. transcribe_form builds the text fields with build_form_fields,
 * appends the WAV bytes as a file part, posts the form through cloud::post, and passes the reply
 * to cloud::read_reply with parse_response as the body parser. OpenAiTranscriber::transcribe adds
 * the model name and a cost from the request's duration. Failures from posting, reading or parsing
 * are passed on unchanged.
 */
#include "providers/openai.h"

#include "json/json.h"
#include "text.h"

namespace providers::openai {

std::vector<std::pair<std::string, std::string>> build_form_fields(const std::string& model,
                                                                   const std::optional<std::string>& hints,
                                                                   const std::optional<std::string>& language) {
  std::vector<std::pair<std::string, std::string>> fields;
  fields.emplace_back("model", model);
  fields.emplace_back("response_format", "json");
  // Only presence is tested, so an empty hint still sends a prompt of "Vocabulary: " with nothing
  // after it.
  if (hints) fields.emplace_back("prompt", "Vocabulary: " + *hints);
  if (language) fields.emplace_back("language", *language);
  return fields;
}

std::expected<std::string, ProviderError> parse_response(std::string_view body, std::string_view service) {
  auto unparsable = [service](const std::string& why) {
    return std::unexpected(ProviderError::other(std::string(service) + ": unparsable response: " + why));
  };
  auto answer = json::parse(body);
  if (!answer) return unparsable(answer.error());
  // A body that is valid JSON but not an object is reported as unparsable, not as missing text.
  if (auto shape = cloud::require_object(body, *answer); !shape) return unparsable(shape.error());
  std::optional<std::string> text;
  if (auto read = json::read_field(*answer, "text", text); !read) {
    return unparsable(cloud::located(read.error(), body, {"text"}));
  }
  // A "text" field of the wrong type fails above as unparsable; only when read_field leaves `text`
  // unset is the answer reported as missing the field.
  if (!text) return std::unexpected(ProviderError::other(std::string(service) + ": response missing \"text\" field"));
  return std::move(*text);
}

// Linear in duration: 90000 ms is 1.5 minutes, and 1.5 × 0.0045 gives $0.00675; a zero duration
// costs nothing.
double cost_usd(uint64_t duration_ms) { return static_cast<double>(duration_ms) / 60000.0 * 0.0045; }

runtime::Task<std::expected<std::string, ProviderError>> transcribe_form(
    runtime::Runtime& rt, const cloud::Connection& connection, std::string_view path, std::string_view service,
    std::string_view api_key, const std::string& model, const TranscriptionRequest& request) {
  // A named body, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
  http::Body body = http::Form{};
  http::Form& form = std::get<http::Form>(body);
  for (auto& [name, value] : build_form_fields(model, request.hints, request.language)) {
    form.push_back(http::FormPart{std::move(name), std::move(value), std::nullopt, std::nullopt});
  }
  // The recording is always the last part, after every text field, with its bytes copied into the
  // part's string.
  form.push_back(http::FormPart{"file", std::string(request.wav.begin(), request.wav.end()), "audio.wav", "audio/wav"});

  auto reply = co_await cloud::post(rt, connection, service, path, api_key, std::move(body));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto text = cloud::read_reply(service, std::move(*reply), api_key,
                                [service](std::string_view body) { return parse_response(body, service); });
  if (!text) co_return std::unexpected(std::move(text.error()));
  co_return std::string(text::trim(*text));
}

runtime::Task<TranscriptionOutcome> OpenAiTranscriber::transcribe(const TranscriptionRequest& request) {
  auto text = co_await transcribe_form(rt_, connection_, kPath, kService, api_key_, model_, request);
  if (!text) co_return std::unexpected(std::move(text.error()));
  co_return TranscriptionResult{std::move(*text), model_, cost_usd(request.duration_ms)};
}

}  // namespace providers::openai

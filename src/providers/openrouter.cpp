/*
 * Sends a recording to OpenRouter either as a chat message carrying base64 audio and an
 * instruction, or to its speech-to-text endpoint, and reads back the text and any reported cost.
 * transcribe encodes the WAV once and goes straight to the speech endpoint for models whose name
 * marks them as transcription models. Otherwise it posts the chat body, and when the chat endpoint
 * answers 400 saying it cannot serve the model, it tries the speech endpoint once. Both paths
 * parse through cloud::read_reply and a parser that checks the answer's shape, trim the text, and
 * count a missing cost as 0.
 */
#include "providers/openrouter.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>

#include "json/json.h"
#include "text.h"

namespace providers::openrouter {
namespace {

std::string base64(const std::vector<uint8_t>& bytes) {
  // Room for four characters per started group of three bytes, padding included: 10 bytes give (10
  // + 2) / 3 = 4 groups, so 16 characters.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  // EVP_EncodeBlock takes an int length; encode in slices that fit, each a
  // multiple of three bytes so that the pieces join without padding between.
  constexpr size_t kSlice = 3 * (1 << 28);
  size_t written = 0;
  for (size_t at = 0; at < bytes.size(); at += kSlice) {
    size_t n = std::min(kSlice, bytes.size() - at);
    written += static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                   bytes.data() + at, static_cast<int>(n)));
  }
  // Cuts the string to the characters EVP_EncodeBlock reports; empty input skips the loop and
  // returns an empty string.
  out.resize(written);
  return out;
}

json::Value input_audio(const std::string& audio_base64) {
  json::Value audio = json::Value::object();
  audio["data"] = audio_base64;
  audio["format"] = "wav";
  return audio;
}

std::unexpected<ProviderError> unparsable(std::string_view what, const std::string& why) {
  return std::unexpected(ProviderError::other(fmt::format("openrouter: {}: {}", what, why)));
}

// The optional "usage" object's optional "cost"; an error text on a wrong shape.
Result<std::optional<double>> read_cost(const json::Value& answer) {
  auto usage = answer.find("usage");
  // A missing or null "usage", or a missing or null "cost" inside it, means no cost; only a
  // present value of the wrong type is an error.
  if (usage == answer.end() || usage->is_null()) return std::optional<double>();
  if (!usage->is_object()) {
    return fail(fmt::format("invalid type for `usage`: expected object, found {}", usage->type_name()));
  }
  auto cost = usage->find("cost");
  if (cost == usage->end() || cost->is_null()) return std::optional<double>();
  if (!cost->is_number()) {
    return fail(fmt::format("invalid type for `cost`: expected number, found {}", cost->type_name()));
  }
  return std::optional<double>(cost->get<double>());
}

}  // namespace

Result<std::string> build_body(const std::string& model, const std::string& audio_base64,
                               const std::optional<std::string>& hints, const std::optional<std::string>& language) {
  // Hints and language are only appended to the instruction when present, so an empty hint still
  // adds a bare "Vocabulary: " line.
  std::string prompt(kInstruction);
  if (hints) prompt += "\nVocabulary: " + *hints;
  if (language) prompt += "\nLanguage: " + *language;

  // Keys are inserted in sorted order: the service is sent sorted keys.
  json::Value text_part = json::Value::object();
  text_part["text"] = std::move(prompt);
  text_part["type"] = "text";
  json::Value audio_part = json::Value::object();
  audio_part["input_audio"] = input_audio(audio_base64);
  audio_part["type"] = "input_audio";
  json::Value message = json::Value::object();
  message["content"] = json::Value::array({std::move(text_part), std::move(audio_part)});
  message["role"] = "user";
  json::Value body = json::Value::object();
  body["messages"] = json::Value::array({std::move(message)});
  body["model"] = model;
  // The answer's "usage" object, which read_cost looks in for "cost", is requested here.
  body["usage"] = json::Value::object({{"include", true}});
  return json::compact(body);
}

// The speech endpoint body has no prompt, so hints are not sent on this path; its keys are also
// added in sorted order.
Result<std::string> build_stt_body(const std::string& model, const std::string& audio_base64,
                                   const std::optional<std::string>& language) {
  json::Value body = json::Value::object();
  body["input_audio"] = input_audio(audio_base64);
  if (language) body["language"] = *language;
  body["model"] = model;
  return json::compact(body);
}

std::expected<Answer, ProviderError> parse_response(std::string_view body) {
  constexpr std::string_view kWhat = "unparsable response";
  auto answer = json::parse(body);
  if (!answer) return unparsable(kWhat, answer.error());
  if (auto shape = cloud::require_object(body, *answer); !shape) return unparsable(kWhat, shape.error());
  auto wrong = [&](const std::string& why, std::initializer_list<json::PathStep> path) {
    return unparsable(kWhat, cloud::located(why, body, path));
  };
  auto choices = answer->find("choices");
  if (choices == answer->end()) return wrong("missing field `choices`", {});
  if (!choices->is_array()) {
    return wrong(fmt::format("invalid type for `choices`: expected array, found {}", choices->type_name()),
                 {"choices"});
  }
  // Every choice must have the shape, though only the first is used.
  std::string first;
  for (size_t i = 0; i < choices->size(); ++i) {
    const json::Value& choice = (*choices)[i];
    if (!choice.is_object()) {
      return wrong(fmt::format("invalid type for a choice: expected object, found {}", choice.type_name()),
                   {"choices", i});
    }
    auto message = choice.find("message");
    if (message == choice.end()) return wrong("missing field `message`", {"choices", i});
    if (!message->is_object()) {
      return wrong(fmt::format("invalid type for `message`: expected object, found {}", message->type_name()),
                   {"choices", i, "message"});
    }
    std::string content;
    if (auto read = json::require_field(*message, "content", content); !read) {
      return wrong(read.error(), {"choices", i, "message", "content"});
    }
    // Later choices are still checked above but their content is discarded.
    if (i == 0) first = std::move(content);
  }
  // The cost is checked only after every choice passes, so a broken choice is reported before a
  // broken cost.
  auto cost = read_cost(*answer);
  if (!cost) return wrong(cost.error(), {"usage", "cost"});
  // An empty "choices" array passes the loop and the cost check, then fails here with a message
  // that does not say unparsable.
  if (choices->empty()) return std::unexpected(ProviderError::other("openrouter: response has no choices"));
  return Answer{std::move(first), *cost};
}

std::expected<Answer, ProviderError> parse_stt_response(std::string_view body) {
  constexpr std::string_view kWhat = "unparsable stt response";
  auto answer = json::parse(body);
  if (!answer) return unparsable(kWhat, answer.error());
  if (auto shape = cloud::require_object(body, *answer); !shape) return unparsable(kWhat, shape.error());
  std::optional<std::string> text;
  if (auto read = json::read_field(*answer, "text", text); !read) {
    return unparsable(kWhat, cloud::located(read.error(), body, {"text"}));
  }
  auto cost = read_cost(*answer);
  if (!cost) return unparsable(kWhat, cloud::located(cost.error(), body, {"usage", "cost"}));
  // A wrongly typed "text" or "cost" fails first as unparsable; an absent text is reported only
  // once both have been read.
  if (!text) return std::unexpected(ProviderError::other("openrouter: stt response missing \"text\" field"));
  return Answer{std::move(*text), *cost};
}

// Case-insensitive substring match: "openai/Whisper-1" lowers to "openai/whisper-1", which
// contains "whisper".
bool is_transcription_model(std::string_view model) {
  std::string lower = text::to_lower(model);
  for (std::string_view mark : {"transcribe", "whisper", "voxtral"}) {
    if (lower.find(mark) != std::string::npos) return true;
  }
  return false;
}

// Recognizes the refusal only by this phrase in the error body; a differently worded 400 is
// treated as an ordinary error.
bool chat_endpoint_rejects_stt(std::string_view body) {
  return body.find("cannot be used with the chat/completions endpoint") != std::string_view::npos;
}

runtime::Task<TranscriptionOutcome> OpenRouterTranscriber::transcribe(const TranscriptionRequest& request) {
  std::string audio = base64(request.wav);
  // These models never reach the chat endpoint, and their hints are dropped with the prompt.
  if (is_transcription_model(model_)) co_return co_await transcribe_via_stt_endpoint(audio, request.language);

  auto body = build_body(model_, audio, request.hints, request.language);
  if (!body) co_return std::unexpected(ProviderError::other(std::move(body.error())));
  // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
  http::Body json_body = http::RawBody{"application/json", std::move(*body)};
  auto reply = co_await cloud::post(rt_, connection_, kService, kChatPath, api_key_, std::move(json_body));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // Models that only transcribe are refused by the chat endpoint with a 400;
  // they get one try at the endpoint made for them, whose outcome is final.
  if (reply->status == 400 && chat_endpoint_rejects_stt(reply->body)) {
    co_return co_await transcribe_via_stt_endpoint(audio, request.language);
  }
  // Every other reply, including a 400 without the phrase above, goes through read_reply and the
  // chat parser.
  auto answer = cloud::read_reply(kService, std::move(*reply), api_key_, parse_response);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // When the service reports no cost, the result records 0.0.
  co_return TranscriptionResult{std::string(text::trim(answer->text)), model_, answer->cost_usd.value_or(0.0)};
}

runtime::Task<TranscriptionOutcome> OpenRouterTranscriber::transcribe_via_stt_endpoint(
    const std::string& audio_base64, const std::optional<std::string>& language) {
  auto body = build_stt_body(model_, audio_base64, language);
  if (!body) co_return std::unexpected(ProviderError::other(std::move(body.error())));
  // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
  http::Body json_body = http::RawBody{"application/json", std::move(*body)};
  auto reply = co_await cloud::post(rt_, connection_, kService, kSttPath, api_key_, std::move(json_body));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto answer = cloud::read_reply(kService, std::move(*reply), api_key_, parse_stt_response);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // The outcome here is final: the caller does not go back to the chat endpoint on failure.
  co_return TranscriptionResult{std::string(text::trim(answer->text)), model_, answer->cost_usd.value_or(0.0)};
}

}  // namespace providers::openrouter

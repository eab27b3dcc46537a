#pragma once
// The OpenRouter transcriber: any model the user names, through the chat
// endpoint with the recording attached, or through the audio-transcriptions
// endpoint for transcription models and for models the chat endpoint refuses.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "providers/cloud.h"

namespace providers::openrouter {

inline constexpr std::string_view kHost = "openrouter.ai";
inline constexpr std::string_view kChatPath = "/api/v1/chat/completions";
inline constexpr std::string_view kSttPath = "/api/v1/audio/transcriptions";
inline constexpr std::string_view kService = "openrouter";

// What the chat model is told, ahead of the hints and the language.
inline constexpr std::string_view kInstruction =
    "Transcribe the attached audio verbatim. Output ONLY the transcript text \u2014 no commentary, no quotes, no "
    "labels. If the audio is silent or empty, output an empty string.";

// A transcript or chat content, untrimmed, with the cost the service reported.
struct Answer {
  std::string text;
  std::optional<double> cost_usd;
};

// The chat-completions body: compact JSON, keys sorted. Fails only on text
// that is not UTF-8.
Result<std::string> build_body(const std::string& model, const std::string& audio_base64,
                               const std::optional<std::string>& hints, const std::optional<std::string>& language);

// The audio-transcriptions body: compact JSON, keys sorted; no hints.
Result<std::string> build_stt_body(const std::string& model, const std::string& audio_base64,
                                   const std::optional<std::string>& language);

// The first choice's content and the usage cost of a chat answer.
std::expected<Answer, ProviderError> parse_response(std::string_view body);

// The text and the usage cost of an audio-transcriptions answer.
std::expected<Answer, ProviderError> parse_stt_response(std::string_view body);

// Whether the name, lower-cased, contains "transcribe", "whisper" or "voxtral".
bool is_transcription_model(std::string_view model);

// Whether a 400 body is the chat endpoint's refusal of a transcription model.
bool chat_endpoint_rejects_stt(std::string_view body);

class OpenRouterTranscriber : public cloud::CloudTranscriber {
 public:
  OpenRouterTranscriber(runtime::Runtime& rt, std::string api_key, std::string model,
                        cloud::Connection connection = cloud::public_host(kHost))
      : CloudTranscriber(rt, std::move(api_key), std::move(model), std::move(connection)) {}

  runtime::Task<TranscriptionOutcome> transcribe(const TranscriptionRequest& request) override;

  // One exchange with the audio-transcriptions endpoint.
  runtime::Task<TranscriptionOutcome> transcribe_via_stt_endpoint(const std::string& audio_base64,
                                                                  const std::optional<std::string>& language);
};

}  // namespace providers::openrouter

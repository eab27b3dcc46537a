#pragma once
// The OpenAI transcriber, and the multipart form and answer that the Groq
// service shares with it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "providers/cloud.h"

namespace providers::openai {

inline constexpr std::string_view kHost = "api.openai.com";
inline constexpr std::string_view kPath = "/v1/audio/transcriptions";
inline constexpr std::string_view kService = "openai";

// The form's text fields in the order they are sent: "model", "response_format",
// then "prompt" when `hints` is present (even empty), then "language" when present.
std::vector<std::pair<std::string, std::string>> build_form_fields(const std::string& model,
                                                                   const std::optional<std::string>& hints,
                                                                   const std::optional<std::string>& language);

// The "text" of an answer, untrimmed; `Other` naming `service` when the body
// is not such an answer or has no text.
std::expected<std::string, ProviderError> parse_response(std::string_view body, std::string_view service);

// $0.0045 a minute, no minimum.
double cost_usd(uint64_t duration_ms);

// One exchange of the form (text fields, then the recording as "audio.wav")
// with `path`; the trimmed transcript, or the error named after `service`.
runtime::Task<std::expected<std::string, ProviderError>> transcribe_form(
    runtime::Runtime& rt, const cloud::Connection& connection, std::string_view path, std::string_view service,
    std::string_view api_key, const std::string& model, const TranscriptionRequest& request);

class OpenAiTranscriber : public cloud::CloudTranscriber {
 public:
  OpenAiTranscriber(runtime::Runtime& rt, std::string api_key, std::string model,
                    cloud::Connection connection = cloud::public_host(kHost))
      : CloudTranscriber(rt, std::move(api_key), std::move(model), std::move(connection)) {}

  runtime::Task<TranscriptionOutcome> transcribe(const TranscriptionRequest& request) override;
};

}  // namespace providers::openai

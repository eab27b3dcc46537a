#pragma once
// The Groq transcriber: OpenAI's form and answer on Groq's endpoint and prices.

#include <cstdint>
#include <string>
#include <string_view>

#include "providers/cloud.h"

namespace providers::groq {

inline constexpr std::string_view kHost = "api.groq.com";
inline constexpr std::string_view kPath = "/openai/v1/audio/transcriptions";
inline constexpr std::string_view kService = "groq";

// $0.111 an hour for exactly "whisper-large-v3", $0.04 for any other model;
// at least 10 seconds are billed.
double cost_usd(std::string_view model, uint64_t duration_ms);

class GroqTranscriber : public cloud::CloudTranscriber {
 public:
  GroqTranscriber(runtime::Runtime& rt, std::string api_key, std::string model,
                  cloud::Connection connection = cloud::public_host(kHost))
      : CloudTranscriber(rt, std::move(api_key), std::move(model), std::move(connection)) {}

  runtime::Task<TranscriptionOutcome> transcribe(const TranscriptionRequest& request) override;
};

}  // namespace providers::groq

/*
 * Runs a Groq transcription through OpenAI's shared form exchange and prices its result by model
 * and duration.
 */
#include "providers/groq.h"

#include <algorithm>

#include "providers/openai.h"

namespace providers::groq {

// Example: 5000 ms of "whisper-large-v3" is billed as 10000 ms, 10000 / 3600000 × 0.111 ≈
// $0.000308.
double cost_usd(std::string_view model, uint64_t duration_ms) {
  double rate = model == "whisper-large-v3" ? 0.111 : 0.04;
  uint64_t billed = std::max<uint64_t>(duration_ms, 10000);
  return static_cast<double>(billed) / 3600000.0 * rate;
}

runtime::Task<TranscriptionOutcome> GroqTranscriber::transcribe(const TranscriptionRequest& request) {
  auto text = co_await openai::transcribe_form(rt_, connection_, kPath, kService, api_key_, model_, request);
  // The exchange's error is passed on unchanged.
  if (!text) co_return std::unexpected(std::move(text.error()));
  co_return TranscriptionResult{std::move(*text), model_, cost_usd(model_, request.duration_ms)};
}

}  // namespace providers::groq

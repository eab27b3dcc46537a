#pragma once
// The one shape of every speech engine: a recording in, a transcript out.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime.h"

namespace http {
struct Error;
}

namespace settings {
enum class Provider;
struct Settings;
}  // namespace settings

namespace providers {

// One transcription job. Borrowed by `transcribe` until it completes.
struct TranscriptionRequest {
  // A complete WAV file: 16 kHz, mono, signed 16-bit PCM.
  std::vector<uint8_t> wav;
  // Vocabulary hint from the dictionary; absent when it is empty.
  std::optional<std::string> hints;
  // Language code; absent lets the engine choose.
  std::optional<std::string> language;
  // Only the cost formulas read it.
  uint64_t duration_ms = 0;
};

struct TranscriptionResult {
  // Leading and trailing Unicode white space removed; may be empty.
  std::string text;
  std::string model;
  double cost_usd = 0;
};

struct ProviderError {
  enum Kind { InvalidApiKey, Timeout, Other };
  Kind kind = Other;
  // What went wrong; only `Other` carries one.
  std::string message;

  static ProviderError invalid_api_key() { return {InvalidApiKey, {}}; }
  static ProviderError timed_out() { return {Timeout, {}}; }
  static ProviderError other(std::string message) { return {Other, std::move(message)}; }

  // The text the user sees and the history keeps.
  std::string display_text() const;
};

using TranscriptionOutcome = std::expected<TranscriptionResult, ProviderError>;

class Transcriber {
 public:
  virtual ~Transcriber() = default;

  // One transcription. The operation may run on any runtime worker; it holds
  // this transcriber and `request` until it completes. Concurrent calls are
  // independent. Abandoning the await abandons the work behind it.
  virtual runtime::Task<TranscriptionOutcome> transcribe(const TranscriptionRequest& request) = 0;

  // The model name: the configured cloud model, or a catalogue id.
  virtual std::string model() const = 0;
};

// Which cloud service transcribes.
enum class CloudService { OpenAi, OpenRouter, Groq };

// Builds the cloud transcriber of `service` with the key and model name taken
// unchanged. Never fails and contacts nothing; its exchanges run on `rt`.
std::unique_ptr<Transcriber> make_transcriber(runtime::Runtime& rt, CloudService service, std::string model,
                                              std::string api_key);

// Builds the transcriber of a cloud `provider` with the model its setting
// names. REQUIRES: `provider` is not `Local`; the pipeline builds the
// on-device transcriber itself.
std::unique_ptr<Transcriber> make_transcriber(runtime::Runtime& rt, settings::Provider provider,
                                              const settings::Settings& settings, std::string api_key);

// `Timeout` when the HTTP client classifies the failure as a time-out, else
// `Other` with the client's own description, nothing added.
ProviderError map_http_err(const http::Error& error);

}  // namespace providers

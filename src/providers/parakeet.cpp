/*
 * Wraps the sherpa-onnx offline C API for a Parakeet transducer. build_recognizer fills a zeroed
 * config with the four model paths and creates the recognizer once; transcribe_samples then opens
 * a fresh stream on that recognizer for each call, feeds it the samples, decodes, and reads the
 * text out of the result JSON. Each library object is held by a unique_ptr with the library's own
 * destroy function, so every early return frees what was made.
 */
#include "providers/parakeet.h"

#include <sherpa-onnx/c-api/c-api.h>

#include <algorithm>
#include <cstring>

#include "engine_cpus.h"
#include "json/json.h"
#include "text.h"

namespace providers::parakeet {
namespace {

// Returned whenever the library cannot create a recognizer from the given files.
constexpr const char* kDamaged = "local model damaged, re-download in Settings";

// The library reads paths as UTF-8; bytes that are not become U+FFFD.
std::string as_utf8(const std::string& path) { return text::to_valid_utf8(path); }

struct StreamDeleter {
  void operator()(const SherpaOnnxOfflineStream* stream) const { SherpaOnnxDestroyOfflineStream(stream); }
};
struct JsonDeleter {
  void operator()(const char* json) const { SherpaOnnxDestroyOfflineStreamResultJson(json); }
};

}  // namespace

void RecognizerDeleter::operator()(const SherpaOnnxOfflineRecognizer* recognizer) const {
  SherpaOnnxDestroyOfflineRecognizer(recognizer);
}

Result<Recognizer> build_recognizer(const ParakeetConfig& config, bool beam) {
  // These locals must outlive the create call below, because the config holds only their c_str()
  // pointers.
  const std::string encoder = as_utf8(config.encoder), decoder = as_utf8(config.decoder),
                    joiner = as_utf8(config.joiner), tokens = as_utf8(config.tokens);
  // Zeroed, every setting not named here is the library's default (it fills zero fields in).
  SherpaOnnxOfflineRecognizerConfig c;
  std::memset(&c, 0, sizeof c);
  c.feat_config.sample_rate = 16000;
  c.feat_config.feature_dim = 80;
  c.model_config.transducer.encoder = encoder.c_str();
  c.model_config.transducer.decoder = decoder.c_str();
  c.model_config.transducer.joiner = joiner.c_str();
  c.model_config.tokens = tokens.c_str();
  c.model_config.num_threads = engine_runtime::usable_threads();
  c.model_config.provider = "cpu";
  c.decoding_method = beam ? "modified_beam_search" : "greedy_search";
  Recognizer recognizer(SherpaOnnxCreateOfflineRecognizer(&c));
  if (!recognizer) return fail(kDamaged);
  return recognizer;
}

Result<std::string> transcribe_samples(const Recognizer& recognizer, std::span<const float> samples,
                                       const std::optional<std::string>& hints) {
  // Hotwords are used only when the hints hold more than white space: "  " gives a plain stream,
  // while " Kubernetes " is passed on with its spaces.
  std::unique_ptr<const SherpaOnnxOfflineStream, StreamDeleter> stream(
      hints && !text::trim(*hints).empty()
          ? SherpaOnnxCreateOfflineStreamWithHotwords(recognizer.get(), hints->c_str())
          : SherpaOnnxCreateOfflineStream(recognizer.get()));
  if (!stream) return fail("parakeet produced no result");
  SherpaOnnxAcceptWaveformOffline(stream.get(), 16000, samples.data(), static_cast<int32_t>(samples.size()));
  SherpaOnnxDecodeOfflineStream(recognizer.get(), stream.get());
  std::unique_ptr<const char, JsonDeleter> result(SherpaOnnxGetOfflineStreamResultAsJson(stream.get()));
  if (!result) return fail("parakeet produced no result");
  auto parsed = json::parse(result.get());
  std::string text;
  // Missing JSON, JSON that does not parse, and JSON without "text" all fail with the same
  // message.
  if (!parsed || !json::require_field(*parsed, "text", text)) return fail("parakeet produced no result");
  return std::string(text::trim(text));
}

}  // namespace providers::parakeet

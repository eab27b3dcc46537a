#pragma once
// The Parakeet transducer through sherpa-onnx: building the offline recognizer and decoding a
// waveform with it. The only file that touches the sherpa-onnx C API.

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "result.h"

struct SherpaOnnxOfflineRecognizer;

namespace providers::parakeet {

// The four files of a Parakeet model; an empty path where the entry has no such file.
struct ParakeetConfig {
  std::string encoder;
  std::string decoder;
  std::string joiner;
  std::string tokens;
};

struct RecognizerDeleter {
  void operator()(const SherpaOnnxOfflineRecognizer* recognizer) const;
};
// An offline recognizer; destroyed with the library's own function when dropped.
using Recognizer = std::unique_ptr<const SherpaOnnxOfflineRecognizer, RecognizerDeleter>;

// Creates the recognizer on the CPU with a thread per CPU the process may use (at most 8: ONNX
// Runtime's pool is fixed for the recognizer's life), greedy search, or modified beam search
// when `beam`. Fails with "local model damaged, re-download in Settings".
Result<Recognizer> build_recognizer(const ParakeetConfig& config, bool beam);

// Decodes 16 kHz samples; a non-blank `hints` becomes the stream's hotwords (untrimmed).
// Returns the trimmed text, or fails with "parakeet produced no result".
Result<std::string> transcribe_samples(const Recognizer& recognizer, std::span<const float> samples,
                                       const std::optional<std::string>& hints);

}  // namespace providers::parakeet

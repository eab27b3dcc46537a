#pragma once
// On-device transcription: the host that keeps at most one speech engine (whisper.cpp or the
// Parakeet transducer) loaded between dictations, the whisper decode, and WAV reading.
// The only file that touches the whisper.cpp and ggml APIs.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "providers/parakeet.h"
#include "providers/transcriber.h"
#include "result.h"
#include "runtime/runtime.h"

struct whisper_context;

namespace providers::local {

// Fewer samples than this (1.2 s at 16 kHz) are padded with zeros before decoding.
inline constexpr size_t kMinSamples = 19200;
inline constexpr std::chrono::seconds kSweepInterval{60};
inline constexpr std::chrono::seconds kIdleLimit{600};

// Which engine reads a model's files.
enum class Engine { Whisper, Parakeet, Formatter };

// What the host needs of a catalogue entry: its id, its engine and where each file of it
// lies with the size it must have, in catalogue order.
struct ModelFiles {
  struct File {
    std::filesystem::path path;
    uint64_t size = 0;
  };
  std::string id;
  Engine engine = Engine::Whisper;
  std::vector<File> files;
};

// A whisper.cpp context, shared so that dropping the loaded model never frees it under a decode.
using WhisperContext = std::shared_ptr<whisper_context>;

using LoadedEngine = std::variant<WhisperContext, parakeet::Recognizer>;

using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct LoadedModel {
  LoadedEngine engine;
  std::string key;  // the model id, with "#beam" appended for a beam-search recognizer
  std::chrono::steady_clock::time_point last_used;
};

struct HostState {
  std::optional<LoadedModel> loaded;

  // Makes the engine for `model` (beam search when `beam`, Parakeet only) the loaded one,
  // dropping any other first; checks the files' presence and sizes before loading.
  // REQUIRES: the host's lock. Fails with the user-facing message; the state is then empty.
  Status ensure_loaded(const ModelFiles& model, bool beam, std::chrono::steady_clock::time_point now);
};

// Holds at most one loaded speech engine. Every operation takes the one lock and holds it for
// its whole run, loading included, so decodes run one after another. Safe from any thread.
// An exception escaping a job (none is expected of the C libraries) releases the lock and
// leaves the loaded engine in place.
class ModelHost {
 public:
  explicit ModelHost(Clock clock = std::chrono::steady_clock::now);
  ModelHost(const ModelHost&) = delete;
  ModelHost& operator=(const ModelHost&) = delete;

  // Loads or swaps the engine as needed and decodes 16 kHz samples; the trimmed transcript,
  // or the failure message. Blocking: call it on the speech engine's thread (`runtime::Lane::Speech`).
  Result<std::string> transcribe(const ModelFiles& model, bool beam, std::span<const float> samples,
                                 const std::optional<std::string>& language,
                                 const std::optional<std::string>& hints);

  // Drops the loaded engine, if any; waits for a running decode.
  void unload();
  // Drops the loaded engine only if its key is `id` or `id` + "#beam"; waits for a running decode.
  void unload_if(std::string_view id);
  // Whole seconds since the engine was last used; none when nothing is loaded.
  std::optional<uint64_t> idle_secs();
  // The key of the loaded engine; none when nothing is loaded.
  std::optional<std::string> loaded_key();

 private:
  Clock clock_;
  std::mutex mu_;
  HostState state_;
};

// Beam search is asked for only for a Parakeet model with a hint that is not blank.
bool wants_beam(const ModelFiles& model, const std::optional<std::string>& hints);

// The on-device transcriber of one dictation: decodes the WAV, pads it to `kMinSamples` and
// hands the decode to the host on the speech engine's thread. Fails only with `Other`; the model name
// is the catalogue id and the cost 0.
class LocalTranscriber : public Transcriber {
 public:
  // `model` holds the entry's files where they lie now, in the current data directory.
  LocalTranscriber(runtime::Runtime& rt, std::shared_ptr<ModelHost> host, ModelFiles model);

  runtime::Task<TranscriptionOutcome> transcribe(const TranscriptionRequest& request) override;
  std::string model() const override;

 private:
  runtime::Runtime& rt_;
  std::shared_ptr<ModelHost> host_;
  std::shared_ptr<const ModelFiles> model_;
};

// Starts the task that every `interval` unloads an engine idle for `limit` or longer; returns at
// once and never stops. The unload runs on the blocking pool.
void spawn_idle_sweeper(runtime::Runtime& rt, std::shared_ptr<ModelHost> host,
                        std::chrono::steady_clock::duration interval = kSweepInterval,
                        std::chrono::seconds limit = kIdleLimit);

// Every sample of a WAV file, read as signed 16-bit and scaled by 1/32768, in file order
// (channels interleaved; rate and channel count are not checked). Fails with "bad wav: ..."
// or "bad wav sample: ..." and the reader's description.
Result<std::vector<float>> decode_wav_16k_mono(std::span<const uint8_t> wav);

// Zeros appended up to `kMinSamples`; longer audio is left as it is.
void pad_to_minimum(std::vector<float>& samples);

// A greedy whisper decode of `samples` with a fresh decoding state: `language` or "auto", the
// hints as initial prompt, segments of no-speech probability 0.9 or more left out, the rest
// joined and trimmed. Fails with "whisper {state|inference|segment text}: {description}".
Result<std::string> run_inference(const WhisperContext& context, std::span<const float> samples,
                                  const std::optional<std::string>& language,
                                  const std::optional<std::string>& hints);

// The Parakeet roles found by the ends of the model's file names; empty paths where missing.
parakeet::ParakeetConfig parakeet_config_for(const ModelFiles& model);

// Installs, once per process, whisper.cpp and ggml log callbacks that discard every message.
void silence_engine_logs();

}  // namespace providers::local

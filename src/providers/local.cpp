#include "providers/local.h"

#include <fmt/format.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <whisper.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "artifacts.h"
#include "engine_cpus.h"
#include "engine_runtime.h"
#include "json/json.h"
#include "runtime/idle_sweeper.h"
#include "text.h"

namespace providers::local {
namespace {

constexpr std::string_view kBeamSuffix = "#beam";

std::string engine_error_or(std::string_view fallback) { return engine_runtime::take_error(fallback); }

std::string key_for(std::string_view id, bool beam) {
  std::string key(id);
  if (beam) key += kBeamSuffix;
  return key;
}

Result<WhisperContext> load_whisper(const std::filesystem::path& file) {
  silence_engine_logs();
  whisper_context_params params = whisper_context_default_params();
  // On a machine with a GPU back end whisper.cpp takes the first GPU device; without one it
  // runs on the CPU.
  params.use_gpu = true;
  params.flash_attn = false;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  engine_runtime::clear_error();
  whisper_context* context = whisper_init_from_file_with_params_no_state(file.c_str(), params);
  if (context == nullptr) {
    return fail(fmt::format("model damaged, re-download in Settings ({})", engine_error_or("failed to load the model")));
  }
  return WhisperContext(context, whisper_free);
}

struct StateDeleter {
  void operator()(whisper_state* state) const { whisper_free_state(state); }
};

// libsndfile reads the WAV from memory through these.
struct MemoryFile {
  std::span<const uint8_t> bytes;
  sf_count_t pos = 0;
};

sf_count_t mem_length(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size()); }

sf_count_t mem_seek(sf_count_t offset, int whence, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  const auto size = static_cast<sf_count_t>(f->bytes.size());
  sf_count_t target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? f->pos + offset : size + offset;
  f->pos = std::clamp<sf_count_t>(target, 0, size);
  return f->pos;
}

sf_count_t mem_read(void* out, sf_count_t count, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  const sf_count_t n = std::clamp<sf_count_t>(static_cast<sf_count_t>(f->bytes.size()) - f->pos, 0, count);
  std::memcpy(out, f->bytes.data() + f->pos, static_cast<size_t>(n));
  f->pos += n;
  return n;
}

sf_count_t mem_write(const void*, sf_count_t, void*) { return 0; }

sf_count_t mem_tell(void* user) { return static_cast<MemoryFile*>(user)->pos; }

constexpr uint16_t kWaveFormatPcm = 1;
constexpr uint16_t kWaveFormatExtensible = 0xFFFE;

// The format tag of the first "fmt " chunk of a RIFF/WAVE file, or none when
// the chunks end first.
std::optional<uint16_t> wave_format_tag(std::span<const uint8_t> wav) {
  auto u32 = [&](size_t at) {
    return uint32_t{wav[at]} | uint32_t{wav[at + 1]} << 8 | uint32_t{wav[at + 2]} << 16 | uint32_t{wav[at + 3]} << 24;
  };
  for (size_t at = 12; at + 8 <= wav.size();) {
    const uint32_t size = u32(at + 4);
    if (std::memcmp(wav.data() + at, "fmt ", 4) == 0) {
      if (at + 10 > wav.size()) return std::nullopt;
      return static_cast<uint16_t>(wav[at + 8] | wav[at + 9] << 8);
    }
    // Chunks are padded to an even length.
    at += 8 + static_cast<size_t>(size) + (size & 1);
  }
  return std::nullopt;
}

// A window without speech comes back from whisper as a bracketed caption of its own,
// "[BLANK_AUDIO]" above all, not always past the no-speech mark: a caption made of a phrase the
// hallucination filter knows.
bool caption_of_no_speech(std::string_view segment) {
  const std::string_view t = text::trim(segment);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
  const std::string_view inner = t.substr(1, t.size() - 2);
  return inner.find_first_of("[]") == std::string_view::npos && artifacts::is_artifact(inner, true);
}

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

}  // namespace

void silence_engine_logs() { engine_runtime::install_log_hook(); }

Status HostState::ensure_loaded(const ModelFiles& model, bool beam, std::chrono::steady_clock::time_point now) {
  const std::string key = key_for(model.id, beam);
  if (loaded && loaded->key == key) return {};
  loaded.reset();
  for (const auto& file : model.files) {
    struct stat st {};
    if (::stat(file.path.c_str(), &st) != 0) return fail("local model missing, download it in Settings");
    const auto length = static_cast<uint64_t>(st.st_size);
    if (length != file.size) {
      return fail(fmt::format("model damaged, re-download in Settings (size {} \u2260 {})", length, file.size));
    }
  }
  if (model.engine == Engine::Formatter) {
    return fail("the auto formatter is not a speech model, choose one in Settings");
  }
  if (model.engine == Engine::Parakeet) {
    auto recognizer = parakeet::build_recognizer(parakeet_config_for(model), beam);
    if (!recognizer) return fail(recognizer.error());
    loaded = LoadedModel{std::move(*recognizer), key, now};
    return {};
  }
  if (model.files.empty()) return fail("local model missing, download it in Settings");
  auto context = load_whisper(model.files.front().path);
  if (!context) return fail(context.error());
  loaded = LoadedModel{std::move(*context), key, now};
  return {};
}

ModelHost::ModelHost(Clock clock) : clock_(std::move(clock)) {}

Result<std::string> ModelHost::transcribe(const ModelFiles& model, bool beam, std::span<const float> samples,
                                          const std::optional<std::string>& language,
                                          const std::optional<std::string>& hints) {
  std::lock_guard lock(mu_);
  if (auto st = state_.ensure_loaded(model, beam, clock_()); !st) return fail(st.error());
  LoadedModel& loaded = *state_.loaded;
  Result<std::string> text = std::holds_alternative<parakeet::Recognizer>(loaded.engine)
                                 ? parakeet::transcribe_samples(std::get<parakeet::Recognizer>(loaded.engine),
                                                                samples, hints)
                                 : run_inference(std::get<WhisperContext>(loaded.engine), samples, language, hints);
  if (text) loaded.last_used = clock_();
  return text;
}

void ModelHost::unload() {
  std::lock_guard lock(mu_);
  state_.loaded.reset();
}

void ModelHost::unload_if(std::string_view id) {
  std::lock_guard lock(mu_);
  if (state_.loaded && (state_.loaded->key == id || state_.loaded->key == key_for(id, true))) state_.loaded.reset();
}

std::optional<uint64_t> ModelHost::idle_secs() {
  std::lock_guard lock(mu_);
  if (!state_.loaded) return std::nullopt;
  const auto idle = std::chrono::duration_cast<std::chrono::seconds>(clock_() - state_.loaded->last_used).count();
  return static_cast<uint64_t>(std::max<int64_t>(idle, 0));
}

std::optional<std::string> ModelHost::loaded_key() {
  std::lock_guard lock(mu_);
  if (!state_.loaded) return std::nullopt;
  return state_.loaded->key;
}

bool wants_beam(const ModelFiles& model, const std::optional<std::string>& hints) {
  return model.engine == Engine::Parakeet && hints && !text::trim(*hints).empty();
}

LocalTranscriber::LocalTranscriber(runtime::Runtime& rt, std::shared_ptr<ModelHost> host, ModelFiles model)
    : rt_(rt), host_(std::move(host)), model_(std::make_shared<const ModelFiles>(std::move(model))) {}

std::string LocalTranscriber::model() const { return model_->id; }

runtime::Task<TranscriptionOutcome> LocalTranscriber::transcribe(const TranscriptionRequest& request) {
  auto samples = decode_wav_16k_mono(request.wav);
  if (!samples) co_return std::unexpected(ProviderError::other(samples.error()));
  pad_to_minimum(*samples);
  const bool beam = wants_beam(*model_, request.hints);
  // The job owns everything it reads: an abandoned wait leaves it running to its end.
  auto job = [host = host_, model = model_, beam, samples = std::move(*samples), language = request.language,
              hints = request.hints]() -> Result<std::string> {
    try {
      return host->transcribe(*model, beam, samples, language, hints);
    } catch (...) {
      return fail("local inference task failed: " + runtime::describe(std::current_exception()));
    }
  };
  Result<Result<std::string>> outcome = co_await runtime::spawn_on_lane(rt_, runtime::Lane::Speech, job);
  if (!outcome) co_return std::unexpected(ProviderError::other("local inference task failed: " + outcome.error()));
  if (!*outcome) co_return std::unexpected(ProviderError::other(outcome->error()));
  co_return TranscriptionResult{std::move(**outcome), model_->id, 0.0};
}

void spawn_idle_sweeper(runtime::Runtime& rt, std::shared_ptr<ModelHost> host,
                        std::chrono::steady_clock::duration interval, std::chrono::seconds limit) {
  runtime::spawn_idle_sweeper(rt, std::move(host), interval, limit);
}

Result<std::vector<float>> decode_wav_16k_mono(std::span<const uint8_t> wav) {
  // Only a RIFF/WAVE container is handed to the reader: it would otherwise try
  // every format it knows on whatever it is given.
  auto tag = [&](size_t at, std::string_view expected) {
    return wav.size() >= at + 4 && std::memcmp(wav.data() + at, expected.data(), 4) == 0;
  };
  if (!tag(0, "RIFF") || !tag(8, "WAVE")) return fail("bad wav: not a RIFF WAVE file");
  // Nor is a WAVE file whose samples are not PCM: the reader would hand them
  // to a decoder of its own (MPEG, GSM, ...), which has its say on stderr.
  if (auto format = wave_format_tag(wav); format && *format != kWaveFormatPcm && *format != kWaveFormatExtensible) {
    return fail("bad wav sample: samples are not 16-bit PCM");
  }
  MemoryFile memory{wav};
  SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open_virtual(&io, SFM_READ, &info, &memory));
  if (!file) return fail(fmt::format("bad wav: {}", sf_strerror(nullptr)));
  // The plain header and the extensible one (WAVE_FORMAT_EXTENSIBLE) both carry PCM.
  const int container = info.format & SF_FORMAT_TYPEMASK;
  if (container != SF_FORMAT_WAV && container != SF_FORMAT_WAVEX) return fail("bad wav: not a RIFF WAVE file");
  if ((info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16) return fail("bad wav sample: samples are not 16-bit PCM");
  // The engines take 16 kHz mono as it stands; other audio would be read as
  // if it were, and come out as noise at the wrong speed.
  if (info.channels != 1) return fail(fmt::format("bad wav: {} channels, expected mono", info.channels));
  if (info.samplerate != 16000) {
    return fail(fmt::format("bad wav: sample rate {} Hz, expected 16000 Hz", info.samplerate));
  }
  const auto claimed = static_cast<size_t>(std::max<sf_count_t>(info.frames, 0)) * static_cast<size_t>(std::max(info.channels, 1));
  // A header may promise more samples than the bytes hold; never allocate past the bytes.
  const size_t count = std::min(claimed, wav.size() / 2);
  std::vector<short> raw(count);
  const sf_count_t got = sf_read_short(file.get(), raw.data(), static_cast<sf_count_t>(count));
  if (got != static_cast<sf_count_t>(claimed)) {
    const bool reader_error = sf_error(file.get()) != SF_ERR_NO_ERROR;
    return fail(fmt::format("bad wav sample: {}", reader_error ? sf_strerror(file.get()) : "unexpected end of data"));
  }
  std::vector<float> samples(count);
  std::transform(raw.begin(), raw.end(), samples.begin(), [](short s) { return static_cast<float>(s) / 32768.0f; });
  return samples;
}

void pad_to_minimum(std::vector<float>& samples) {
  if (samples.size() < kMinSamples) samples.resize(kMinSamples, 0.0f);
}

Result<std::string> run_inference(const WhisperContext& context, std::span<const float> samples,
                                  const std::optional<std::string>& language,
                                  const std::optional<std::string>& hints) {
  engine_runtime::clear_error();
  std::unique_ptr<whisper_state, StateDeleter> state(whisper_init_state(context.get()));
  if (!state) return fail(fmt::format("whisper state: {}", engine_error_or("failed to create the decoding state")));
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 1;
  params.language = language ? language->c_str() : "auto";
  params.initial_prompt = hints ? hints->c_str() : nullptr;
  // Chosen now, from the CPUs other programs leave free: a decoder thread without a core of its
  // own holds up every other at ggml's barriers.
  params.n_threads = engine_runtime::threads_for_job(engine_runtime::kWhisperWhenNoneFree);
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  const int rc = whisper_full_with_state(context.get(), state.get(), params, samples.data(),
                                         static_cast<int>(samples.size()));
  if (rc != 0) {
    return fail(fmt::format("whisper inference: {}", engine_error_or(fmt::format("decoding failed (code {})", rc))));
  }
  // Beside speech, captions of no speech are not the user's words; alone they stay, for the
  // hallucination filter to take as heard nothing.
  std::string joined, speech;
  const int segments = whisper_full_n_segments_from_state(state.get());
  for (int i = 0; i < segments; ++i) {
    if (whisper_full_get_segment_no_speech_prob_from_state(state.get(), i) >= 0.9f) continue;
    const char* segment = whisper_full_get_segment_text_from_state(state.get(), i);
    const std::string_view piece = segment == nullptr ? std::string_view{} : std::string_view(segment);
    if (!json::is_valid_utf8(piece)) return fail("whisper segment text: invalid UTF-8");
    joined += piece;
    if (!caption_of_no_speech(piece)) speech += piece;
  }
  const std::string_view kept = text::trim(speech);
  return std::string(kept.empty() ? text::trim(joined) : kept);
}

parakeet::ParakeetConfig parakeet_config_for(const ModelFiles& model) {
  auto find = [&](std::string_view tail) {
    for (const auto& file : model.files) {
      const std::string path = file.path.string();
      if (path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0) return path;
    }
    return std::string();
  };
  return {find("encoder.int8.onnx"), find("decoder.int8.onnx"), find("joiner.int8.onnx"), find("tokens.txt")};
}

}  // namespace providers::local

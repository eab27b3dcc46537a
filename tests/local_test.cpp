/*
 * Tests the local speech provider, bottom to top: WAV decoding and padding to a minimum length,
 * how Parakeet files are given their roles, the ModelHost that checks files, loads one engine
 * under a key, unloads it and sweeps it when idle, and the LocalTranscriber that runs the host on
 * a runtime. HostTest loads a small Whisper model path and a synthesized speech recording once per
 * suite. Each test then gets a fresh host whose clock the test moves by hand, so idle time can be
 * stepped in whole seconds. wav_bytes writes headers by hand, so the decoder's error paths can be
 * reached one field at a time.
 */
#include "providers/local.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <whisper.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <thread>

#include "fixtures/parakeet_files.h"
#include "fixtures/speech.h"
#include "fixtures/whisper_files.h"
#include "runtime/runtime.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "text.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using providers::local::Engine;
using providers::local::ModelFiles;
using providers::local::ModelHost;

// The file is filled with 'x', so it can be given any size the checks expect while never being a
// real model.
void write_bytes(const fs::path& path, size_t size) { testing_support::write_file(path, std::string(size, 'x')); }

// The expected size is the file's present size, so the host's size check always passes and only
// loading is tested.
ModelFiles whisper_model(const std::string& id, const fs::path& file) {
  return {id, Engine::Whisper, {{file, fs::file_size(file)}}};
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A hand-written PCM WAV header: the recorder's own 44-byte layout, any rate and channel count;
// with `extensible`, the WAVE_FORMAT_EXTENSIBLE layout with the PCM sub-format.
std::vector<uint8_t> wav_bytes(const std::vector<int16_t>& samples, uint32_t rate = 16000, uint16_t channels = 1,
                               uint16_t format = 1, uint16_t bits = 16, bool extensible = false) {
  std::vector<uint8_t> out;
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i))); };
  auto u16 = [&](uint16_t v) { out.push_back(static_cast<uint8_t>(v)); out.push_back(static_cast<uint8_t>(v >> 8)); };
  // The data length counts two bytes per sample, so four samples give 8 bytes.
  const auto data = static_cast<uint32_t>(samples.size() * 2);
  const uint32_t fmt_size = extensible ? 40 : 16;
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size counts every byte after this field: "WAVE" (4), the fmt chunk header (8), the
  // fmt body, the data chunk header (8) and the data. Three plain samples give 20 + 16 + 6 = 42,
  // for a 50-byte file.
  u32(20 + fmt_size + data);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  u32(fmt_size);
  // In the extensible layout the tag is 0xFFFE and the `format` argument is not used.
  u16(extensible ? 0xFFFE : format);
  u16(channels);
  u32(rate);
  // Byte rate and block alignment follow from the fields: 16000 Hz mono 16-bit gives 32000 bytes/s
  // and a 2-byte block; 44100 Hz stereo gives 176400 and 4.
  u32(rate * channels * bits / 8);
  u16(static_cast<uint16_t>(channels * bits / 8));
  u16(bits);
  if (extensible) {
    u16(22);    // size of the extension
    u16(bits);  // valid bits per sample
    u32(4);     // front centre
    // KSDATAFORMAT_SUBTYPE_PCM
    out.insert(out.end(), {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
                           0x71});
  }
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  u32(data);
  // Each sample goes out as two little-endian bytes; the cast to uint16_t keeps the
  // two's-complement bits, so -32768 is written as 00 80.
  for (int16_t s : samples) u16(static_cast<uint16_t>(s));
  return out;
}

// The struct layouts in the headers are those of the linked library: each default-parameter
// function, called with a buffer of our own as its hidden result pointer, writes exactly
// sizeof bytes, and known defaults sit at the offsets the header gives them.
template <typename T, typename... Args>
size_t written_extent(void* fn, Args... args) {
  using Raw = void* (*)(void*, Args...);
  // The buffer is filled twice with different canary bytes, so a byte the function writes that
  // happens to equal one canary still shows up in the other pass. Each pass scans back from the
  // end for the last changed byte, and the larger of the two ends is kept.
  size_t extent = 0;
  for (unsigned char canary : {0xA5, 0x5A}) {
    std::vector<unsigned char> buf(4096, canary);
    reinterpret_cast<Raw>(fn)(buf.data(), args...);
    for (size_t i = buf.size(); i > 0; --i) {
      if (buf[i - 1] != canary) {
        extent = std::max(extent, i);
        break;
      }
    }
  }
  // Trailing padding may go unwritten, so the extent is rounded up to the type's alignment. An
  // extent of 13 with alignment 8 gives (13 + 7) / 8 * 8 = 16.
  return (extent + alignof(T) - 1) / alignof(T) * alignof(T);
}

// A matching size alone would not catch fields at shifted offsets, so the defaults read back
// through the header's field names are checked as well.
TEST(LocalEngines, HeadersMatchTheLinkedLibrary) {
  EXPECT_EQ(written_extent<whisper_full_params>(reinterpret_cast<void*>(&whisper_full_default_params),
                                                static_cast<int>(WHISPER_SAMPLING_GREEDY)),
            sizeof(whisper_full_params));
  EXPECT_EQ(written_extent<whisper_context_params>(reinterpret_cast<void*>(&whisper_context_default_params)),
            sizeof(whisper_context_params));
  const whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  EXPECT_EQ(p.strategy, WHISPER_SAMPLING_GREEDY);
  EXPECT_EQ(p.n_max_text_ctx, 16384);
  EXPECT_STREQ(p.language, "en");
  EXPECT_EQ(p.temperature_inc, 0.2f);
  EXPECT_EQ(p.no_speech_thold, 0.6f);
  EXPECT_EQ(p.greedy.best_of, 5);
  EXPECT_EQ(p.grammar_penalty, 100.0f);
  EXPECT_EQ(p.vad_params.samples_overlap, 0.1f);
  const whisper_context_params c = whisper_context_default_params();
  EXPECT_TRUE(c.use_gpu);
  EXPECT_EQ(c.dtw_n_top, -1);
  EXPECT_EQ(c.dtw_mem_size, size_t{1024} * 1024 * 128);
}

TEST(DecodeWav, SamplesScaledInEitherHeaderLayout) {
  // Samples are scaled by 1/32768: -32768 becomes -1.0, 16384 becomes 0.5, and 32767 stays just
  // under 1.0.
  const std::vector<float> expected{0.0f, -1.0f, 32767.0f / 32768.0f, 0.5f};
  for (bool extensible : {false, true}) {
    auto mono = providers::local::decode_wav_16k_mono(wav_bytes({0, -32768, 32767, 16384}, 16000, 1, 1, 16, extensible));
    ASSERT_TRUE(mono) << mono.error();
    EXPECT_EQ(*mono, expected);
  }
}

TEST(DecodeWav, UnreadableInputsNameTheReaderError) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* prefix;
  };
  // Cut at 20 bytes, the file ends right after the fmt size field, before any format fields.
  auto truncated = wav_bytes({1, 2, 3});
  truncated.resize(20);
  // Format tag 3 with 32 bits: a float layout the decoder must refuse at the sample stage.
  auto float_wav = wav_bytes({0, 0, 0, 0}, 16000, 1, 3, 32);
  const std::vector<Case> cases = {
      {"empty", {}, "bad wav: "},
      {"not audio", std::vector<uint8_t>(100, 'z'), "bad wav: "},
      {"cut inside the header", truncated, "bad wav: "},
      {"float samples", float_wav, "bad wav sample: "},
      {"MPEG samples", wav_bytes({0, 0}, 16000, 1, 0x55), "bad wav sample: "},
      {"stereo", wav_bytes({1, 2, 3, 4}, 16000, 2), "bad wav: 2 channels, expected"},
      {"44.1 kHz", wav_bytes({1, 2}, 44100), "bad wav: sample rate 44100 Hz, expected"},
      {"44.1 kHz stereo, extensible", wav_bytes({1, 2, 3, 4}, 44100, 2, 1, 16, true), "bad wav: 2 channels"},
      {"another container", {'f', 'L', 'a', 'C', 0, 0, 0, 34, 'W', 'A', 'V', 'E'}, "bad wav: not a RIFF"},
  };
  for (const auto& c : cases) {
    auto out = providers::local::decode_wav_16k_mono(c.bytes);
    ASSERT_FALSE(out) << c.what;
    // rfind(prefix, 0) == 0 means the error starts with the prefix, and the size check requires
    // some detail after it.
    EXPECT_EQ(out.error().rfind(c.prefix, 0), 0u) << c.what << ": " << out.error();
    EXPECT_GT(out.error().size(), std::strlen(c.prefix)) << c.what;
  }
}

TEST(DecodeWav, ShortAudioPaddedToTheMinimum) {
  // 8000 samples is half a second at 16 kHz. Padding brings it to 19200 (1.2 s) with trailing
  // zeros and keeps the original samples; 19200 or more is left as is.
  std::vector<float> short_audio(8000, 0.25f);
  providers::local::pad_to_minimum(short_audio);
  ASSERT_EQ(short_audio.size(), 19200u);
  EXPECT_EQ(short_audio[7999], 0.25f);
  EXPECT_TRUE(std::all_of(short_audio.begin() + 8000, short_audio.end(), [](float s) { return s == 0.0f; }));

  for (size_t n : {size_t{19200}, size_t{20000}}) {
    std::vector<float> audio(n, 0.5f);
    providers::local::pad_to_minimum(audio);
    EXPECT_EQ(audio.size(), n);
  }
}

TEST(ParakeetConfig, RolesFoundByFileNameEnds) {
  // The files are listed out of order and with no decoder; roles come from how each name ends, and
  // a role with no file stays an empty string.
  ModelFiles m{"parakeet-tdt-0.6b-v3", Engine::Parakeet,
               {{"/m/p/tokens.txt", 1}, {"/m/p/joiner.int8.onnx", 1}, {"/m/p/encoder.int8.onnx", 1}}};
  auto c = providers::local::parakeet_config_for(m);
  EXPECT_EQ(c.encoder, "/m/p/encoder.int8.onnx");
  EXPECT_EQ(c.decoder, "");
  EXPECT_EQ(c.joiner, "/m/p/joiner.int8.onnx");
  EXPECT_EQ(c.tokens, "/m/p/tokens.txt");
}

class HostTest : public ::testing::Test {
 protected:
  // Runs once for the suite. The model path, the WAV bytes and the decoded samples go into statics
  // that every HostTest shares.
  static void SetUpTestSuite() {
    auto model = fixtures::tiny_en_model();
    ASSERT_TRUE(model) << model.error();
    tiny_ = *model;
    auto wav = fixtures::spoken_wav("Hello world. This is a test of the dictation program.");
    ASSERT_TRUE(wav) << wav.error();
    speech_wav_ = *wav;
    auto samples = providers::local::decode_wav_16k_mono(*wav);
    ASSERT_TRUE(samples) << samples.error();
    speech_ = *samples;
  }

  // A clock the test moves by hand.
  std::shared_ptr<std::atomic<int64_t>> offset_s = std::make_shared<std::atomic<int64_t>>(0);
  // How often the host has read the clock: a loaded host reads it on each idle check.
  std::shared_ptr<std::atomic<int>> clock_reads = std::make_shared<std::atomic<int>>(0);
  // Each clock read counts itself and returns the steady_clock epoch plus the offset. The lambda
  // holds copies of both shared_ptrs, so the counters live as long as the host does.
  std::shared_ptr<ModelHost> host = std::make_shared<ModelHost>([o = offset_s, n = clock_reads] {
    ++*n;
    return std::chrono::steady_clock::time_point{} + std::chrono::seconds(o->load());
  });
  testing_support::TempDir dir;
  static inline fs::path tiny_;
  static inline std::vector<float> speech_;
  static inline std::vector<uint8_t> speech_wav_;

  // Transcribes the suite's shared speech with the given entry, beam flag and hints.
  Result<std::string> decode(const ModelFiles& m, bool beam = false, std::optional<std::string> hints = std::nullopt) {
    return host->transcribe(m, beam, speech_, std::nullopt, hints);
  }
};

TEST_F(HostTest, RealModelTranscribesSpeechAndStaysLoaded) {
  // A copy the test may delete: once loaded, the files are not looked at again.
  const fs::path copy = dir.path() / "ggml-base-q5_1.bin";
  // A copy is used so it can be deleted once loaded.
  fs::copy_file(tiny_, copy);
  const auto m = whisper_model("base-q5_1", copy);
  auto text = decode(m);
  ASSERT_TRUE(text) << text.error();
  EXPECT_NE(lower(*text).find("hello world"), std::string::npos) << *text;
  EXPECT_NE(lower(*text).find("dictation"), std::string::npos) << *text;
  // The text must come back trimmed at both ends.
  EXPECT_FALSE(std::isspace(static_cast<unsigned char>(text->front())));
  EXPECT_FALSE(std::isspace(static_cast<unsigned char>(text->back())));
  EXPECT_EQ(host->loaded_key(), "base-q5_1");

  // With the file removed, the next decodes still succeed, because the host keeps the loaded
  // engine under the same key.
  fs::remove(copy);
  // Non-blank hints become the prompt without changing the key; empty hints are a prompt too.
  for (std::optional<std::string> hints : {std::optional<std::string>("Ostrel, dictation"), std::optional<std::string>("")}) {
    auto again = decode(m, false, hints);
    ASSERT_TRUE(again) << again.error();
    EXPECT_NE(lower(*again).find("hello"), std::string::npos) << *again;
    EXPECT_EQ(host->loaded_key(), "base-q5_1");
  }
}

// Held on in silence after speaking: whisper gives the silent window a segment of its own that
// reads "[BLANK_AUDIO]", below the no-speech mark. Beside speech it is not the user's text;
// alone it stays, for the hallucination filter to take as heard nothing.
TEST_F(HostTest, ACaptionOfSilenceBesideSpeechIsLeftOut) {
  const auto m = whisper_model("base-q5_1", tiny_);
  auto wav = fixtures::spoken_wav("The second part is about the new office and when we can move into it.");
  ASSERT_TRUE(wav) << wav.error();
  auto samples = providers::local::decode_wav_16k_mono(*wav);
  ASSERT_TRUE(samples) << samples.error();
  // Appends 40 s of silence (40 × 16000 samples) after the speech.
  samples->resize(samples->size() + 40 * 16000, 0.0f);
  auto text = host->transcribe(m, false, *samples, std::nullopt, std::nullopt);
  ASSERT_TRUE(text) << text.error();
  EXPECT_NE(lower(*text).find("the new office"), std::string::npos) << *text;
  EXPECT_TRUE(text->ends_with("move into it.")) << *text;

  // Silence on its own keeps the caption as the whole result.
  auto silence = host->transcribe(m, false, std::vector<float>(40 * 16000, 0.0f), std::nullopt, std::nullopt);
  ASSERT_TRUE(silence) << silence.error();
  EXPECT_EQ(*silence, "[BLANK_AUDIO]");
}

TEST_F(HostTest, FileChecksComeBeforeLoadingAndDropTheOldEngine) {
  // A model is loaded first, so the failure below can be seen to drop it.
  ASSERT_TRUE(decode(whisper_model("small-q5_1", tiny_)));
  ASSERT_EQ(host->loaded_key(), "small-q5_1");

  const fs::path short_file = dir.path() / "ggml-base-q5_1.bin";
  // One byte short of the expected size: the size check fails before any load, the message gives
  // both sizes, and the loaded key is cleared.
  write_bytes(short_file, 1023);
  auto damaged = decode({"base-q5_1", Engine::Whisper, {{short_file, 1024}}});
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error(), "model damaged, re-download in Settings (size 1023 \u2260 1024)");
  EXPECT_EQ(host->loaded_key(), std::nullopt);

  struct Case {
    const char* what;
    ModelFiles model;
    std::string message;
  };
  const fs::path a = dir.path() / "a.bin", b = dir.path() / "b.bin";
  write_bytes(a, 10);
  write_bytes(b, 20);
  // Four files of matching size but 'x' contents pass the file checks and fail only when the
  // recognizer loads them.
  ModelFiles junk_parakeet{"parakeet-tdt-0.6b-v3", Engine::Parakeet, {}};
  fs::create_directories(dir.path() / "parakeet");
  for (const char* name : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"}) {
    write_bytes(dir.path() / "parakeet" / name, 64);
    junk_parakeet.files.push_back({dir.path() / "parakeet" / name, 64});
  }
  // Files are checked in listed order: in "first failing file wins", b's size mismatch is reported
  // before the missing second file is reached. A Formatter entry is refused whatever its files.
  const std::vector<Case> cases = {
      {"missing file", {"base-q5_1", Engine::Whisper, {{dir.path() / "nope.bin", 10}}},
       "local model missing, download it in Settings"},
      {"second file missing", {"parakeet-tdt-0.6b-v3", Engine::Parakeet, {{a, 10}, {dir.path() / "tokens.txt", 5}}},
       "local model missing, download it in Settings"},
      {"first failing file wins", {"x", Engine::Whisper, {{b, 21}, {dir.path() / "nope", 1}}},
       "model damaged, re-download in Settings (size 20 \u2260 21)"},
      {"formatter entry", {"s1-mini", Engine::Formatter, {{a, 10}, {b, 20}}},
       "the auto formatter is not a speech model, choose one in Settings"},
      {"parakeet files that are not ONNX", junk_parakeet, "local model damaged, re-download in Settings"},
      {"parakeet files of the right size but no model",
       {"parakeet-tdt-0.6b-v3", Engine::Parakeet, {{a, 10}, {b, 20}}},
       "local model damaged, re-download in Settings"},
  };
  for (const auto& c : cases) {
    auto out = decode(c.model);
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(out.error(), c.message) << c.what;
    EXPECT_EQ(host->loaded_key(), std::nullopt) << c.what;
  }

  // Ten bytes of 'x' with a matching size pass the checks, and the loader's own reason ("bad
  // magic") is carried inside the damaged message.
  auto garbage = decode(whisper_model("base-q5_1", a));
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().rfind("model damaged, re-download in Settings (", 0), 0u) << garbage.error();
  EXPECT_NE(garbage.error().find("bad magic"), std::string::npos) << garbage.error();

  // A failed load leaves the host empty and the next decode starts again from the files.
  EXPECT_TRUE(decode(whisper_model("small-q5_1", tiny_)));
}

// A beam decode loads under the id plus "#beam". unload_if matches the exact id or the id's beam
// form: a prefix such as "base" matches neither, and "base-q5_1#beam" does not unload a plain
// "base-q5_1". A second unload on an empty host is harmless.
TEST_F(HostTest, UnloadIfMatchesTheIdOrItsBeamFormOnly) {
  const auto base = whisper_model("base-q5_1", tiny_);
  ASSERT_TRUE(decode(base, true));
  EXPECT_EQ(host->loaded_key(), "base-q5_1#beam");
  host->unload_if("base");
  host->unload_if("small-q5_1");
  EXPECT_EQ(host->loaded_key(), "base-q5_1#beam");
  host->unload_if("base-q5_1");
  EXPECT_EQ(host->loaded_key(), std::nullopt);

  ASSERT_TRUE(decode(base));
  host->unload_if("base-q5_1#beam");
  EXPECT_EQ(host->loaded_key(), "base-q5_1");
  host->unload_if("base-q5_1");
  EXPECT_EQ(host->loaded_key(), std::nullopt);

  ASSERT_TRUE(decode(base));
  host->unload();
  EXPECT_EQ(host->loaded_key(), std::nullopt);
  host->unload();
}

TEST_F(HostTest, IdleTimeAndTheSweeper) {
  EXPECT_EQ(host->idle_secs(), std::nullopt);
  // The sweeper checks every 10 ms; with nothing loaded, idle_secs stays empty.
  runtime::Runtime rt(1, 1);
  providers::local::spawn_idle_sweeper(rt, host, 10ms);
  std::this_thread::sleep_for(50ms);  // nothing loaded: the sweeper only looks

  ASSERT_TRUE(decode(whisper_model("base-q5_1", tiny_)));
  // Idle time is measured on the test clock from the last use, so it is 0 right after a decode.
  EXPECT_EQ(host->idle_secs(), 0u);
  offset_s->store(599);
  const int reads = clock_reads->load();
  // Two idle checks of the sweeper's that saw 599 s, and the model stayed.
  EXPECT_TRUE(testing_support::eventually([&] { return clock_reads->load() >= reads + 2; }, 10s));
  EXPECT_EQ(host->idle_secs(), 599u);
  // A decode at 599 s resets idle time to 0, so the later offset of 1199 is exactly 600 s of
  // idleness, which the sweeper answers by unloading.
  ASSERT_TRUE(decode(whisper_model("base-q5_1", tiny_)));  // still loaded; the use moves last_used
  EXPECT_EQ(host->idle_secs(), 0u);

  offset_s->store(599 + 600);
  EXPECT_TRUE(testing_support::eventually([&] { return !host->loaded_key(); }, 10s));
  EXPECT_EQ(host->idle_secs(), std::nullopt);
}

TEST_F(HostTest, EnginesPrintNothing) {
  // The libraries write to the process's stderr directly; catch the descriptor itself.
  fflush(stderr);
  const fs::path log = dir.path() / "stderr.txt";
  // The descriptor is saved with dup and fd 2 is pointed at the log file with dup2, then restored.
  // Both a good decode and a failed load must leave the file empty.
  const int saved = dup(2);
  FILE* sink = fopen(log.c_str(), "w");
  ASSERT_NE(sink, nullptr);
  dup2(fileno(sink), 2);
  auto text = decode(whisper_model("base-q5_1", tiny_));
  auto garbage_path = dir.path() / "garbage.bin";
  write_bytes(garbage_path, 64);
  auto garbage = decode(whisper_model("small-q5_1", garbage_path));
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  fclose(sink);
  EXPECT_TRUE(text);
  EXPECT_FALSE(garbage);
  EXPECT_EQ(fs::file_size(log), 0u);
}

}  // namespace

namespace {

// wants_beam is true only for a Parakeet entry whose hints hold some non-whitespace character;
// U+3000 counts as whitespace, and Whisper never gets beam from hints.
TEST(LocalTranscriber, BeamOnlyForParakeetWithARealHint) {
  const ModelFiles parakeet{"parakeet-tdt-0.6b-v3", Engine::Parakeet, {}};
  const ModelFiles whisper{"base-q5_1", Engine::Whisper, {}};
  struct Case {
    const ModelFiles* model;
    std::optional<std::string> hints;
    bool beam;
  };
  const std::vector<Case> cases = {
      {&parakeet, std::nullopt, false}, {&parakeet, "", false},         {&parakeet, " \t\u3000 ", false},
      {&parakeet, " Ostrel ", true},    {&whisper, "Ostrel", false},     {&whisper, std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(providers::local::wants_beam(*c.model, c.hints), c.beam) << c.model->id << " [" << c.hints.value_or("<none>") << "]";
  }
}

TEST_F(HostTest, TranscriberDecodesTheRecordingWithTheEntry) {
  runtime::Runtime rt(1, 1);
  // The transcriber is bound to the shared host and a single model entry, and reports that entry's
  // id as its model.
  providers::local::LocalTranscriber transcriber(rt, host, whisper_model("base-q5_1", tiny_));
  EXPECT_EQ(transcriber.model(), "base-q5_1");

  providers::TranscriptionRequest request{speech_wav_, std::nullopt, "en", 1000};
  auto out = runtime::block_on(rt, transcriber.transcribe(request));
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_NE(lower(out->text).find("dictation program"), std::string::npos) << out->text;
  EXPECT_EQ(out->model, "base-q5_1");
  // A local decode reports zero cost.
  EXPECT_EQ(out->cost_usd, 0.0);

  // Half a second is padded, not refused by the engine as too short.
  std::vector<int16_t> half_second(8000, 0);
  // 8000 zero samples is 0.5 s, below the 1.2 s minimum, so the transcriber must pad it.
  request.wav = wav_bytes(half_second);
  auto padded = runtime::block_on(rt, transcriber.transcribe(request));
  EXPECT_TRUE(padded) << padded.error().message;

  // Three bytes are not a WAV; the decoder's "bad wav: " text comes back as a ProviderError of
  // kind Other.
  request.wav = {1, 2, 3};
  auto bad = runtime::block_on(rt, transcriber.transcribe(request));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, providers::ProviderError::Other);
  EXPECT_EQ(bad.error().message.rfind("bad wav: ", 0), 0u) << bad.error().message;

  providers::local::LocalTranscriber missing(rt, host, {"small-q5_1", Engine::Whisper, {{dir.path() / "none", 5}}});
  // The host's missing-file message passes through the transcriber unchanged.
  auto absent = runtime::block_on(rt, missing.transcribe(request = {speech_wav_, std::nullopt, std::nullopt, 0}));
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().kind, providers::ProviderError::Other);
  EXPECT_EQ(absent.error().message, "local model missing, download it in Settings");
}

}  // namespace

namespace {

// A random-weight transducer in the Parakeet layout: the real recognizer loads and decodes it.
TEST_F(HostTest, ParakeetKeysFollowTheHintsThroughTheTranscriber) {
  const fs::path folder = dir.path() / "parakeet-tdt-0.6b-v3";
  fs::create_directories(folder);
  ASSERT_TRUE(fixtures::write_random_parakeet(folder));
  ModelFiles model{"parakeet-tdt-0.6b-v3", Engine::Parakeet, {}};
  for (const char* name : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"}) {
    model.files.push_back({folder / name, fs::file_size(folder / name)});
  }
  // 19200 samples is exactly the 1.2 s minimum; the sine's amplitude of 9000 stays well inside the
  // 16-bit range.
  std::vector<int16_t> tone(19200);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(9000 * std::sin(0.05 * static_cast<double>(i)));

  runtime::Runtime rt(1, 1);
  providers::local::LocalTranscriber transcriber(rt, host, model);
  struct Case {
    std::optional<std::string> hints;
    const char* key;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "parakeet-tdt-0.6b-v3"},
      {" \t ", "parakeet-tdt-0.6b-v3"},
      {"a0 b0", "parakeet-tdt-0.6b-v3#beam"},  // hotwords in the model's own tokens
      {"", "parakeet-tdt-0.6b-v3"},
  };
  for (const auto& c : cases) {
    providers::TranscriptionRequest request{wav_bytes(tone), c.hints, "de", 1200};
    auto out = runtime::block_on(rt, transcriber.transcribe(request));
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_FALSE(out->text.empty());
    EXPECT_EQ(out->text, std::string(text::trim(out->text)));
    EXPECT_EQ(out->model, "parakeet-tdt-0.6b-v3");
    // The loaded key follows the hints on each request: "#beam" only when they hold text, and back
    // to the plain id for blank or empty hints.
    EXPECT_EQ(host->loaded_key(), c.key) << c.hints.value_or("<none>");
  }

  ASSERT_TRUE(decode(model, true, "c0"));
  // A prefix of the id matches neither key form, so the beam engine stays loaded until its exact
  // id is given.
  host->unload_if("parakeet-tdt-0.6b");
  EXPECT_EQ(host->loaded_key(), "parakeet-tdt-0.6b-v3#beam");
  host->unload_if("parakeet-tdt-0.6b-v3");
  EXPECT_EQ(host->loaded_key(), std::nullopt);
}

}  // namespace

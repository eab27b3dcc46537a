// A 5-second spoken recording decoded by a base-sized whisper model (random weights, q5_1 like
// the catalogue's) through ModelHost::transcribe, against the same decode through whisper.cpp's
// API called directly, alternating in one run. Reports the ratio and the real-time factor.
#include <fmt/format.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "lib/timing.h"
#include "fixtures/speech.h"
#include "fixtures/whisper_files.h"
#include "providers/local.h"

namespace {

using bench::median;
using bench::seconds;

// The plain library path: a fresh state, the same parameters, the segments joined.
std::string direct_decode(whisper_context* ctx, const std::vector<float>& pcm) {
  whisper_state* state = whisper_init_state(ctx);
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.greedy.best_of = 1;
  p.language = "auto";
  p.n_threads = providers::parakeet::engine_threads();
  p.print_special = p.print_progress = p.print_realtime = p.print_timestamps = false;
  std::string text;
  if (whisper_full_with_state(ctx, state, p, pcm.data(), static_cast<int>(pcm.size())) == 0) {
    for (int i = 0; i < whisper_full_n_segments_from_state(state); ++i) {
      if (whisper_full_get_segment_no_speech_prob_from_state(state, i) < 0.9f) {
        text += whisper_full_get_segment_text_from_state(state, i);
      }
    }
  }
  whisper_free_state(state);
  return text;
}

}  // namespace

int main() {
  providers::local::silence_engine_logs();
  const auto path = std::filesystem::temp_directory_path() / "ostrel-bench-local-decode-base-q5_1.bin";
  if (auto st = fixtures::write_random_whisper(path, fixtures::kBaseDims, fixtures::Weights::Q5_1); !st) {
    fmt::print(stderr, "{}\n", st.error());
    return 1;
  }
  auto wav = fixtures::spoken_wav(
      "Please send the quarterly report to the whole team before Friday afternoon, and thank you.", 160);
  if (!wav) {
    fmt::print(stderr, "{}\n", wav.error());
    return 1;
  }
  auto pcm = providers::local::decode_wav_16k_mono(*wav);
  if (!pcm) return 1;
  pcm->resize(5 * 16000, 0.0f);  // exactly 5 s
  const double audio_s = 5.0;

  const providers::local::ModelFiles model{"base-q5_1", providers::local::Engine::Whisper,
                                           {{path, std::filesystem::file_size(path)}}};
  providers::local::ModelHost host;
  whisper_context_params cp = whisper_context_default_params();
  cp.flash_attn = false;
  whisper_context* ctx = whisper_init_from_file_with_params_no_state(path.c_str(), cp);
  if (!ctx) return 1;

  // Warm-up: loads the host's engine, touches both paths once.
  if (auto t = host.transcribe(model, false, *pcm, std::nullopt, std::nullopt); !t) {
    fmt::print(stderr, "{}\n", t.error());
    return 1;
  }
  direct_decode(ctx, *pcm);

  std::vector<double> hosted, direct;
  for (int round = 0; round < 5; ++round) {
    hosted.push_back(seconds([&] { (void)host.transcribe(model, false, *pcm, std::nullopt, std::nullopt); }));
    direct.push_back(seconds([&] { direct_decode(ctx, *pcm); }));
  }
  whisper_free(ctx);
  host.unload();
  std::filesystem::remove(path);

  // For scale: random weights decode to the token limit; the real tiny.en model stops where
  // the speech does.
  double tiny_rtf = -1;
  if (auto tiny = fixtures::tiny_en_model()) {
    const providers::local::ModelFiles tiny_model{"tiny.en", providers::local::Engine::Whisper,
                                                  {{*tiny, std::filesystem::file_size(*tiny)}}};
    (void)host.transcribe(tiny_model, false, *pcm, std::nullopt, std::nullopt);
    std::vector<double> runs;
    for (int round = 0; round < 3; ++round) {
      runs.push_back(seconds([&] { (void)host.transcribe(tiny_model, false, *pcm, std::nullopt, std::nullopt); }));
    }
    tiny_rtf = median(runs) / audio_s;
    host.unload();
  }

  const double h = median(hosted), d = median(direct);
  fmt::print("real tiny.en model through the host: real-time factor {:.3f}\n", tiny_rtf);
  fmt::print("threads {}; median decode {:.2f} s hosted, {:.2f} s direct; real-time factor {:.2f} (hosted)\n",
             providers::parakeet::engine_threads(), h, d, h / audio_s);
  fmt::print("local_decode: {:.3f} x direct whisper API (target <= 1.03)\n", h / d);
  return 0;
}

// A 5-second spoken recording decoded by a base-sized whisper model (random weights, q5_1 like
// the catalogue's) through ModelHost::transcribe under the program's OpenMP policy and thread
// count, against the same decode through whisper.cpp's API as a user of whisper.cpp's own tools
// runs it: its default parameters (their thread count) and libgomp at its defaults (no OpenMP
// variable set). Each side runs in a process of its own (the OpenMP settings are read once per
// process), the two alternating; first on the idle machine, then with one busy process pinned to
// each of half the cores, then to each core. Reports the time ratios, the real-time factor and
// the loaded decode against the host's own idle one.
//
// Run it under `taskset` to measure the engines on the CPUs they are given. OSTREL_BENCH_DRY=1
// only checks that the parts it needs are there.
//
// `local_decode_bench --child host|direct MODEL WAV ROUNDS [THREADS]` runs one side and prints the
// seconds of each round on a line of its own (THREADS: the direct decode's, in place of whisper's
// default).
#include <fmt/format.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>
#include <vector>

#include "audio.h"
#include "engine_cpus.h"
#include "fixtures/speech.h"
#include "fixtures/whisper_files.h"
#include "lib/dry_run.h"
#include "lib/side_by_side.h"
#include "lib/timing.h"
#include "providers/local.h"

namespace {

using bench::median;
using bench::seconds;

constexpr double kAudioSeconds = 5.0;

// The plain library path: a fresh state, whisper.cpp's default parameters, the segments joined.
std::string direct_decode(whisper_context* ctx, const std::vector<float>& pcm, int threads) {
  whisper_state* state = whisper_init_state(ctx);
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.greedy.best_of = 1;
  if (threads > 0) p.n_threads = threads;
  p.language = "auto";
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

int child(const std::string& side, const std::filesystem::path& model_path, const std::filesystem::path& wav_path,
          int rounds, int threads) {
  providers::local::silence_engine_logs();
  std::ifstream in(wav_path, std::ios::binary);
  const std::vector<uint8_t> wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto pcm = providers::local::decode_wav_16k_mono(wav);
  if (!pcm) return 1;
  auto report = [](double s) {
    fmt::print("{:.6f}\n", s);
    std::fflush(stdout);
  };
  if (side == "host") {
    const providers::local::ModelFiles model{"bench", providers::local::Engine::Whisper,
                                             {{model_path, std::filesystem::file_size(model_path)}}};
    providers::local::ModelHost host;
    if (auto t = host.transcribe(model, false, *pcm, std::nullopt, std::nullopt); !t) {
      fmt::print(stderr, "{}\n", t.error());
      return 1;
    }
    for (int r = 0; r < rounds; ++r) {
      report(seconds([&] { (void)host.transcribe(model, false, *pcm, std::nullopt, std::nullopt); }));
    }
    host.unload();
    return 0;
  }
  whisper_context_params cp = whisper_context_default_params();
  cp.flash_attn = false;
  whisper_context* ctx = whisper_init_from_file_with_params_no_state(model_path.c_str(), cp);
  if (!ctx) return 1;
  direct_decode(ctx, *pcm, threads);
  for (int r = 0; r < rounds; ++r) report(seconds([&] { direct_decode(ctx, *pcm, threads); }));
  whisper_free(ctx);
  return 0;
}

std::vector<double> parse(const std::string& out) {
  std::vector<double> rounds;
  std::istringstream in(out);
  for (double s; in >> s;) rounds.push_back(s);
  return rounds;
}

struct Side {
  std::vector<double> seconds;  // per round
  int runs = 0, failed = 0;     // processes, and those that did not finish in time
};

std::string finished(const Side& side) { return fmt::format("{} of {} runs finished", side.runs - side.failed, side.runs); }

// Alternating processes of the two sides, `pairs` of each; a side that does not finish in `limit`
// counts as having taken at least that long for each of its rounds.
std::pair<Side, Side> compare(const std::filesystem::path& model, const std::filesystem::path& wav, int pairs,
                              int rounds, std::chrono::seconds limit) {
  const auto program_env = bench::environment_of_the_program();
  const auto default_env = bench::environment_at_defaults();
  Side host, direct;
  bench::alternate(pairs, [&](bool host_turn) {
    Side& side = host_turn ? host : direct;
    const auto out = bench::run_self({"--child", host_turn ? "host" : "direct", model.string(), wav.string(),
                                      std::to_string(rounds)},
                                     host_turn ? program_env : default_env, limit);
    const auto timings = out ? parse(*out) : std::vector<double>{};
    ++side.runs;
    if (static_cast<int>(timings.size()) != rounds) {
      ++side.failed;
      side.seconds.insert(side.seconds.end(), rounds, static_cast<double>(limit.count()) / rounds);
      return;
    }
    side.seconds.insert(side.seconds.end(), timings.begin(), timings.end());
  });
  return {host, direct};
}

double report(const char* label, const Side& host, const Side& direct, std::chrono::seconds limit) {
  const double h = median(host.seconds), d = median(direct.seconds);
  fmt::print("{}: median decode {:.2f} s through the host, {:.2f} s whisper at its defaults; real-time factor {:.2f}\n",
             label, h, d, h / kAudioSeconds);
  bench::report_unfinished("the host", host.failed, limit);
  bench::report_unfinished("whisper at its defaults", direct.failed, limit);
  return h / d;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 6 && std::string(argv[1]) == "--child") {
    return child(argv[2], argv[3], argv[4], std::atoi(argv[5]), argc >= 7 ? std::atoi(argv[6]) : 0);
  }
  const auto tiny_en = fixtures::test_models_dir() / "tiny.en-ct2";
  if (bench::dry_run(argv[0], {bench::program("espeak-ng"), bench::program("sox"),
                               bench::file(tiny_en / "model.bin", "the tiny.en model's weights"),
                               bench::file(tiny_en / "vocabulary.txt", "the tiny.en model's vocabulary")})) {
    return 0;
  }

  const auto dir = std::filesystem::temp_directory_path();
  const auto path = dir / "ostrel-bench-local-decode-base-q5_1.bin";
  const auto wav_path = dir / "ostrel-bench-local-decode.wav";
  // OSTREL_BENCH_KEEP_MODEL=1 keeps the model and the recording for the next run (a child run by
  // hand reads them there).
  const bool keep = std::getenv("OSTREL_BENCH_KEEP_MODEL") != nullptr;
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
  // Exactly 5 s: the speech, then silence.
  auto pcm = providers::local::decode_wav_16k_mono(*wav);
  if (!pcm) return 1;
  pcm->resize(static_cast<size_t>(kAudioSeconds * 16000), 0.0f);
  {
    std::ofstream out(wav_path, std::ios::binary);
    const auto bytes = audio::wav_encode_16k_mono(*pcm);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const int cpus = bench::affinity_size();
  fmt::print("the program: {}, threads chosen per decode of at most {}; whisper at its defaults: {}, {} threads\n",
             bench::describe_openmp(bench::environment_of_the_program()), engine_runtime::usable_threads(),
             bench::describe_openmp(bench::environment_at_defaults()),
             whisper_full_default_params(WHISPER_SAMPLING_GREEDY).n_threads);
  fmt::print("machine: {} CPUs for this benchmark, load average {}\n", cpus, bench::load_average());

  // For scale: random weights decode to the token limit; the real tiny.en model stops where
  // the speech does.
  if (auto tiny = fixtures::tiny_en_model()) {
    if (auto out = bench::run_self({"--child", "host", tiny->string(), wav_path.string(), "3"},
                                   bench::environment_of_the_program(), std::chrono::seconds(120))) {
      fmt::print("real tiny.en model through the host: real-time factor {:.3f}\n", median(parse(*out)) / kAudioSeconds);
    }
  }
  const std::chrono::seconds idle_limit{120}, loaded_limit{240};
  fmt::print("idle: the program would choose {} threads now\n", engine_runtime::threads_for_job(engine_runtime::kWhisperWhenNoneFree));
  const auto [idle_host, idle_direct] = compare(path, wav_path, 3, 2, idle_limit);
  const double idle = report("idle", idle_host, idle_direct, idle_limit);
  auto loaded_run = [&](const char* label, size_t busy) {
    bench::BusyLoad load(busy);
    fmt::print("{}: {} busy processes, one pinned to each of {} of the {} CPUs; load average {}; "
               "the program would choose {} threads now\n",
               label, load.size(), load.size(), cpus, bench::load_average(), engine_runtime::threads_for_job(engine_runtime::kWhisperWhenNoneFree));
    auto sides = compare(path, wav_path, 2, 1, loaded_limit);
    return std::tuple{sides.first, sides.second, report(label, sides.first, sides.second, loaded_limit)};
  };
  const auto [half_host, half_direct, half] = loaded_run("half loaded", static_cast<size_t>(cpus / 2));
  const auto [loaded_host, loaded_direct, loaded] = loaded_run("loaded", static_cast<size_t>(cpus));
  if (!keep) {
    std::filesystem::remove(path);
    std::filesystem::remove(wav_path);
  }
  const double idle_time = median(idle_host.seconds);
  fmt::print("local_decode idle: {:.3f} x whisper at its defaults (target <= 1.05)\n", idle);
  fmt::print("local_decode half loaded: {:.3f} x whisper at its defaults; {}, whisper {}\n", half,
             finished(half_host), finished(half_direct));
  fmt::print("local_decode loaded: {:.3f} x whisper at its defaults (target <= 1.0); {}, whisper {}\n", loaded,
             finished(loaded_host), finished(loaded_direct));
  fmt::print("local_decode half loaded vs idle: {:.3f} x the idle time (target <= 3); {}\n",
             median(half_host.seconds) / idle_time, finished(half_host));
  fmt::print("local_decode loaded vs idle: {:.3f} x the idle time (target <= 3); {}\n",
             median(loaded_host.seconds) / idle_time, finished(loaded_host));
  return 0;
}

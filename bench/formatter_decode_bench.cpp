// The auto formatter's decoding speed: a Qwen3-0.6B-shaped model of random weights in Q4_K_M
// (written here), a prompt of 100 tokens and greedy steps through formatter::Engine under the
// program's OpenMP policy and thread choice, against the same loop over the bare llama.cpp API
// as a user of llama.cpp's own tools runs it: libgomp at its defaults (no OpenMP variable set)
// and one thread per physical core. Each side runs in a process of its own (the OpenMP settings
// are read once per process), the two alternating; first on the idle machine, then with one busy
// process pinned to each of half the cores, then to each core. Prompt and generation speeds are
// reported apart, beside the memory-bandwidth bound of generation (the weights read once per
// token over the measured read bandwidth), the loaded generation against the program's own idle
// one, and the peak resident memory of the engine's process.
//
// Run it under `taskset` to measure the engines on the CPUs they are given. OSTREL_BENCH_DRY=1
// only checks that the parts it needs are there.
//
// `formatter_decode_bench --child engine|bare MODEL ROUNDS STEPS [THREADS THREADS_BATCH]` runs one
// side and prints a line "PROMPT_S STEPS_S PROMPT_THREADS THREADS CHOICE_S" per round, then "peak KB"
// (its peak resident memory).
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <llama.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <tuple>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine_cpus.h"
#include "engine_runtime.h"
#include "fixtures/qwen3_files.h"
#include "formatter/engine.h"
#include "lib/dry_run.h"
#include "lib/side_by_side.h"
#include "lib/timing.h"

namespace {

constexpr int kPrompt = 100;

// A dictation of one sentence, 20 words: the pipeline gives its rewrite 20 / 30 + 15 = 15 s.
constexpr std::string_view kSentence =
    "so I think we should move the quarterly review to Thursday afternoon because half of the team is travelling";
constexpr double kSentenceBox = 15;

using bench::median;
using bench::seconds;

struct Timing {
  double prompt_s, steps_s;
  int prompt_threads, threads;
  double choice_s;  // choosing the threads, before the prompt
};

std::vector<uint32_t> prompt_ids() {
  std::vector<uint32_t> prompt(kPrompt);
  for (int i = 0; i < kPrompt; ++i) prompt[i] = static_cast<uint32_t>((i * 7919 + 13) % 151000);
  return prompt;
}

// The decoding loop over the bare library, with the context the engine makes.
class Bare {
 public:
  Bare(const std::filesystem::path& path, int threads, int threads_batch) {
    llama_model_params mp = llama_model_default_params();
    mp.n_gpu_layers = 0;
    mp.use_mmap = false;
    model_ = llama_model_load_from_file(path.c_str(), mp);
    llama_context_params cp = llama_context_default_params();
    cp.n_ctx = formatter::kContextStep;
    cp.n_batch = formatter::kBatchTokens;
    cp.n_ubatch = 512;
    cp.n_seq_max = 1;
    cp.n_threads = threads;
    cp.n_threads_batch = threads_batch;
    cp.no_perf = true;
    if (model_ != nullptr) ctx_ = llama_init_from_model(model_, cp);
    n_vocab_ = model_ ? llama_vocab_n_tokens(llama_model_get_vocab(model_)) : 0;
    threads_batch_ = threads_batch;
  }
  ~Bare() {
    llama_free(ctx_);
    llama_model_free(model_);
  }
  bool ok() const { return ctx_ != nullptr; }

  llama_token argmax() {
    const float* logits = llama_get_logits_ith(ctx_, -1);
    return static_cast<llama_token>(std::max_element(logits, logits + n_vocab_) - logits);
  }
  Timing run(int steps, int threads) {
    const auto ids = prompt_ids();
    std::vector<llama_token> prompt(ids.begin(), ids.end());
    Timing t{.prompt_s = 0, .steps_s = 0, .prompt_threads = threads_batch_, .threads = threads, .choice_s = 0};
    llama_token next = 0;
    t.prompt_s = seconds([&] {
      llama_memory_clear(llama_get_memory(ctx_), true);
      llama_decode(ctx_, llama_batch_get_one(prompt.data(), static_cast<int32_t>(prompt.size())));
      next = argmax();
    });
    t.steps_s = seconds([&] {
      for (int i = 0; i < steps; ++i) {
        llama_decode(ctx_, llama_batch_get_one(&next, 1));
        next = argmax();
      }
    });
    return t;
  }

 private:
  llama_model* model_ = nullptr;
  llama_context* ctx_ = nullptr;
  int32_t n_vocab_ = 0;
  int threads_batch_ = 0;
};

// One job as the engine runs a chunk: the threads chosen, then the prompt and the steps.
Timing engine_run(formatter::Engine& engine, int steps) {
  const auto prompt = prompt_ids();
  Timing t{};
  uint32_t next = 0;
  t.choice_s = seconds([&] {
    const auto chosen = engine.choose_threads();
    t.prompt_threads = chosen.prompt;
    t.threads = chosen.generation;
  });
  t.prompt_s = seconds([&] {
    engine.clear_cache();
    next = *engine.step(prompt, 0);
  });
  t.steps_s = seconds([&] {
    for (int i = 0; i < steps; ++i) next = *engine.step(std::span(&next, 1), static_cast<uint32_t>(kPrompt + i));
  });
  return t;
}

// One side: a warm-up round, then `rounds` rounds, each printed as it ends.
int child(const std::string& side, const std::filesystem::path& model, int rounds, int steps, int threads,
          int threads_batch) {
  engine_runtime::install_log_hook();
  auto report = [](Timing t) {
    fmt::print("{:.6f} {:.6f} {} {} {:.6f}\n", t.prompt_s, t.steps_s, t.prompt_threads, t.threads, t.choice_s);
    std::fflush(stdout);
  };
  auto report_peak = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmHWM:", 0) == 0) fmt::print("peak {}\n", std::atol(line.c_str() + 6));
    }
  };
  if (side == "sentence") {
    auto engine = formatter::Engine::load(model, fixtures::qwen3_tokenizer());
    if (!engine) return 1;
    (void)(*engine)->run(formatter::Style::SemiFormal, "hello");  // the host's warm-up
    // Random weights answer up to the budget: the longest a sentence's rewrite can take.
    fmt::print("{:.6f}\n", seconds([&] { (void)(*engine)->run(formatter::Style::SemiFormal, kSentence); }));
    return 0;
  }
  if (side == "engine") {
    auto engine = formatter::Engine::load(model, fixtures::qwen3_tokenizer());
    if (!engine) {
      fmt::print(stderr, "{}\n", engine.error());
      return 1;
    }
    engine_run(**engine, steps);
    for (int r = 0; r < rounds; ++r) report(engine_run(**engine, steps));
    report_peak();
    return 0;
  }
  llama_backend_init();
  Bare bare(model, threads, threads_batch);
  if (!bare.ok()) return 1;
  bare.run(steps, threads);
  for (int r = 0; r < rounds; ++r) report(bare.run(steps, threads));
  report_peak();
  return 0;
}

// Read bandwidth in bytes per second: every thread sums its share of 1 GiB, best of 5.
double read_bandwidth(int threads) {
  const size_t n = (size_t{1} << 30) / sizeof(uint64_t);
  std::vector<uint64_t> data(n, 1);
  double best = 0;
  for (int round = 0; round < 5; ++round) {
    std::vector<uint64_t> sums(static_cast<size_t>(threads));
    const double s = seconds([&] {
      std::vector<std::thread> pool;
      for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
          const size_t from = n / threads * t, to = t + 1 == threads ? n : n / threads * (t + 1);
          sums[t] = std::accumulate(data.begin() + from, data.begin() + to, uint64_t{0});
        });
      }
      for (auto& th : pool) th.join();
    });
    if (std::accumulate(sums.begin(), sums.end(), uint64_t{0}) != n) return 0;
    best = std::max(best, static_cast<double>(n * sizeof(uint64_t)) / s);
  }
  return best;
}

struct ChildOutput {
  std::vector<Timing> rounds;
  long peak_kb = 0;
};

ChildOutput parse(const std::string& out) {
  ChildOutput parsed;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    Timing t{};
    if (line.rfind("peak ", 0) == 0) parsed.peak_kb = std::atol(line.c_str() + 5);
    else if (fields >> t.prompt_s >> t.steps_s >> t.prompt_threads >> t.threads >> t.choice_s) parsed.rounds.push_back(t);
  }
  return parsed;
}

struct Side {
  std::vector<double> prompt_tps, steps_tps;  // per round
  std::vector<std::string> threads;           // per round: "PROMPT/GENERATION"
  std::vector<double> choice_s;               // per round
  int runs = 0, failed = 0;                   // processes, and those that did not finish in time
  long peak_kb = 0;                           // the largest peak resident memory of its processes
};

// Alternating processes of the two sides, `pairs` of each; a side that does not finish in `limit`
// counts as having done no more than its work in that time.
std::pair<Side, Side> compare(const std::filesystem::path& model, int pairs, int rounds, int steps,
                              std::chrono::seconds limit) {
  const auto program_env = bench::environment_of_the_program();
  const auto default_env = bench::environment_at_defaults();
  const int cores = bench::physical_cores();
  Side engine, bare;
  bench::alternate(pairs, [&](bool engine_turn) {
    Side& side = engine_turn ? engine : bare;
    std::vector<std::string> args{"--child", engine_turn ? "engine" : "bare", model.string(), std::to_string(rounds),
                                  std::to_string(steps)};
    // The engine computes with the program's thread counts, llama.cpp's tools with one per core.
    if (!engine_turn) args.insert(args.end(), {std::to_string(cores), std::to_string(cores)});
    const auto out = bench::run_self(args, engine_turn ? program_env : default_env, limit);
    const auto parsed = out ? parse(*out) : ChildOutput{};
    const auto& timings = parsed.rounds;
    ++side.runs;
    side.peak_kb = std::max(side.peak_kb, parsed.peak_kb);
    if (static_cast<int>(timings.size()) != rounds) {
      ++side.failed;
      // No more than the whole work in the whole time.
      const double bound = static_cast<double>(limit.count());
      side.prompt_tps.push_back(kPrompt * rounds / bound);
      side.steps_tps.push_back(steps * rounds / bound);
      return;
    }
    for (const Timing& t : timings) {
      side.prompt_tps.push_back(kPrompt / t.prompt_s);
      side.steps_tps.push_back(steps / t.steps_s);
      side.threads.push_back(fmt::format("{}/{}", t.prompt_threads, t.threads));
      side.choice_s.push_back(t.choice_s);
    }
  });
  return {engine, bare};
}

struct Ratios {
  double prompt, steps;
  double lower() const { return std::min(prompt, steps); }
};

Ratios report(const char* label, const Side& engine, const Side& bare, std::chrono::seconds limit) {
  const double ep = median(engine.prompt_tps), bp = median(bare.prompt_tps);
  const double es = median(engine.steps_tps), bs = median(bare.steps_tps);
  fmt::print("{}: prompt of {}: engine {:.1f} tok/s, llama.cpp at its defaults {:.1f} tok/s ({:.3f} x)\n", label,
             kPrompt, ep, bp, ep / bp);
  fmt::print("{}: generation: engine {:.1f} tok/s, llama.cpp at its defaults {:.1f} tok/s ({:.3f} x)\n", label, es,
             bs, es / bs);
  if (!engine.threads.empty()) {
    fmt::print("{}: the engine's threads per round (prompt/generation): {}, chosen in {:.0f} ms (median, before the prompt)\n", label,
               fmt::join(engine.threads, " "), 1000 * median(engine.choice_s));
  }
  bench::report_unfinished("engine", engine.failed, limit);
  bench::report_unfinished("llama.cpp at its defaults", bare.failed, limit);
  return {ep / bp, es / bs};
}

// Seconds that `runs` processes took for the rewrite of the sentence, each by itself; one that did
// not finish in `limit` counts as that long.
std::vector<double> sentence_runs(const std::filesystem::path& model, int runs, std::chrono::seconds limit) {
  std::vector<double> out;
  for (int i = 0; i < runs; ++i) {
    const auto got = bench::run_self({"--child", "sentence", model.string(), "1", "0"},
                                     bench::environment_of_the_program(), limit);
    double s = 0;
    out.push_back(got && std::istringstream(*got) >> s ? s : static_cast<double>(limit.count()));
  }
  return out;
}

std::string in_box(const std::vector<double>& runs) {
  const auto inside = std::count_if(runs.begin(), runs.end(), [](double s) { return s <= kSentenceBox; });
  return fmt::format("median {:.1f} s, worst {:.1f} s, {} of {} inside the time box of {:.0f} s", median(runs),
                     *std::max_element(runs.begin(), runs.end()), inside, runs.size(), kSentenceBox);
}

std::string finished(const Side& side) { return fmt::format("{} of {} runs finished", side.runs - side.failed, side.runs); }

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 6 && std::string(argv[1]) == "--child") {
    const int threads = argc >= 8 ? std::atoi(argv[6]) : engine_runtime::usable_threads();
    const int threads_batch = argc >= 8 ? std::atoi(argv[7]) : threads;
    return child(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), threads, threads_batch);
  }
  if (bench::dry_run(argv[0], {bench::file(fixtures::qwen3_tokenizer(), "the tokenizer the model is written with")})) {
    return 0;
  }
  const auto path = std::filesystem::temp_directory_path() / "ostrel-bench-qwen3-0.6b-q4_k_m.gguf";
  // OSTREL_BENCH_KEEP_MODEL=1 keeps the file for the next run and takes it from the last one.
  const bool keep = std::getenv("OSTREL_BENCH_KEEP_MODEL") != nullptr;
  if (!(keep && std::filesystem::exists(path))) {
    if (auto st = fixtures::write_qwen3_gguf(path, fixtures::kQwen3_0_6B); !st) {
      fmt::print(stderr, "{}\n", st.error());
      return 1;
    }
  }
  const int cpus = bench::affinity_size();
  fmt::print("the program: {}, threads chosen per job of at most {}; llama.cpp at its defaults: {} threads, {}\n",
             bench::describe_openmp(bench::environment_of_the_program()), engine_runtime::usable_threads(),
             bench::physical_cores(), bench::describe_openmp(bench::environment_at_defaults()));
  fmt::print("machine: {} CPUs for this benchmark, load average {}\n", cpus, bench::load_average());

  const std::chrono::seconds idle_limit{120}, loaded_limit{120};
  const auto [idle_engine, idle_bare] = compare(path, 3, 3, 64, idle_limit);
  const Ratios idle = report("idle", idle_engine, idle_bare, idle_limit);
  auto loaded_run = [&](const char* label, size_t busy) {
    bench::BusyLoad load(busy);
    fmt::print("{}: {} busy processes, one pinned to each of {} of the {} CPUs; load average {}\n", label,
               load.size(), load.size(), cpus, bench::load_average());
    auto sides = compare(path, 2, 2, 32, loaded_limit);
    const auto sentence = sentence_runs(path, 3, std::chrono::seconds(60));
    fmt::print("{}: a one-sentence dictation's rewrite (its whole answer budget): {}\n", label, in_box(sentence));
    return std::tuple{sides.first, sides.second, report(label, sides.first, sides.second, loaded_limit), sentence};
  };
  const auto [half_engine, half_bare, half, half_sentence] = loaded_run("half loaded", static_cast<size_t>(cpus / 2));
  const auto [loaded_engine, loaded_bare, loaded, loaded_sentence] = loaded_run("loaded", static_cast<size_t>(cpus));
  const double bytes = static_cast<double>(std::filesystem::file_size(path));
  if (!keep) std::filesystem::remove(path);
  const double bw = read_bandwidth(engine_runtime::usable_threads());
  const double generation = median(idle_engine.steps_tps);
  const double bound = bw / bytes;
  fmt::print("bandwidth bound: {:.1f} GB/s read over {:.1f} MB of weights per token = {:.1f} tok/s\n", bw / 1e9,
             bytes / 1e6, bound);
  fmt::print("formatter_decode idle: {:.3f} x llama.cpp at its defaults (target >= 0.95)\n", idle.lower());
  fmt::print("formatter_decode half loaded: {:.3f} x llama.cpp at its defaults; {}, llama.cpp {}\n", half.lower(),
             finished(half_engine), finished(half_bare));
  fmt::print("formatter_decode loaded prompt: {:.3f} x llama.cpp at its defaults (target >= 1.0)\n", loaded.prompt);
  fmt::print("formatter_decode loaded generation: {:.3f} x llama.cpp at its defaults (target >= 2.0)\n",
             loaded.steps);
  fmt::print("formatter_decode loaded: {}, llama.cpp {}\n", finished(loaded_engine), finished(loaded_bare));
  fmt::print("formatter_decode half loaded vs idle: {:.3f} x the idle generation (target >= 0.25); {}\n",
             median(half_engine.steps_tps) / generation, finished(half_engine));
  fmt::print("formatter_decode loaded vs idle: {:.3f} x the idle generation (target >= 0.25); {}\n",
             median(loaded_engine.steps_tps) / generation, finished(loaded_engine));
  fmt::print("formatter_decode loaded one sentence: {}\n", in_box(loaded_sentence));
  fmt::print("formatter_decode peak resident: {:.0f} MB for the engine's rewrites, over a model file of {:.0f} MB\n",
             static_cast<double>(idle_engine.peak_kb) * 1024 / 1e6, bytes / 1e6);
  fmt::print("formatter_decode: {:.1f} tok/s generation idle, {:.0f} % of the bandwidth bound (target >= 50 %)\n",
             generation, 100.0 * generation / bound);
  return 0;
}

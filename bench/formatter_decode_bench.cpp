// The auto formatter's decoding speed: a Qwen3-0.6B-shaped model of random weights in Q4_K_M
// (written here), a prompt of 100 tokens and 64 greedy steps through formatter::Engine, against
// the same loop over the bare llama.cpp API on the same file, alternating in one run. Prompt
// and generation speeds are reported apart, beside the memory-bandwidth bound of generation
// (the weights read once per token over the measured read bandwidth).
#include <fmt/format.h>
#include <llama.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <thread>
#include <vector>

#include "engine_runtime.h"
#include "lib/timing.h"
#include "fixtures/qwen3_files.h"
#include "formatter/engine.h"

namespace {

constexpr int kPrompt = 100, kSteps = 64, kRounds = 8;

using bench::median;
using bench::seconds;

struct Timing {
  double prompt_s, steps_s;
};

// The decoding loop over the bare library: the context the engine makes, fed the same way.
class Bare {
 public:
  explicit Bare(const std::filesystem::path& path) {
    llama_model_params mp = llama_model_default_params();
    mp.n_gpu_layers = 0;
    mp.use_mmap = false;
    model_ = llama_model_load_from_file(path.c_str(), mp);
    llama_context_params cp = llama_context_default_params();
    cp.n_ctx = formatter::kContextTokens;
    cp.n_batch = formatter::kBatchTokens;
    cp.n_ubatch = 512;
    cp.n_seq_max = 1;
    cp.n_threads = cp.n_threads_batch = engine_runtime::threads();
    cp.no_perf = true;
    if (model_ != nullptr) ctx_ = llama_init_from_model(model_, cp);
    n_vocab_ = model_ ? llama_vocab_n_tokens(llama_model_get_vocab(model_)) : 0;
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
  Timing run(std::vector<llama_token> prompt) {
    Timing t{};
    llama_token next = 0;
    t.prompt_s = seconds([&] {
      llama_memory_clear(llama_get_memory(ctx_), true);
      llama_decode(ctx_, llama_batch_get_one(prompt.data(), static_cast<int32_t>(prompt.size())));
      next = argmax();
    });
    t.steps_s = seconds([&] {
      for (int i = 0; i < kSteps; ++i) {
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
};

Timing engine_run(formatter::Engine& engine, const std::vector<uint32_t>& prompt) {
  Timing t{};
  uint32_t next = 0;
  t.prompt_s = seconds([&] {
    engine.clear_cache();
    next = *engine.step(prompt, 0);
  });
  t.steps_s = seconds([&] {
    for (uint32_t i = 0; i < kSteps; ++i) next = *engine.step(std::span(&next, 1), kPrompt + i);
  });
  return t;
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

const char* env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

}  // namespace

int main() {
  engine_runtime::install_log_hook();
  const auto path = std::filesystem::temp_directory_path() / "ostrel-bench-qwen3-0.6b-q4_k_m.gguf";
  // OSTREL_BENCH_KEEP_MODEL=1 keeps the file for the next run and takes it from the last one.
  const bool keep = std::getenv("OSTREL_BENCH_KEEP_MODEL") != nullptr;
  if (!(keep && std::filesystem::exists(path))) {
    if (auto st = fixtures::write_qwen3_gguf(path, fixtures::kQwen3_0_6B); !st) {
      fmt::print(stderr, "{}\n", st.error());
      return 1;
    }
  }
  auto engine = formatter::Engine::load(path, fixtures::qwen3_tokenizer());
  if (!engine) {
    fmt::print(stderr, "{}\n", engine.error());
    return 1;
  }
  Bare bare(path);
  if (!bare.ok()) return 1;

  std::vector<uint32_t> prompt(kPrompt);
  for (int i = 0; i < kPrompt; ++i) prompt[i] = static_cast<uint32_t>((i * 7919 + 13) % 151000);
  const std::vector<llama_token> bare_prompt(prompt.begin(), prompt.end());

  engine_run(**engine, prompt);  // warm-up of both
  bare.run(bare_prompt);
  std::vector<double> ep, es, bp, bs;
  // Alternating which goes first, so that neither always follows the other.
  for (int round = 0; round < kRounds; ++round) {
    Timing e{}, b{};
    if (round % 2 == 0) {
      e = engine_run(**engine, prompt);
      b = bare.run(bare_prompt);
    } else {
      b = bare.run(bare_prompt);
      e = engine_run(**engine, prompt);
    }
    ep.push_back(e.prompt_s), es.push_back(e.steps_s), bp.push_back(b.prompt_s), bs.push_back(b.steps_s);
  }
  const double bytes = static_cast<double>(std::filesystem::file_size(path));
  if (!keep) std::filesystem::remove(path);
  const int threads = engine_runtime::threads();
  const double bw = read_bandwidth(threads);

  const double e_pp = kPrompt / median(ep), b_pp = kPrompt / median(bp);
  const double e_tg = kSteps / median(es), b_tg = kSteps / median(bs);
  // The ratios are taken round by round (the two ran seconds apart) and their median reported,
  // so that the load of a shared machine drifting between rounds cancels out.
  std::vector<double> pp_ratio, tg_ratio;
  for (int r = 0; r < kRounds; ++r) pp_ratio.push_back(bp[r] / ep[r]), tg_ratio.push_back(bs[r] / es[r]);
  const double pp_x = median(pp_ratio), tg_x = median(tg_ratio);
  for (int r = 0; r < kRounds; ++r) fmt::print(stderr, "round {}: steps engine {:.3f} s, bare {:.3f} s\n", r, es[r], bs[r]);
  fmt::print("threads {}; OMP_WAIT_POLICY={} GOMP_SPINCOUNT={}\n", threads, env_or("OMP_WAIT_POLICY", "(unset)"),
             env_or("GOMP_SPINCOUNT", "(unset)"));
  fmt::print("prompt of {}: engine {:.1f} tok/s, bare llama.cpp {:.1f} tok/s ({:.3f} x by round)\n", kPrompt, e_pp,
             b_pp, pp_x);
  fmt::print("{} greedy steps: engine {:.1f} tok/s, bare llama.cpp {:.1f} tok/s ({:.3f} x by round)\n", kSteps, e_tg,
             b_tg, tg_x);
  fmt::print("bandwidth bound: {:.1f} GB/s read over {:.1f} MB of weights per token = {:.1f} tok/s "
             "(generation at {:.0f} % of it)\n",
             bw / 1e9, bytes / 1e6, bw / bytes, 100.0 * e_tg / (bw / bytes));
  fmt::print("formatter_decode: {:.3f} x bare llama.cpp, the lower of prompt and generation (target >= 0.95)\n",
             std::min(pp_x, tg_x));
  return 0;
}

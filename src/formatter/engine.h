#pragma once
// The auto formatter's decoder: a Qwen3 model in a GGUF file run by llama.cpp, with its
// tokenizer, turning one chunk of transcript into its rewrite by greedy generation under a
// token budget. Not safe for concurrent use: the formatter host runs one job at a time.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formatter/style.h"
#include "formatter/tokenizer.h"
#include "result.h"

struct llama_model;
struct llama_context;
struct ggml_threadpool;

namespace formatter {

// The tokens the decoder holds (prompt and answer) grow in steps of this many: one step holds the
// longest chunk of English prose with its prompt and its whole answer budget (941 tokens
// measured), and its key-value cache is a quarter of what 4096 tokens would keep resident. A chunk
// that needs more (digits, long compounds) gets a larger context for itself alone.
inline constexpr uint32_t kContextStep = 1024;
// The most tokens fed in one forward step.
inline constexpr uint32_t kBatchTokens = 2048;

// The answer's token budget for a chunk of `chunk_tokens` tokens: 1.3 per token, plus 32.
size_t token_budget(size_t chunk_tokens);

// The context for a chunk whose prompt and budget take `needed` tokens: whole steps, at least
// one, at most `trained` (the model's own limit, when it gives one).
uint32_t context_tokens(size_t needed, uint32_t trained);

class Engine {
 public:
  // Loads the model onto the first GPU device, or the CPU when there is none (saying so on
  // standard error), then the tokenizer and its two end tokens. Fails with the formatter's
  // messages ("formatter open model: ...", "formatter read model: ...", ...).
  static Result<std::unique_ptr<Engine>> load(const std::filesystem::path& model_file,
                                              const std::filesystem::path& tokenizer_file);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The rewrite of one chunk in `style`: the threads chosen, the cache cleared, the prompt fed
  // in one step, then one greedy token per step until an end token or the budget (which fails).
  Result<std::string> run(Style style, std::string_view chunk);

  // Feeds `ids` at positions `pos`, `pos` + 1, ... (extending the cache) and gives the
  // arg-max of the last position's logits.
  Result<uint32_t> step(std::span<const uint32_t> ids, uint32_t pos);

  // The threads a step computes with: `prompt` for a step of several tokens, `generation` for one.
  struct Threads {
    int prompt = 1;
    int generation = 1;
  };
  // Sets the threads of the prompt and of generation for the next steps from the CPUs other
  // programs leave free at this moment (see engine_cpus.h), and gives them. `run` calls it first.
  Threads choose_threads();

  // Empties the key-value cache.
  void clear_cache();

  const Tokenizer& tokenizer() const { return tokenizer_; }
  uint32_t end_of_turn() const { return end_of_turn_; }
  uint32_t end_of_text() const { return end_of_text_; }
  // "CPU", or the name of the GPU device in use.
  const std::string& device() const { return device_; }
  // The tokens the decoder holds now.
  uint32_t context_size() const;

 private:
  Engine(llama_model* model, llama_context* context, Tokenizer tokenizer, std::string device);
  // Makes the context hold `tokens` tokens (a new one when its size changes).
  Status resize_context(uint32_t tokens);

  struct PoolFree {
    void operator()(ggml_threadpool* pool) const;
  };
  using Pool = std::unique_ptr<ggml_threadpool, PoolFree>;
  // A pool of `threads` threads that may run on `cpus`, or that each run on one of them in turn
  // when `one_cpu_each`; null when none of the CPUs can be named to ggml.
  static Pool make_pool(int threads, std::span<const int> cpus, bool one_cpu_each);
  // Lets both phases' threads run on `cpus`, and the first step after a prompt on one each of
  // `first_step_cpus` when there are any (see choose_threads).
  void place_threads(std::vector<int> cpus, std::span<const int> first_step_cpus);
  void attach_pools(llama_context* context, ggml_threadpool* generation) const;

  llama_model* model_;
  llama_context* context_;
  Tokenizer tokenizer_;
  std::string device_;
  uint32_t n_vocab_ = 0;
  uint32_t trained_ = 0;
  Threads threads_;
  // Where the threads run; no pools (each thread where it was) when the CPUs could not be read.
  Pool prompt_pool_;
  Pool generation_pool_;
  Pool first_step_pool_;  // generation's first step after a prompt, when no CPU was free
  std::vector<int> cpus_;
  bool place_next_step_ = false;
  uint32_t end_of_turn_ = 0;
  uint32_t end_of_text_ = 0;
};

}  // namespace formatter

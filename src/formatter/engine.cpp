#include "formatter/engine.h"

#include <fmt/format.h>
#include <ggml-backend.h>
#include <ggml-cpu.h>
#include <gguf.h>
#include <llama.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "engine_cpus.h"
#include "engine_runtime.h"
#include "formatter/rules.h"
#include "logging.h"
#include "platform_texts.h"

namespace formatter {
namespace {

constexpr std::string_view kEndOfTurn = "<|im_end|>";
constexpr std::string_view kEndOfText = "<|endoftext|>";

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

struct BatchFree {
  void operator()(llama_batch* b) const {
    llama_batch_free(*b);
    delete b;
  }
};

void init_backend() {
  static std::once_flag once;
  std::call_once(once, [] {
    engine_runtime::install_log_hook();
    llama_backend_init();
  });
}

// The first GPU device ggml offers (a discrete or an integrated one, as Metal's is), or null
// (with the reason) when it has none.
ggml_backend_dev_t first_gpu(std::string& why) {
  for (size_t i = 0; i < ggml_backend_dev_count(); ++i) {
    ggml_backend_dev_t dev = ggml_backend_dev_get(i);
    const auto type = ggml_backend_dev_type(dev);
    if (type == GGML_BACKEND_DEVICE_TYPE_GPU || type == GGML_BACKEND_DEVICE_TYPE_IGPU) return dev;
  }
  why = "no GPU device";
  return nullptr;
}

}  // namespace

size_t token_budget(size_t chunk_tokens) { return static_cast<size_t>(static_cast<double>(chunk_tokens) * 1.3) + 32; }

uint32_t context_tokens(size_t needed, uint32_t trained) {
  const size_t steps = std::max<size_t>((needed + kContextStep - 1) / kContextStep, 1);
  const size_t tokens = std::min<size_t>(steps * kContextStep, std::numeric_limits<uint32_t>::max());
  return trained > 0 ? std::min(static_cast<uint32_t>(tokens), trained) : static_cast<uint32_t>(tokens);
}

namespace {

llama_context_params context_params(uint32_t tokens, Engine::Threads threads) {
  llama_context_params cp = llama_context_default_params();
  cp.n_ctx = tokens;
  cp.n_batch = std::min(cp.n_ctx, kBatchTokens);
  cp.n_ubatch = std::min<uint32_t>(cp.n_batch, 512);
  cp.n_seq_max = 1;
  cp.n_threads = threads.generation;
  cp.n_threads_batch = threads.prompt;
  cp.no_perf = true;
  return cp;
}

}  // namespace

Engine::Pool Engine::make_pool(int threads, std::span<const int> cpus, bool one_cpu_each) {
  ggml_threadpool_params params;
  ggml_threadpool_params_init(&params, threads);
  bool any = false;
  for (int cpu : cpus) {
    if (cpu < 0 || cpu >= GGML_MAX_N_THREADS) continue;
    params.cpumask[cpu] = true;
    any = true;
  }
  if (!any) return nullptr;
  params.strict_cpu = one_cpu_each;
  return Pool(ggml_threadpool_new(&params));
}

void Engine::PoolFree::operator()(ggml_threadpool* pool) const { ggml_threadpool_free(pool); }

Engine::Engine(llama_model* model, llama_context* context, Tokenizer tokenizer, std::string device)
    : model_(model), context_(context), tokenizer_(std::move(tokenizer)), device_(std::move(device)) {
  n_vocab_ = static_cast<uint32_t>(std::max(llama_vocab_n_tokens(llama_model_get_vocab(model_)), 0));
  trained_ = static_cast<uint32_t>(std::max(llama_model_n_ctx_train(model_), 0));
  threads_ = {.prompt = llama_n_threads_batch(context_), .generation = llama_n_threads(context_)};
}

Engine::~Engine() {
  llama_free(context_);
  llama_model_free(model_);
}

Result<std::unique_ptr<Engine>> Engine::load(const std::filesystem::path& model_file,
                                             const std::filesystem::path& tokenizer_file) {
  init_backend();

  std::string why;
  ggml_backend_dev_t gpu = first_gpu(why);
  if (gpu == nullptr) logging::line("formatter: {} unavailable ({}); using CPU", platform_texts::gpu(), why);

  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(model_file.c_str(), "rb"));
  if (!file) return fail(fmt::format("formatter open model: {}", std::strerror(errno)));

  // The header, metadata and tensor descriptions, checked before any weight is read.
  engine_runtime::clear_error();
  gguf_init_params header_only{.no_alloc = true, .ctx = nullptr};
  gguf_context* header = gguf_init_from_file(model_file.c_str(), header_only);
  if (header == nullptr) {
    return fail(fmt::format("formatter read model: {}", engine_runtime::take_error("not a GGUF file")));
  }
  gguf_free(header);

  llama_model_params mp = llama_model_default_params();
  ggml_backend_dev_t devices[2] = {gpu, nullptr};
  mp.devices = gpu != nullptr ? devices : nullptr;
  mp.n_gpu_layers = gpu != nullptr ? -1 : 0;
  // The weights are read into memory once: the file is not touched again while they are held.
  mp.use_mmap = false;
  engine_runtime::clear_error();
  llama_model* model = llama_model_load_from_file(model_file.c_str(), mp);
  if (model == nullptr) {
    return fail(fmt::format("formatter load model: {}", engine_runtime::take_error("failed to load the model")));
  }
  const auto trained = static_cast<uint32_t>(std::max(llama_model_n_ctx_train(model), 0));
  // Each chunk sets its own threads (`choose_threads`) and, when it needs more, its own context.
  engine_runtime::clear_error();
  const int usable = engine_runtime::usable_threads();
  llama_context* context = llama_init_from_model(
      model, context_params(context_tokens(0, trained), {.prompt = usable, .generation = usable}));
  if (context == nullptr) {
    llama_model_free(model);
    return fail(fmt::format("formatter load model: {}", engine_runtime::take_error("failed to create the context")));
  }
  file.reset();

  auto tokenizer = Tokenizer::load(tokenizer_file);
  if (!tokenizer) {
    llama_free(context);
    llama_model_free(model);
    return fail(fmt::format("formatter load tokenizer: {}", tokenizer.error()));
  }
  const std::string device = gpu != nullptr ? ggml_backend_dev_name(gpu) : "CPU";
  std::unique_ptr<Engine> engine(new Engine(model, context, std::move(*tokenizer), device));

  const auto end_of_turn = engine->tokenizer_.token_to_id(kEndOfTurn);
  if (!end_of_turn) return fail("formatter tokenizer lacks <|im_end|>");
  const auto end_of_text = engine->tokenizer_.token_to_id(kEndOfText);
  if (!end_of_text) return fail("formatter tokenizer lacks <|endoftext|>");
  engine->end_of_turn_ = *end_of_turn;
  engine->end_of_text_ = *end_of_text;
  return engine;
}

Engine::Threads Engine::choose_threads() {
  // One reading for both phases: they differ only in what they do with CPUs none leaves free.
  const auto load = engine_runtime::measure_load();
  const double prompt_share = load.quota_binds ? 1.0 : engine_runtime::kFormatterPromptWhenNoneFree;
  threads_ = {
      .prompt = engine_runtime::choose_threads(load.usable, load.busy, prompt_share),
      .generation =
          engine_runtime::choose_threads(load.usable, load.busy, engine_runtime::kFormatterGenerationWhenNoneFree),
  };
  llama_set_n_threads(context_, threads_.generation, threads_.prompt);
  // Where no CPU is free the prompt's team, four threads a CPU, is cut down to generation's two
  // when it ends, and the scheduler sometimes left those two on one CPU beside another program's:
  // the answer then came at a tenth of its speed, for the rest of the job (measured in
  // docs/engines.md). So generation's first step puts its threads one on each of the least busy
  // CPUs; from the next step on they may run anywhere again, and the scheduler moves them as the
  // load moves.
  const bool none_free = !load.quota_binds && !load.busy.empty() && engine_runtime::free_cpus(load.busy) == 0 &&
                         threads_.generation > 1;
  const auto first_step_cpus =
      none_free ? engine_runtime::least_busy(load.cpus, load.busy, threads_.generation) : std::vector<int>{};
  place_threads(load.cpus, first_step_cpus);
  return threads_;
}

void Engine::place_threads(std::vector<int> cpus, std::span<const int> first_step_cpus) {
  // Every pool names the CPUs, so each step lets its threads run where this says: a thread the
  // first step held to one CPU has them all again from the next team it is in.
  Pool prompt = make_pool(threads_.prompt, cpus, false);
  Pool generation = make_pool(threads_.generation, cpus, false);
  Pool first_step = first_step_cpus.empty() ? nullptr : make_pool(threads_.generation, first_step_cpus, true);
  if (!prompt || !generation) {
    prompt.reset();
    generation.reset();
    first_step.reset();
  }
  // The old pools go only once the context no longer names them.
  prompt_pool_.swap(prompt);
  generation_pool_.swap(generation);
  first_step_pool_.swap(first_step);
  attach_pools(context_, generation_pool_.get());
  cpus_ = std::move(cpus);
  place_next_step_ = false;
}

void Engine::attach_pools(llama_context* context, ggml_threadpool* generation) const {
  if (prompt_pool_ && generation != nullptr) {
    llama_attach_threadpool(context, generation, prompt_pool_.get());
  } else {
    llama_detach_threadpool(context);
  }
}

uint32_t Engine::context_size() const { return llama_n_ctx(context_); }

Status Engine::resize_context(uint32_t tokens) {
  if (tokens == context_size()) return {};
  // The old cache goes first: the two are never resident at once.
  llama_free(context_);
  engine_runtime::clear_error();
  context_ = llama_init_from_model(model_, context_params(tokens, threads_));
  if (context_ == nullptr) {
    // Back to the size that loaded; a chunk that fits it still runs.
    context_ = llama_init_from_model(model_, context_params(context_tokens(0, trained_), threads_));
  }
  if (context_ == nullptr) throw std::runtime_error("formatter: no context could be made again");
  attach_pools(context_, generation_pool_.get());
  if (context_size() != tokens) {
    return fail(fmt::format("formatter context of {} tokens: {}", tokens,
                            engine_runtime::take_error("failed to create the context")));
  }
  return {};
}

void Engine::clear_cache() { llama_memory_clear(llama_get_memory(context_), true); }

Result<uint32_t> Engine::step(std::span<const uint32_t> ids, uint32_t pos) {
  if (ids.empty()) return fail("formatter input: no tokens");
  const uint32_t batch_size = llama_n_batch(context_);
  // Fed in one forward step; only a prompt longer than the batch size is cut into batches.
  for (size_t start = 0; start < ids.size(); start += batch_size) {
    const size_t n = std::min<size_t>(batch_size, ids.size() - start);
    std::unique_ptr<llama_batch, BatchFree> batch(new llama_batch(llama_batch_init(static_cast<int32_t>(n), 0, 1)));
    for (size_t i = 0; i < n; ++i) {
      const uint32_t id = ids[start + i];
      if (id >= n_vocab_) {
        return fail(fmt::format("formatter input: token id {} is outside the vocabulary of {}", id, n_vocab_));
      }
      batch->token[i] = static_cast<llama_token>(id);
      batch->pos[i] = static_cast<llama_pos>(pos + start + i);
      batch->n_seq_id[i] = 1;
      batch->seq_id[i][0] = 0;
      batch->logits[i] = start + i + 1 == ids.size();
    }
    batch->n_tokens = static_cast<int32_t>(n);
    engine_runtime::clear_error();
    const bool placing = n == 1 && place_next_step_;
    if (placing) attach_pools(context_, first_step_pool_.get());
    const int32_t rc = llama_decode(context_, *batch);
    if (placing) {
      attach_pools(context_, generation_pool_.get());
      // This thread was the step's first: it runs where the job may again, and so the next job
      // reads every CPU as its own.
      engine_runtime::set_affinity_cpus(cpus_);
      place_next_step_ = false;
    }
    if (n > 1 && first_step_pool_) place_next_step_ = true;
    if (rc != 0) {
      return fail(fmt::format("formatter forward: {}",
                              engine_runtime::take_error(fmt::format("decoding failed (code {})", rc))));
    }
  }
  engine_runtime::clear_error();
  const float* logits = llama_get_logits_ith(context_, -1);
  if (logits == nullptr) {
    return fail(fmt::format("formatter argmax: {}", engine_runtime::take_error("no logits for the last position")));
  }
  return static_cast<uint32_t>(std::max_element(logits, logits + n_vocab_) - logits);
}

Result<std::string> Engine::run(Style style, std::string_view chunk) {
  choose_threads();
  clear_cache();
  auto prompt_ids = tokenizer_.encode(prompt(style, chunk));
  if (!prompt_ids) return fail(fmt::format("formatter tokenize: {}", prompt_ids.error()));
  auto chunk_ids = tokenizer_.encode(chunk);
  if (!chunk_ids) return fail(fmt::format("formatter tokenize: {}", chunk_ids.error()));
  const size_t budget = token_budget(chunk_ids->size());
  if (auto sized = resize_context(context_tokens(prompt_ids->size() + budget, trained_)); !sized) {
    return fail(sized.error());
  }

  auto candidate = step(*prompt_ids, 0);
  if (!candidate) return fail(candidate.error());
  std::vector<uint32_t> output;
  uint32_t pos = static_cast<uint32_t>(prompt_ids->size());
  while (output.size() < budget && *candidate != end_of_turn_ && *candidate != end_of_text_) {
    output.push_back(*candidate);
    const uint32_t token = *candidate;
    candidate = step(std::span(&token, 1), pos++);
    if (!candidate) return fail(candidate.error());
  }
  if (output.size() >= budget) return fail("formatter ran past its budget");
  auto decoded = tokenizer_.decode(output);
  if (!decoded) return fail(fmt::format("formatter decode: {}", decoded.error()));
  return clean_output(*decoded);
}

}  // namespace formatter

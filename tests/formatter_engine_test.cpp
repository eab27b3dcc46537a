// The auto formatter's tokenizer and decoder on the real Qwen3 tokenizer.json and on small
// Qwen3 models written at test time, and the model host around them.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <algorithm>
#include <future>
#include <iterator>
#include <sstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "engine_cpus.h"
#include "engine_runtime.h"
#include "fixtures/qwen3_files.h"
#include "formatter/engine.h"
#include "formatter/host.h"
#include "formatter/rules.h"
#include "formatter/tokenizer.h"
#include "logging.h"
#include "providers/local.h"
#include "runtime/runtime.h"
#include "support/fake_app.h"
#include "support/formatter_models.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using formatter::Engine;
using formatter::Style;
using formatter::Tokenizer;
using testing_support::answering;
using testing_support::FormatterFiles;
using testing_support::qwen3_model;
namespace qwen3 = testing_support::qwen3;

// Loaded on the first call and then shared by every test in this file; later calls return the same
// object, since a function-local static is initialised only once.
const Tokenizer& qwen3_tokenizer() {
  static Tokenizer tokenizer = *Tokenizer::load(fixtures::qwen3_tokenizer());
  return tokenizer;
}

// Runs the npm package's own JavaScript tokenizer over `texts`: for each, its ids and the
// text decoded from them.
nlohmann::json reference_tokenization(const std::vector<std::string>& texts) {
  // The texts travel to the script as one JSON array in a file that the shell redirects to node's
  // standard input. The script prints its answer on standard output, which is read back here.
  testing_support::TempDir dir;
  const auto input = dir.path() / "texts.json";
  testing_support::write_file(input, nlohmann::json(texts).dump());
  // The reference bundle sits in the same directory as the fixture's tokenizer.json.
  const auto bundle = fixtures::qwen3_tokenizer().parent_path() / "tokenizer-qwen3.global.js";
  const auto script = std::filesystem::path(OSTREL_SOURCE_DIR) / "tests/data/formatter/qwen3_reference.js";
  const std::string command = "node '" + script.string() + "' '" + bundle.string() + "' < '" + input.string() + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  // Any failure to run the script yields a null value, which the caller's is_array check reports
  // as "the reference tokenizer did not run".
  if (pipe == nullptr) return nullptr;
  std::string out;
  char buffer[65536];
  // Reads 64 KiB at a time until fread returns zero, which happens at end of output or on a read
  // error.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  // A non-zero status from pclose means node or the script failed, so nothing is parsed.
  if (::pclose(pipe) != 0) return nullptr;
  // Parsing is done with exceptions off: malformed output gives a discarded value rather than a
  // throw, and is_array then fails on it.
  return nlohmann::json::parse(out, nullptr, false);
}

// Every text must encode to exactly the reference ids and decode back to the reference text. This
// covers the empty string, special-token markup, CRLF and trailing blanks, emoji sequences and a
// full formatter prompt.
TEST(Tokenizer, AgreesWithTheReferenceImplementation) {
  const std::vector<std::string> texts = {
      "Hello, world! This is a test.",
      "Café résumé naïve façade — déjà vu. Ærøskøbing, Łódź, Øre",
      "我们今天去北京。日本語のテキスト、한국어 텍스트",
      "Emoji: 😀👍🏽 🇩🇪 ❤️ 👨‍👩‍👧",
      "a  b   c\n\n\nd\t\te    ",
      "line one\r\nline two\n \n  \n",
      "<|im_start|>user\nhi<|im_end|>\n<|endoftext|>",
      "<think>\n\n</think>\n\nOkay.",
      "Numbers 1234567 and 3.14159, $1,000.00; it's don't we'll I'M THEY'RE",
      "",
      formatter::prompt(Style::Formal, "so um I think we should\nmeet on Friday"),
  };
  const nlohmann::json reference = reference_tokenization(texts);
  ASSERT_TRUE(reference.is_array()) << "the reference tokenizer did not run";
  ASSERT_EQ(reference.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    auto ids = qwen3_tokenizer().encode(texts[i]);
    ASSERT_TRUE(ids) << ids.error();
    EXPECT_EQ(*ids, reference[i]["ids"].get<std::vector<uint32_t>>());
    auto decoded = qwen3_tokenizer().decode(*ids);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, reference[i]["text"].get<std::string>());
  }
}

// The lookup is by exact token text and covers special tokens as well as ordinary ones. Text with
// no such token gives nullopt rather than an error.
TEST(Tokenizer, FindsTokensByTheirText) {
  const Tokenizer& tok = qwen3_tokenizer();
  EXPECT_EQ(tok.token_to_id("<|im_end|>"), 151645u);
  EXPECT_EQ(tok.token_to_id("<|endoftext|>"), 151643u);
  EXPECT_EQ(tok.token_to_id("</think>"), 151668u);
  EXPECT_EQ(tok.token_to_id("Ġworld"), 1879u);
  EXPECT_EQ(tok.token_to_id("no such token here"), std::nullopt);
}

// Both a file that does not exist and a JSON body that is cut off must fail to load. The missing
// file must also carry a non-empty message.
TEST(Tokenizer, ReportsUnreadableFilesAndBadInput) {
  testing_support::TempDir dir;
  auto missing = Tokenizer::load(dir.path() / "tokenizer.json");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
  testing_support::write_file(dir.path() / "bad.json", R"({"model": {"type": "BPE", "vocab": )");
  EXPECT_FALSE(Tokenizer::load(dir.path() / "bad.json"));
  // Bytes that are not UTF-8 are refused rather than guessed at.
  EXPECT_FALSE(qwen3_tokenizer().encode("caf\xe9"));
}

// Loading, step by step, as the host's messages report it.
// The longest chunk of dictated text in each kind of Latin script (350 words, no sentence end to
// cut it early), as the formatter sends it.
std::vector<std::pair<std::string, std::string>> longest_chunks() {
  // Each sentence is repeated 60 times and then stripped of '.', '?' and '!', so the chunker finds
  // no sentence end at which to cut early. The German sentence has six words, so it gives 360, the
  // fewest of the five and still more than one full chunk.
  const std::vector<std::pair<std::string, std::string>> kinds{
      {"English", "so I think we should move the quarterly review to Thursday afternoon because half of "
                  "the team is travelling on Monday, and please remind everyone to bring the updated numbers."},
      {"numbers", "call 0049 30 1234567 at 14:35 on 2026-12-17, pay $1,234.56 or 9,876.50 EUR by 31.01.2027, "
                  "ref. 88-4417-XZ, room 3B, 2.5 kg at 19.99% for 12 months."},
      {"French", "Nous avons reçu votre réponse détaillée concernant la réunion trimestrielle; "
                 "l'équipe préfère déjeuner à midi et demi près de la gare, où ça coûte moins cher."},
      {"Vietnamese", "Chúng tôi đã nhận được thư của anh về cuộc họp quý, và mọi người muốn dời lịch sang "
                     "chiều thứ năm vì nhiều đồng nghiệp đang đi công tác ở Đà Nẵng."},
      {"German", "Die Donaudampfschifffahrtsgesellschaft überprüft Rechtsschutzversicherungsgesellschaften "
                 "und Kraftfahrzeughaftpflichtversicherungen gründlich."},
  };
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [kind, sentence] : kinds) {
    std::string text;
    for (int i = 0; i < 60; ++i) text += sentence + " ";
    // Also removes decimal points and abbreviation dots, for example "$1,234.56" becomes
    // "$1,23456". The text stays whatever the tokenizer makes of it.
    std::erase_if(text, [](char c) { return c == '.' || c == '?' || c == '!'; });
    // Only the first chunk is kept, because it is the one cut at the full word limit.
    out.emplace_back(kind, formatter::chunks(text, formatter::CHUNK_WORDS).front());
  }
  return out;
}

// Its prompt and the whole answer its budget allows.
size_t tokens_needed(const std::string& chunk) {
  // This is the token count of the full prompt around the chunk, plus the answer budget computed
  // from the chunk's own token count.
  const size_t sent = qwen3_tokenizer().encode(formatter::prompt(Style::SemiCasual, chunk))->size();
  return sent + formatter::token_budget(qwen3_tokenizer().encode(chunk)->size());
}

// The context is rounded up to a multiple of kContextStep, with at least one step, and capped by
// the second argument unless that is 0. For example, 5000 needed with no cap gives five steps, so
// a step lies in [1000, 1250). The cap of 512 wins even though it is below one step.
TEST(Engine, TheContextHoldsWhatAChunkCanNeed) {
  EXPECT_EQ(formatter::context_tokens(0, 40960), formatter::kContextStep);
  EXPECT_EQ(formatter::context_tokens(formatter::kContextStep, 40960), formatter::kContextStep);
  EXPECT_EQ(formatter::context_tokens(formatter::kContextStep + 1, 40960), 2 * formatter::kContextStep);
  EXPECT_EQ(formatter::context_tokens(5000, 4096), 4096u);
  EXPECT_EQ(formatter::context_tokens(5000, 0), 5 * formatter::kContextStep);
  EXPECT_EQ(formatter::context_tokens(100, 512), 512u);
  for (const auto& [kind, chunk] : longest_chunks()) {
    // Counts words separated by whitespace, the same way the chunker counts them.
    std::istringstream words(chunk);
    ASSERT_EQ(std::distance(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()),
              static_cast<std::ptrdiff_t>(formatter::CHUNK_WORDS))
        << kind;
    const size_t needed = tokens_needed(chunk);
    // English prose, however long its chunk, stays in the first step.
    if (kind == "English") {
      // Only English is held to one step. The other kinds may need more, and the "numbers" chunk
      // is relied on to exceed a step in the next test.
      EXPECT_LE(needed, formatter::kContextStep);
    }
    EXPECT_GE(formatter::context_tokens(needed, 40960), needed) << kind;
  }
}

// The engine starts with one step of context. It grows the context just for the run of a chunk
// that needs more, and the following short chunk brings it back to one step.
TEST(Engine, AChunkThatNeedsMoreGetsALargerContextForItselfAlone) {
  const std::vector<uint32_t> answer{9707, 11, 1879, 13};  // "Hello, world."
  auto engine = Engine::load(qwen3_model("hello-world", answering(answer)), fixtures::qwen3_tokenizer());
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ((*engine)->context_size(), formatter::kContextStep);
  const auto chunks = longest_chunks();
  // Dereferenced without a check: longest_chunks always contains a "numbers" entry.
  const std::string& digits = std::find_if(chunks.begin(), chunks.end(), [](const auto& c) {
                                return c.first == "numbers";
                              })->second;
  // Precondition: without this, the run below would not have to grow the context at all.
  ASSERT_GT(tokens_needed(digits), formatter::kContextStep);
  auto long_one = (*engine)->run(Style::SemiFormal, digits);
  ASSERT_TRUE(long_one) << long_one.error();
  EXPECT_EQ(*long_one, "Hello, world.");
  // During the long run, the context grew to at least what that chunk's prompt and budget need.
  EXPECT_GE((*engine)->context_size(), tokens_needed(digits));
  auto short_one = (*engine)->run(Style::SemiFormal, "hello there");
  ASSERT_TRUE(short_one) << short_one.error();
  EXPECT_EQ(*short_one, "Hello, world.");
  // The short run, which fits one step, puts the context back to its starting size.
  EXPECT_EQ((*engine)->context_size(), formatter::kContextStep);
}

TEST(Engine, LoadingFailuresNameTheirStage) {
  testing_support::TempDir dir;
  const auto& model = qwen3_model("silent", answering({}));
  const auto tokenizer = fixtures::qwen3_tokenizer();
  testing_support::write_file(dir.path() / "not.gguf", "this is not a model file");
  testing_support::write_file(dir.path() / "bad.json", "{");
  // A valid WordLevel tokenizer that has <|im_end|> but no <|endoftext|>. It passes the tokenizer
  // load stage and fails only at the end-token check.
  testing_support::write_file(dir.path() / "no-end.json",
                              R"({"version":"1.0","truncation":null,"padding":null,"added_tokens":[],)"
                              R"("normalizer":null,"pre_tokenizer":null,"post_processor":null,"decoder":null,)"
                              R"("model":{"type":"WordLevel","vocab":{"a":0,"<|im_end|>":1},"unk_token":"a"}})");
  struct Case {
    std::filesystem::path model, tokenizer;
    std::string starts_with;
  } cases[] = {
      {dir.path() / "absent.gguf", tokenizer, "formatter open model: No such file or directory"},
      {dir.path() / "not.gguf", tokenizer, "formatter read model: "},
      {model, dir.path() / "absent.json", "formatter load tokenizer: "},
      {model, dir.path() / "bad.json", "formatter load tokenizer: "},
      {model, dir.path() / "no-end.json", "formatter tokenizer lacks <|endoftext|>"},
  };
  // rfind(prefix, 0) == 0 is a starts-with test. Each error message must begin with its stage's
  // prefix and carry at least that much text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.starts_with);
    // Each case has its own capture, so the single GPU line is counted per load.
    logging::Capture capture;
    auto engine = Engine::load(c.model, c.tokenizer);
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error().rfind(c.starts_with, 0), 0u) << engine.error();
    EXPECT_GT(engine.error().size(), c.starts_with.size() - 1);
    // No GPU here: the CPU is used, and said so once per load.
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"formatter: GPU unavailable (no GPU device); using CPU"});
  }
}

// One log hook serves ggml, whisper.cpp and llama.cpp: whichever engine failed last, the
// other's first error line still reaches its message.
TEST(Engine, BothEnginesKeepTheirLibrariesErrorLines) {
  // The written text is 18 bytes long, matching the size listed in the entry. The whisper library
  // therefore reaches the bytes and rejects their magic.
  testing_support::TempDir dir;
  testing_support::write_file(dir.path() / "bad.bin", "not a model at all");
  const providers::local::ModelFiles whisper{"base-q5_1", providers::local::Engine::Whisper,
                                             {{dir.path() / "bad.bin", 18}}};
  providers::local::ModelHost speech;
  // Two rounds alternate the engines, so each library's error follows a failure in the other one.
  for (int round = 0; round < 2; ++round) {
    auto heard = speech.transcribe(whisper, false, std::vector<float>(16000), std::nullopt, std::nullopt);
    ASSERT_FALSE(heard);
    EXPECT_NE(heard.error().find("bad magic"), std::string::npos) << heard.error();
    auto formatted = Engine::load(dir.path() / "bad.bin", fixtures::qwen3_tokenizer());
    ASSERT_FALSE(formatted);
    EXPECT_EQ(formatted.error().rfind("formatter read model: ", 0), 0u);
    EXPECT_NE(formatted.error().find("invalid magic"), std::string::npos) << formatted.error();
  }
}

// Generating with the cache, one token per step, must give the same token at each position as
// feeding the whole prefix again into an empty cache.
TEST(Engine, CachedSteppingMatchesRecomputingFromScratch) {
  auto engine = Engine::load(qwen3_model("random", std::nullopt), fixtures::qwen3_tokenizer());
  ASSERT_TRUE(engine) << engine.error();
  auto prompt = *(*engine)->tokenizer().encode(formatter::prompt(Style::Casual, "see you at noon tomorrow"));
  (*engine)->clear_cache();
  std::vector<uint32_t> cached;
  auto next = (*engine)->step(prompt, 0);
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(next) << next.error();
    cached.push_back(*next);
    // The position is the new token's index in the full sequence. With a 40-token prompt, the
    // first generated token is fed at 40 + 1 - 1 = 40.
    next = (*engine)->step(std::span(&cached.back(), 1), static_cast<uint32_t>(prompt.size() + cached.size() - 1));
  }
  for (size_t k = 0; k < cached.size(); ++k) {
    std::vector<uint32_t> all = prompt;
    // The prompt plus the first k generated tokens; stepping that from scratch must predict
    // cached[k].
    all.insert(all.end(), cached.begin(), cached.begin() + static_cast<ptrdiff_t>(k));
    (*engine)->clear_cache();
    auto fresh = (*engine)->step(all, 0);
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(*fresh, cached[k]) << "token " << k;
  }
  // A token outside the vocabulary never reaches the decoder.
  const uint32_t outside = 1u << 30;
  auto refused = (*engine)->step(std::span(&outside, 1), 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("formatter input: ", 0), 0u);
}

// Other programs' work: a process kept busy on each of `cpus` for the life of the object.
class BusyCpus {
 public:
  explicit BusyCpus(std::span<const int> cpus) {
    for (int cpu : cpus) {
      // Failures of fork, which return -1, are skipped, so fewer CPUs may end up busy.
      const pid_t pid = ::fork();
      // The child pins itself to one CPU and spins forever. The empty asm with a memory clobber
      // keeps the loop from being optimised away, and the child never returns into the test.
      if (pid == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        ::sched_setaffinity(0, sizeof set, &set);
        for (;;) asm volatile("" ::: "memory");
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  // SIGKILL ends each spinner, and waitpid reaps it so no zombie remains.
  ~BusyCpus() {
    for (pid_t pid : pids_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

 private:
  std::vector<pid_t> pids_;
};

// The calling thread held to `cpus` for the life of the object.
class OnCpus {
 public:
  // The earlier affinity is read in the initialiser list, before the body narrows it. The
  // destructor restores it.
  explicit OnCpus(std::span<const int> cpus) : before_(engine_runtime::affinity_cpus()) {
    engine_runtime::set_affinity_cpus(cpus);
  }
  ~OnCpus() { engine_runtime::set_affinity_cpus(before_); }

 private:
  std::vector<int> before_;
};

// The CPU of each thread of this process that may run on one CPU only.
std::vector<int> threads_held_to_one_cpu() {
  std::vector<int> held;
  // One directory per thread of this process. A thread counts as held when its Cpus_allowed_list
  // has no '-' and no ','.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Cpus_allowed_list:", 0) != 0) continue;
      // 18 is the length of "Cpus_allowed_list:". Blanks after it are skipped, so "\t2" gives 2,
      // while "\t0-3" is skipped at the next line.
      const std::string list = line.substr(line.find_first_not_of(" \t", 18));
      if (list.find_first_of("-,") == std::string::npos) held.push_back(std::stoi(list));
    }
  }
  return held;
}

TEST(Engine, WhereNoCpuIsFreeGenerationStartsOnCpusOfItsOwnAndThenRunsAnywhere) {
  auto cpus = engine_runtime::affinity_cpus();
  // Only the first four CPUs are used. With fewer than four, the case this test needs cannot be
  // set up.
  if (cpus.size() < 4) GTEST_SKIP() << "generation has two threads from four busy CPUs on";
  cpus.resize(4);
  // The test thread is held to the four CPUs before the spinners start. Members are destroyed in
  // reverse order, so the spinners are killed before the affinity is restored.
  const OnCpus on(cpus);
  const BusyCpus busy(cpus);
  auto engine = Engine::load(qwen3_model("random", std::nullopt), fixtures::qwen3_tokenizer());
  ASSERT_TRUE(engine) << engine.error();
  const auto threads = (*engine)->choose_threads();
  // All four CPUs this thread may use are busy, so choose_threads finds none free and settles on
  // two generation threads. Prompt processing gets more threads than that.
  ASSERT_EQ(threads.generation, 2) << "no CPU read as free";
  ASSERT_GT(threads.prompt, threads.generation);

  auto prompt = *(*engine)->tokenizer().encode(formatter::prompt(Style::Casual, "see you at noon tomorrow"));
  (*engine)->clear_cache();
  auto next = (*engine)->step(prompt, 0);
  ASSERT_TRUE(next) << next.error();
  // After prompt processing, no thread of this process is left held to a single CPU.
  EXPECT_EQ(threads_held_to_one_cpu(), std::vector<int>{}) << "the prompt's threads run anywhere";
  auto pos = static_cast<uint32_t>(prompt.size());
  next = (*engine)->step(std::span(&*next, 1), pos++);
  ASSERT_TRUE(next) << next.error();
  // The first step put generation's second thread on a CPU of its own, where it waits for the
  // next; this thread, the first, may run anywhere at once, so the next job reads every CPU.
  const auto held = threads_held_to_one_cpu();
  ASSERT_EQ(held.size(), 1u);
  // The held thread sits on one of the four CPUs, and the test thread's own affinity is still
  // exactly those four.
  EXPECT_NE(std::find(cpus.begin(), cpus.end(), held[0]), cpus.end());
  EXPECT_EQ(engine_runtime::affinity_cpus(), cpus);
  next = (*engine)->step(std::span(&*next, 1), pos++);
  ASSERT_TRUE(next) << next.error();
  // The next step releases that thread again. After it, no thread is held and the affinity is
  // unchanged.
  EXPECT_EQ(threads_held_to_one_cpu(), std::vector<int>{});
  EXPECT_EQ(engine_runtime::affinity_cpus(), cpus);
  // A whole job leaves them so too.
  (void)(*engine)->run(Style::Casual, "see you at noon tomorrow");
  EXPECT_EQ(threads_held_to_one_cpu(), std::vector<int>{});
  EXPECT_EQ(engine_runtime::affinity_cpus(), cpus);
}

TEST(Engine, TheAnswerStopsAtAnEndTokenWithinItsBudget) {
  // These are the answer budgets for chunks of 1, 10 and 100 tokens. The run checks below rely on
  // the first value and on a second, one larger, for a chunk of two tokens.
  EXPECT_EQ(formatter::token_budget(1), 33u);
  EXPECT_EQ(formatter::token_budget(10), 45u);
  EXPECT_EQ(formatter::token_budget(100), 162u);

  // 33 tokens, then the end of the turn.
  std::vector<uint32_t> answer;
  // Ids 1000 to 1032 make 33 tokens; the test model then ends the turn, which is the 34th token.
  for (uint32_t id = 1000; id < 1033; ++id) answer.push_back(id);
  auto engine = Engine::load(qwen3_model("answers-33", answering(answer)), fixtures::qwen3_tokenizer());
  ASSERT_TRUE(engine) << engine.error();
  // Precondition: the budgets below rest on these two chunk sizes in tokens.
  ASSERT_EQ((*engine)->tokenizer().encode("hello")->size(), 1u);
  ASSERT_EQ((*engine)->tokenizer().encode("hello there")->size(), 2u);
  // One token in the chunk allows 33: the end token would have come next, but too late.
  auto over = (*engine)->run(Style::SemiFormal, "hello");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "formatter ran past its budget");
  // Two allow 34: the whole answer, decoded and trimmed.
  auto within = (*engine)->run(Style::SemiFormal, "hello there");
  ASSERT_TRUE(within) << within.error();
  // The expected text is the scripted ids themselves, decoded and passed through clean_output. The
  // end token is not part of it.
  EXPECT_EQ(*within, formatter::clean_output(*(*engine)->tokenizer().decode(answer)));
}

TEST(Engine, AnEndTokenFirstGivesTheEmptyText) {
  // Either end token as the very first answer gives the empty text rather than an error.
  for (uint32_t end : {qwen3::kEndOfTurn, qwen3::kEndOfText}) {
    const std::string name = end == qwen3::kEndOfTurn ? "silent" : "ends-with-end-of-text";
    auto engine = Engine::load(qwen3_model(name, answering({end})), fixtures::qwen3_tokenizer());
    ASSERT_TRUE(engine) << engine.error();
    auto out = (*engine)->run(Style::Casual, "hello there");
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, "");
  }
}

// The host over files laid out as a download leaves them.
struct Host : ::testing::Test {
  testing_support::TempDir data;
  // Members are built in declaration order: the temp directory exists before the variable points
  // at it, and both exist before the runtime starts.
  testing_support::ScopedEnv data_env{"OSTREL_VOICE_DATA_DIR", data.path().string()};
  runtime::Runtime rt{2, 2};

  std::filesystem::path models_dir() { return models::models_dir(); }
  Result<std::string> format(formatter::FormatterHost& host, const models::CatalogEntry& entry,
                             std::string text = "hello there") {
    // The synchronous path; the first test also checks the path that is awaited on the runtime.
    return host.format_now(text, Style::SemiFormal, entry);
  }
};

TEST_F(Host, FormatsThroughTheEngineAndKeepsTheModel) {
  // "Hello, world." then the end of the turn.
  FormatterFiles files(models_dir(), qwen3_model("hello-world", answering({9707, 11, 1879, 13})));
  auto host = std::make_shared<formatter::FormatterHost>();
  // No model is loaded yet, so there is no idle time to report.
  EXPECT_EQ(host->idle_secs(), std::nullopt);
  auto out = runtime::block_on(rt, host->format(rt, "hello world", Style::Formal, files.entry));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "Hello, world.");
  // Right after a format, the model is loaded and has been idle for zero seconds.
  EXPECT_EQ(host->idle_secs(), 0u);
  // A long transcript is rewritten chunk by chunk and the answers joined.
  std::string long_text;
  // Four hundred words with no sentence end make two chunks. Each is answered with the scripted
  // text, and the two answers are joined with one space.
  for (int i = 0; i < 400; ++i) long_text += "word ";
  auto joined = format(*host, files.entry, long_text);
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_EQ(*joined, "Hello, world. Hello, world.");

  // Once loaded, the files are not read again.
  std::filesystem::remove(files.model_path);
  std::filesystem::remove(files.tokenizer_path);
  auto again = format(*host, files.entry);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, "Hello, world.");
  // After unloading, the removed files are looked for again and found missing.
  host->unload();
  EXPECT_EQ(host->idle_secs(), std::nullopt);
  EXPECT_EQ(format(*host, files.entry).error(), "auto formatter model missing, download it in Settings");
}

TEST_F(Host, BlankAnswersForEveryChunkGiveTheEmptyText) {
  FormatterFiles files(models_dir(), qwen3_model("blank", answering({220, 198})));  // " ", "\n"
  formatter::FormatterHost host;
  std::string text;
  // Seven hundred words give two chunks. Both answers clean to nothing, and the blank pieces are
  // dropped when joined.
  for (int i = 0; i < 700; ++i) text += "word ";
  auto out = format(host, files.entry, text);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "");
}

TEST_F(Host, ChecksTheFilesBeforeLoading) {
  FormatterFiles files(models_dir(), qwen3_model("silent", answering({})));
  formatter::FormatterHost host;
  {
    // One byte short: reported with both sizes, and no device is made.
    std::filesystem::resize_file(files.model_path, files.files[0].size - 1);
    // The empty capture shows that no engine load was attempted: a load would log its GPU line.
    logging::Capture capture;
    EXPECT_EQ(format(host, files.entry).error(),
              fmt::format("auto formatter model damaged, download it again in Settings (size {} is not {})",
                          files.files[0].size - 1, files.files[0].size));
    EXPECT_TRUE(capture.lines().empty());
  }
  std::filesystem::remove(files.model_path);
  EXPECT_EQ(format(host, files.entry).error(), "auto formatter model missing, download it in Settings");
  // A failed check leaves no model loaded.
  EXPECT_EQ(host.idle_secs(), std::nullopt);

  // An entry without one of the two kinds of file.
  testing_support::write_file(models_dir() / "s1-mini/weights.bin", "x");
  const models::ModelFile no_gguf[] = {{"s1-mini/weights.bin", "", "", 1}, files.files[1]};
  models::CatalogEntry entry = files.entry;
  entry.files = no_gguf;
  EXPECT_EQ(format(host, entry).error(), "formatter catalog entry has no .gguf");
  // The model was removed above; it is copied back so that only the missing tokenizer.json is left
  // to report.
  std::filesystem::copy_file(qwen3_model("silent", answering({})), files.model_path);
  const models::ModelFile only_gguf[] = {files.files[0]};
  entry.files = only_gguf;
  EXPECT_EQ(format(host, entry).error(), "formatter catalog entry has no tokenizer.json");
}

TEST_F(Host, AnUnloadDuringAFormatTakesEffectAfterIt) {
  FormatterFiles files(models_dir(), qwen3_model("silent", answering({})));
  // The loading job's first clock reading happens under the host's lock: the
  // clock holds the job there until the test lets it go (bounded, so a fault
  // fails the checks below rather than hanging).
  auto inside = std::make_shared<std::promise<void>>();
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  auto reads = std::make_shared<std::atomic<int>>(0);
  auto host = std::make_shared<formatter::FormatterHost>([=] {
    // fetch_add returns the earlier count, so only the very first clock reading blocks.
    if (reads->fetch_add(1) == 0) {
      inside->set_value();
      // Waits at most 30 s, so a fault makes the checks below fail instead of hanging the test.
      released.wait_for(30s);
    }
    return std::chrono::steady_clock::now();
  });
  std::atomic<bool> formatted{false};
  std::thread job([&] {
    EXPECT_TRUE(format(*host, files.entry));
    formatted = true;
  });
  // From here until the release, the job is inside the host's lock.
  ASSERT_EQ(inside->get_future().wait_for(30s), std::future_status::ready) << "the job took the lock";
  std::atomic<bool> unloaded{false};
  std::atomic<bool> formatted_first{false};
  std::thread unloader([&] {
    host->unload();
    formatted_first = formatted.load();
    unloaded = true;
  });
  // Checked while the job is still held, so the unload must still be waiting.
  EXPECT_FALSE(unloaded.load()) << "the unload waits for the running job";
  release->set_value();
  unloader.join();
  job.join();
  // The unloader saw the format finished by the time its unload returned.
  EXPECT_TRUE(formatted_first.load()) << "the format ended before the unload did";
  EXPECT_EQ(host->idle_secs(), std::nullopt);
}

TEST_F(Host, AJobThatEndsAbnormallyMarksTheHostDamaged) {
  FormatterFiles files(models_dir(), qwen3_model("silent", answering({})));
  formatter::FormatterHost host;
  ASSERT_TRUE(host.warm_now(files.entry));
  EXPECT_TRUE(host.idle_secs().has_value());
  try {
    // An exception thrown while the guard is held must leave the host marked damaged.
    auto held = host.guard();
    throw std::runtime_error("a fault inside a library");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(host.damaged());
  // Every later taking of the lock drops the model first, so each job loads it afresh.
  EXPECT_EQ(host.idle_secs(), std::nullopt);
  ASSERT_TRUE(host.warm_now(files.entry));
  EXPECT_EQ(host.idle_secs(), std::nullopt);
  // The damaged host still formats, loading the model for this job.
  EXPECT_TRUE(format(host, files.entry));
}

TEST_F(Host, TheSweeperDropsAModelIdleForTenMinutes) {
  FormatterFiles files(models_dir(), qwen3_model("silent", answering({})));
  auto now = std::make_shared<std::atomic<std::chrono::steady_clock::time_point>>(std::chrono::steady_clock::now());
  // A loaded host reads its clock on each idle check.
  auto reads = std::make_shared<std::atomic<int>>(0);
  // The clock is a shared atomic that the test moves by hand. Each idle check by the sweeper reads
  // it once.
  auto host = std::make_shared<formatter::FormatterHost>([now, reads] {
    ++*reads;
    return now->load();
  });
  ASSERT_TRUE(runtime::block_on(rt, host->warm(rt, files.entry)));
  // The sweeper checks every 10 ms on the runtime.
  formatter::spawn_idle_sweeper(rt, host, 10ms);
  *now = now->load() + 599s;
  const int seen = reads->load();
  // Two of the sweeper's checks saw 599 s idle, and the model stayed.
  EXPECT_TRUE(testing_support::eventually([&] { return reads->load() >= seen + 2; }, 10s));
  EXPECT_EQ(host->idle_secs(), 599u);
  // Warming a loaded model does not count as a use.
  ASSERT_TRUE(runtime::block_on(rt, host->warm(rt, files.entry)));
  *now = now->load() + 1s;
  EXPECT_TRUE(testing_support::eventually([&] { return !host->idle_secs().has_value(); }, 10s));
}

}  // namespace

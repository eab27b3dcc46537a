// dictionary::apply_replacements with 200 entries over a 300-word text, the
// size of a long dictation against a well-used dictionary.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dictionary.h"
#include "lib/dry_run.h"
#include "lib/median_reporter.h"

namespace {

// Builds 200 entries from 12 stems: entry i takes stems[i % 12], and from i = 12 on gets " i"
// appended (i = 13 gives "kubernetes 13"), so only the first 12 can match. Each entry gets the id
// "dict-i" and the replacement "Replacement" + i.
std::vector<dictionary::DictEntry> make_entries() {
  const char* const stems[] = {"chat gpt", "kubernetes", "post gres", "don't", "Acme Inc.", "naïve",
                               "Jürgen",   "git hub",    "(beta)",    "e-mail", "10%",       "o'clock"};
  std::vector<dictionary::DictEntry> entries;
  for (int i = 0; i < 200; ++i) {
    std::string original = stems[i % std::size(stems)];
    // The first round is the stems themselves, which the text holds; the rest mostly miss.
    if (i >= 12) original.append(" ").append(std::to_string(i));
    entries.push_back({"dict-" + std::to_string(i), original, "Replacement" + std::to_string(i), "general"});
  }
  return entries;
}

// Cycles the 28 words into 300, joined by single spaces, so the list repeats about 10.7 times.
std::string make_text() {
  const char* const words[] = {"I",        "asked",   "chat",   "gpt",   "about",  "kubernetes", "and",
                               "post",     "gres",    "at",     "ten",   "o'clock", "but",       "don’t",
                               "tell",     "Jürgen",  "from",   "Acme",  "Inc.",   "the",        "naïve",
                               "plan",     "costs",   "10%",    "more",  "(beta)", "e-mail",     "me"};
  std::string text;
  for (int i = 0; i < 300; ++i) {
    if (i > 0) text += ' ';
    text += words[i % std::size(words)];
  }
  return text;
}

void BM_ApplyReplacements(benchmark::State& state) {
  // Entries and text are built once, outside the timed loop, so only apply_replacements is
  // measured.
  const auto entries = make_entries();
  const std::string text = make_text();
  for (auto _ : state) benchmark::DoNotOptimize(dictionary::apply_replacements(text, entries));
}
// Five repetitions with only aggregates reported, in milliseconds; main reads the median of these.
BENCHMARK(BM_ApplyReplacements)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  if (bench::dry_run(argv[0])) return 0;
  // Keyed by the benchmark's registered name.
  double median = run_for_medians(argc, argv)["BM_ApplyReplacements"];
  std::printf("apply_replacements: %.3f ms (target < 5)\n", median);
  return 0;
}

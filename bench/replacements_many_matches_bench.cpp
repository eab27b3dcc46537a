// dictionary::apply_replacements where one rule matches 40,000 times in a
// 200 KB text (a long dictation pasted back through the dictionary): the cost
// must grow with the text, not with matches times text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dictionary.h"
#include "lib/dry_run.h"
#include "lib/median_reporter.h"

namespace {

void BM_ManyMatches(benchmark::State& state) {
  const std::vector<dictionary::DictEntry> entries = {{"dict-1", "gpt", "GPT-4", "general"}};
  std::string text;
  for (int i = 0; i < 40000; ++i) text += i % 2 ? "gpt " : "chat gpt ";
  for (auto _ : state) benchmark::DoNotOptimize(dictionary::apply_replacements(text, entries));
}
BENCHMARK(BM_ManyMatches)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  if (bench::dry_run(argv[0])) return 0;
  double median = run_for_medians(argc, argv)["BM_ManyMatches"];
  std::printf("replacements_many_matches: %.3f ms (target < 100)\n", median);
  return 0;
}

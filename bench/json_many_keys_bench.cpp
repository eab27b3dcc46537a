// The strict JSON reader and the history line reader on one object of 80,000
// keys (1.1 MB): every store and every cloud answer goes through them, so
// their duplicate-key checks must stay linear. The figure is the slower one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "history_read.h"
#include "json/json.h"
#include "lib/dry_run.h"
#include "lib/median_reporter.h"

namespace {

std::string many_keys() {
  std::string text = R"({"ts_ms":1,"text":"","duration_ms":0,"provider":"p","model":"m","cost_usd":0,"ok":true)";
  for (int i = 0; i < 80000; ++i) text += ",\"key" + std::to_string(i) + "\":" + std::to_string(i);
  return text + "}";
}

void BM_StrictReader(benchmark::State& state) {
  const std::string text = many_keys();
  for (auto _ : state) {
    auto parsed = json::parse(text);
    if (!parsed) state.SkipWithError(parsed.error().c_str());
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_StrictReader)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_HistoryLine(benchmark::State& state) {
  const std::string text = many_keys();
  for (auto _ : state) {
    auto entry = history::parse_line(text);
    if (!entry) state.SkipWithError(entry.error().c_str());
    benchmark::DoNotOptimize(entry);
  }
}
BENCHMARK(BM_HistoryLine)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  if (bench::dry_run(argv[0])) return 0;
  auto medians = run_for_medians(argc, argv);
  double slower = std::max(medians["BM_StrictReader"], medians["BM_HistoryLine"]);
  std::printf("json_many_keys: %.3f ms (target < 200)\n", slower);
  return 0;
}

// The strict JSON reader on one object of 80,000 keys (1.4 MB): every store
// and every cloud answer goes through it, so its checks must stay linear.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "json/json.h"
#include "lib/median_reporter.h"

namespace {

void BM_ManyKeys(benchmark::State& state) {
  std::string text = "{";
  for (int i = 0; i < 80000; ++i) text += (i ? ",\"key" : "\"key") + std::to_string(i) + "\":" + std::to_string(i);
  text += "}";
  for (auto _ : state) {
    auto parsed = json::parse(text);
    if (!parsed) state.SkipWithError(parsed.error().c_str());
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ManyKeys)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  std::printf("json_many_keys: %.3f ms (target < 200)\n", run_for_median(argc, argv, "BM_ManyKeys"));
  return 0;
}

#pragma once
// Console output of Google Benchmark that also keeps the median of each
// benchmark's repetitions, so that a figure line can follow the table.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.aggregate_name == "median") medians[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // By benchmark function name, in the benchmark's time unit.
  std::map<std::string, double> medians;
};

// Runs the benchmarks the command line selects and gives their medians by
// benchmark function name, in each one's time unit.
inline std::map<std::string, double> run_for_medians(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.medians;
}

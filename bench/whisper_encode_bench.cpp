// One encoder pass of a base-sized whisper model (random weights, catalogue quantisation q5_1)
// over 30 s of audio through the linked whisper.cpp build, under the program's OpenMP policy: what
// every dictation pays at least once.
#include <fmt/format.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "engine_cpus.h"
#include "fixtures/whisper_files.h"
#include "lib/dry_run.h"
#include "lib/side_by_side.h"

int main(int, char** argv) {
  if (bench::dry_run(argv[0])) return 0;
  bench::run_under_the_programs_policy(argv);
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  const auto path = std::filesystem::temp_directory_path() / "ostrel-bench-base-q5_1.bin";
  if (auto st = fixtures::write_random_whisper(path, fixtures::kBaseDims, fixtures::Weights::Q5_1); !st) {
    fmt::print(stderr, "{}\n", st.error());
    return 1;
  }
  whisper_context_params cp = whisper_context_default_params();
  whisper_context* ctx = whisper_init_from_file_with_params(path.c_str(), cp);
  if (!ctx) return 1;
  const int threads = engine_runtime::threads_for_job(engine_runtime::kWhisperWhenNoneFree);
  std::vector<float> pcm(16000 * 30, 0.0f);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = 0.1f * static_cast<float>((i * 7919) % 200) / 200.0f - 0.05f;
  whisper_pcm_to_mel(ctx, pcm.data(), static_cast<int>(pcm.size()), threads);
  std::vector<double> ms;
  for (int run = 0; run < 4; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    if (whisper_encode(ctx, 0, threads) != 0) return 1;
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  whisper_free(ctx);
  std::filesystem::remove(path);
  std::sort(ms.begin() + 1, ms.end());  // the first pass warms caches and allocations
  fmt::print("system info: {}\n", whisper_print_system_info());
  fmt::print("threads {}; first pass {:.0f} ms; median of the next three {:.0f} ms\n", threads, ms[0], ms[2]);
  fmt::print("whisper_encode: {:.0f} ms (target <= 1000)\n", ms[2]);
  return 0;
}

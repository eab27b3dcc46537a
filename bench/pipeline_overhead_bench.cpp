// The pipeline's own cost: from the release of the hotkey (stopping capture,
// resampling and encoding a 10-second recording included) to the start of
// the paste, with an on-device engine that answers at once.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "inject.h"
#include "lib/dry_run.h"
#include "orchestrator/app.h"
#include "orchestrator/driver.h"
#include "orchestrator/engines.h"
#include "platform/fake/accessibility.h"
#include "platform/fake/audio_input.h"
#include "platform/fake/credential_store.h"
#include "platform/fake/key_synth.h"
#include "platform/fake/permissions.h"
#include "platform/fake/screens.h"
#include "platform/fake/shell.h"
#include "platform/fake/workspace.h"
#include "platform/pasteboard.h"
#include "platform/services.h"
#include "runtime/runtime.h"
#include "settings.h"

namespace {

using Clock = std::chrono::steady_clock;

// An empty pasteboard that notes when the paste writes the text (the paste's
// first step, the snapshot, is skipped while an earlier one is pending).
class TimedPasteboard final : public platform::Pasteboard {
 public:
  // Holds the steady_clock tick count of the first text write since the last reset. Zero means
  // nothing has been written yet, and the benchmark loop waits on that.
  std::atomic<Clock::rep> first_write{0};
  std::optional<std::vector<std::vector<std::string>>> item_types() override {
    return std::vector<std::vector<std::string>>{};
  }
  std::optional<platform::Bytes> data(size_t, const std::string&) override { return std::nullopt; }
  // Each call that changes the board (clear_contents, set_string, write_items) bumps count_, so
  // change_count moves with every write.
  int64_t clear_contents() override { return ++count_; }
  bool set_string(std::string_view) override {
    Clock::rep expected = 0;
    // The exchange succeeds only while the value is still 0. That keeps the first write after a
    // reset, and any later set_string in the same dictation leaves the timestamp alone.
    first_write.compare_exchange_strong(expected, Clock::now().time_since_epoch().count());
    return ++count_ > 0;
  }
  bool write_items(const std::vector<platform::PasteboardItem>&) override { return ++count_ > 0; }
  int64_t change_count() override { return count_; }

 private:
  std::atomic<int64_t> count_{0};
};

// A transcriber that finishes at once with a fixed text, so the measured span holds no engine
// work.
class AtOnce final : public providers::Transcriber {
 public:
  runtime::Task<providers::TranscriptionOutcome> transcribe(const providers::TranscriptionRequest&) override {
    co_return providers::TranscriptionResult{"the quick brown fox jumps over the lazy dog", "base-q5_1", 0};
  }
  std::string model() const override { return "base-q5_1"; }
};

// Both the cloud and the local factory return AtOnce, so transcription is instant whichever
// provider the saved settings pick.
class Engines final : public orchestrator::Engines {
 public:
  std::unique_ptr<providers::Transcriber> cloud(const orchestrator::AppHandle&, providers::CloudService, std::string,
                                                std::string) override {
    return std::make_unique<AtOnce>();
  }
  std::unique_ptr<providers::Transcriber> local(const orchestrator::AppHandle&, const models::CatalogEntry&) override {
    return std::make_unique<AtOnce>();
  }
};

// Per-iteration latencies in milliseconds, filled by the benchmark and read by main for the
// median.
std::vector<double> samples_ms;

void pipeline_overhead(benchmark::State& state) {
  char dir_template[] = "/tmp/ostrel-bench-XXXXXX";
  const std::filesystem::path dir = mkdtemp(dir_template);
  // Points OSTREL_VOICE_DATA_DIR at the fresh temporary directory. The Local provider settings are
  // then saved there before the App and its handle are built.
  setenv("OSTREL_VOICE_DATA_DIR", dir.c_str(), 1);
  settings::Settings config;
  config.active_provider = settings::Provider::Local;
  config.local_model = "base-q5_1";
  (void)settings::save(dir, config);

  platform::fake::FakeShell shell;
  platform::fake::FakeCredentialStore credentials;
  platform::fake::FakeAudioInput audio;
  TimedPasteboard pasteboard;
  platform::fake::FakeKeySynth keys;
  platform::fake::FakeWorkspace workspace;
  platform::fake::FakePermissions permissions;
  platform::fake::FakeAccessibility accessibility;
  platform::fake::FakeScreens screens;
  Engines engines;
  platform::Services services{.shell = &shell,
                              .credentials = &credentials,
                              .audio = &audio,
                              .pasteboard = &pasteboard,
                              .keys = &keys,
                              .workspace = &workspace,
                              .permissions = &permissions,
                              .accessibility = &accessibility,
                              .screens = &screens,
                              .engines = &engines};
  runtime::Runtime rt(2, 2);
  orchestrator::App app;
  orchestrator::AppHandle handle{services, rt, app};

  // Ten seconds of a 440 Hz tone from a 48 kHz stereo microphone.
  audio.set_devices({platform::fake::FakeDevice{std::string("Mic"), true,
                                                platform::StreamConfig{48000, 2, platform::SampleFormat::F32}}},
                    0);
  // 48000 frames × 2 channels × 10 seconds gives 960,000 interleaved samples.
  std::vector<float> block(48000 * 2 * 10);
  // i / 2 gives both channels of a frame the same phase. A step of 0.0576 rad per frame at 48 kHz
  // is 0.0576 × 48000 / 2π ≈ 440 Hz.
  for (size_t i = 0; i < block.size(); ++i) block[i] = 0.3f * std::sin(static_cast<float>(i / 2) * 0.0576f);

  // The release is stamped 10000 after the press, matching the ten seconds of audio. Each
  // iteration then moves `at` by 20000, so stamps keep rising and never overlap the previous
  // dictation.
  uint64_t at = 1000;
  for (auto _ : state) {
    // Reset before the press so the wait below sees only this iteration's paste.
    pasteboard.first_write = 0;
    orchestrator::handle_dict_event(handle, state_machine::DictEvent::Press{at});
    audio.deliver(block);
    // Taken before the release is handled, so stopping capture, resampling and encoding all fall
    // inside the measured span.
    const auto released = Clock::now();
    orchestrator::handle_dict_event(handle, state_machine::DictEvent::Release{at + 10000});
    while (pasteboard.first_write.load() == 0) std::this_thread::yield();
    // The ticks came from the same steady_clock, so rebuilding the time_point from them is exact.
    const Clock::time_point pasting{Clock::duration(pasteboard.first_write.load())};
    const double seconds = std::chrono::duration<double>(pasting - released).count();
    // With UseManualTime this span, not the loop's wall time, is what the benchmark reports.
    state.SetIterationTime(seconds);
    samples_ms.push_back(seconds * 1000);
    // Let the dictation end before the next one.
    while (!app.dict_state.get().is<state_machine::DictState::Done>()) std::this_thread::yield();
    at += 20000;
  }
  inject::wait_for_restores();
  std::filesystem::remove_all(dir);
}

// A fixed 60 iterations, reported from the manual timings in milliseconds.
BENCHMARK(pipeline_overhead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace

int main(int argc, char** argv) {
  if (bench::dry_run(argv[0])) return 0;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // An empty sample list means the benchmark body never ran, for example when a filter excluded
  // it. That is treated as failure.
  if (samples_ms.empty()) return 1;
  std::sort(samples_ms.begin(), samples_ms.end());
  // After sorting, index size/2 is taken. With 60 samples that is index 30, the upper of the two
  // middle values.
  const double median = samples_ms[samples_ms.size() / 2];
  fmt::print("pipeline_overhead: {:.2f} ms (target <= 15)\n", median);
  return 0;
}

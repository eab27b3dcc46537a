// Capture through PortAudio from the test sound server: speech played into
// the null sink is what the recorder hears.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <mutex>
#include <thread>

#include "audio.h"
#include "fixtures/speech.h"
#include "platform/linux/backends.h"
#include "providers/local.h"
#include "support/desktop.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Loudness per 20 ms of 16 kHz mono samples.
std::vector<double> envelope(const std::vector<float>& samples) {
  std::vector<double> out;
  for (size_t at = 0; at + 320 <= samples.size(); at += 320) {
    double sum = 0;
    for (size_t i = at; i < at + 320; ++i) sum += double(samples[i]) * samples[i];
    out.push_back(std::sqrt(sum / 320));
  }
  return out;
}

// The best normalised correlation of `heard` with `spoken` over every shift.
double best_match(const std::vector<double>& heard, const std::vector<double>& spoken) {
  double best = 0;
  for (size_t shift = 0; shift + spoken.size() <= heard.size(); ++shift) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < spoken.size(); ++i) {
      ab += heard[shift + i] * spoken[i];
      aa += heard[shift + i] * heard[shift + i];
      bb += spoken[i] * spoken[i];
    }
    if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
  }
  return best;
}

struct Microphone : ::testing::Test {
  std::unique_ptr<platform::AudioInput> input = platform::linux_backend::make_portaudio_input();
  testing_support::TempDir dir;
  void SetUp() override { REQUIRE_DESKTOP(); }
};

TEST_F(Microphone, HearsSpeechPlayedIntoTheSinkWithALevelPerBlock) {
  auto wav = fixtures::spoken_wav("Hello world. This is a test of the dictation program.");
  ASSERT_TRUE(wav) << wav.error();
  const auto file = dir.path() / "speech.wav";
  testing_support::write_file(file, std::string(wav->begin(), wav->end()));
  auto spoken = providers::local::decode_wav_16k_mono(*wav);
  ASSERT_TRUE(spoken);

  std::mutex mutex;
  std::vector<float> levels;
  const auto opened = std::chrono::steady_clock::now();
  auto recorder = audio::Recorder::start(*input, std::nullopt, [&](float level) {
    std::lock_guard lock(mutex);
    levels.push_back(level);
  });
  ASSERT_TRUE(recorder) << recorder.error();
  ASSERT_TRUE(testing_support::eventually(testing_support::microphone_in_use, 10s)) << "the capture never opened";
  ASSERT_TRUE(testing_support::play_into_microphone(file));
  std::this_thread::sleep_for(300ms);  // the tail still on its way through the server
  audio::Recording heard = std::move(*recorder).stop();
  const auto recorded_for = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - opened);

  EXPECT_GT(heard.sample_rate, 0u);
  EXPECT_GE(heard.channels, 1);
  EXPECT_LE(heard.channels, 2);
  const uint64_t spoken_ms = spoken->size() / 16;
  EXPECT_GT(heard.duration_ms, spoken_ms);
  // No more sound than the capture was open for, whatever the machine's load
  // (the server's short buffer aside).
  EXPECT_LT(heard.duration_ms, static_cast<uint64_t>(recorded_for.count()) + 500);
  {
    std::lock_guard lock(mutex);
    EXPECT_GT(levels.size(), spoken_ms / 100) << "a level for every block the library delivered";
    EXPECT_GT(*std::max_element(levels.begin(), levels.end()), 0.05f);
  }
  const auto mono = audio::resample_to_16k_mono(heard.samples, heard.sample_rate, heard.channels);
  EXPECT_GT(best_match(envelope(mono), envelope(*spoken)), 0.9);
}

TEST_F(Microphone, ANamedDeviceIsFoundByItsNameAndAMissingOneFails) {
  // The audio libraries' start-up chatter stays off standard error.
  const auto err = dir.path() / "stderr";
  const int saved = dup(STDERR_FILENO);
  const int file = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(file, STDERR_FILENO);
  auto devices = audio::list_input_devices(*input);
  dup2(saved, STDERR_FILENO);
  close(file);
  close(saved);
  EXPECT_EQ(testing_support::read_file(err), "");
  ASSERT_TRUE(devices) << devices.error();
  EXPECT_NE(std::find(devices->begin(), devices->end(), "default"), devices->end());
  auto named = audio::Recorder::start(*input, std::string("default"), [](float) {});
  ASSERT_TRUE(named) << named.error();
  std::move(*named).stop();

  auto missing = audio::Recorder::start(*input, std::string("No Such Microphone"), [](float) {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "input device not found: No Such Microphone");
}

// A sound server that starts after the program, and stops again: the
// microphone it brings is found without a restart, and is gone with it.
TEST_F(Microphone, ASoundServerThatComesAndGoesIsNoticed) {
  const auto runtime = dir.path() / "pulse";
  std::filesystem::create_directories(runtime);
  // An explicit server keeps the client library from starting one itself.
  testing_support::ScopedEnv pulse_path("PULSE_RUNTIME_PATH", runtime.string());
  testing_support::ScopedEnv pulse_server("PULSE_SERVER", "unix:" + (runtime / "native").string());
  auto later = platform::linux_backend::make_portaudio_input();
  EXPECT_EQ(later->default_input_device(), nullptr);

  std::vector<std::string> args = {"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n",
                                   "--log-level=error", "--load=module-native-protocol-unix",
                                   "--load=module-null-sink sink_name=later"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Off the session bus, whose sound-server name the desktop's server holds.
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("DBUS_SESSION_BUS_ADDRESS=")) envp.push_back(*e);
  }
  envp.push_back(nullptr);
  pid_t server = -1;
  ASSERT_EQ(posix_spawnp(&server, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()), 0);
  const auto found = [&] { return later->default_input_device() != nullptr; };
  EXPECT_TRUE(testing_support::eventually(found, 10s)) << "the microphone of a server started later was not found";

  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  EXPECT_TRUE(testing_support::eventually([&] { return !found(); }, 10s)) << "the microphone of a stopped server is still listed";
}

}  // namespace

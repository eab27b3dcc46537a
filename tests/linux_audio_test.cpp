// The microphones of a real sound server (one of the test's own, so that
// sources can come and go without disturbing the desktop's; PulseAudio, or
// PipeWire in the suite's second run): listed by the names the desktop shows,
// recorded from, and gone when they go. The monitor of an output is none.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <mutex>
#include <sstream>
#include <thread>

#include "audio.h"
#include "fixtures/speech.h"
#include "logging.h"
#include "platform/linux/backends.h"
#include "providers/local.h"
#include "support/desktop.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::eventually;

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
// Speech heard whole gives 0.95 and more; a loaded machine's scheduling can
// cost the player a block or two, which still leaves it far above what
// silence or another sound gives.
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

constexpr double kHeard = 0.8;

float loudest(const std::vector<float>& samples) {
  float out = 0;
  for (float x : samples) out = std::max(out, std::abs(x));
  return out;
}

// Whatever this process writes to its standard error while it lives.
class StderrCapture {
 public:
  explicit StderrCapture(std::filesystem::path file) : file_(std::move(file)) {
    saved_ = dup(STDERR_FILENO);
    const int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~StderrCapture() { release(); }
  std::string release() {
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
      saved_ = -1;
    }
    return testing_support::read_file(file_);
  }

 private:
  std::filesystem::path file_;
  int saved_ = -1;
};

struct Microphone : ::testing::Test {
  void SetUp() override {
    REQUIRE_DESKTOP();
    ASSERT_TRUE(server.ready()) << "the test's sound server did not start";
    input = platform::linux_backend::make_pulse_input();
  }

  std::vector<std::string> names() {
    auto listed = audio::list_input_devices(*input);
    return listed ? *listed : std::vector<std::string>{"(failed: " + listed.error() + ")"};
  }
  bool lists(const std::vector<std::string>& want) { return names() == want; }

  // The module index that `pactl load-module` prints.
  std::string load(const std::vector<std::string>& module) {
    std::vector<std::string> args{"load-module"};
    args.insert(args.end(), module.begin(), module.end());
    auto index = server.pactl(args);
    EXPECT_TRUE(index) << index.error();
    return index ? index->substr(0, index->find('\n')) : "";
  }

  // A microphone of its own (a source that is no monitor) hearing what is played into `sink`.
  std::string add_microphone(const std::string& name, const std::string& description, const std::string& sink = "vsink") {
    return load({"module-remap-source", "master=" + sink + ".monitor", "source_name=" + name,
                 "source_properties=\"device.description='" + description + "'\""});
  }
  std::string recorded_source() { return server.recorded_source(); }

  // Speech in a file to play, and what it says as 16 kHz samples.
  std::filesystem::path speech() {
    auto wav = fixtures::spoken_wav("Hello world. This is a test of the dictation program.");
    EXPECT_TRUE(wav) << wav.error();
    const auto file = dir.path() / "speech.wav";
    if (!wav) return file;
    testing_support::write_file(file, std::string(wav->begin(), wav->end()));
    auto samples = providers::local::decode_wav_16k_mono(*wav);
    EXPECT_TRUE(samples);
    if (samples) spoken = std::move(*samples);
    return file;
  }
  std::vector<float> spoken;

  testing_support::TempDir dir;
  testing_support::SoundServer server;
  std::unique_ptr<platform::AudioInput> input;
};

TEST_F(Microphone, HearsSpeechPlayedIntoTheSinkWithALevelPerBlock) {
  const auto file = speech();
  ASSERT_FALSE(spoken.empty());

  std::mutex mutex;
  std::vector<float> levels;
  const auto opened = std::chrono::steady_clock::now();
  auto recorder = audio::Recorder::start(*input, std::nullopt, [&](float level) {
    std::lock_guard lock(mutex);
    levels.push_back(level);
  });
  ASSERT_TRUE(recorder) << recorder.error();
  ASSERT_TRUE(eventually(testing_support::microphone_in_use, 10s)) << "the capture never opened";
  ASSERT_TRUE(server.play("vsink", file));
  std::this_thread::sleep_for(300ms);  // the tail still on its way through the server
  audio::Recording heard = std::move(*recorder).stop();
  const auto recorded_for = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - opened);

  // The server's default rate, taken as it comes.
  EXPECT_EQ(heard.sample_rate, testing_support::on_pipewire() ? 48000u : 44100u);
  EXPECT_EQ(heard.channels, 2);
  const uint64_t spoken_ms = spoken.size() / 16;
  EXPECT_GT(heard.duration_ms, spoken_ms);
  // No more sound than the capture was open for, whatever the machine's load.
  EXPECT_LT(heard.duration_ms, static_cast<uint64_t>(recorded_for.count()) + 500);
  {
    std::lock_guard lock(mutex);
    EXPECT_GT(levels.size(), spoken_ms / 100) << "a level for every block the server delivered";
    EXPECT_GT(*std::max_element(levels.begin(), levels.end()), 0.05f);
  }
  const auto mono = audio::resample_to_16k_mono(heard.samples, heard.sample_rate, heard.channels);
  EXPECT_GT(best_match(envelope(mono), envelope(spoken)), kHeard);
}

TEST_F(Microphone, SourcesAreListedAsTheDesktopNamesThemAndFollowTheServer) {
  // The client library's chatter stays off standard error.
  StderrCapture err(dir.path() / "stderr");
  EXPECT_EQ(names(), std::vector<std::string>{"Test-Microphone"});

  const auto headset = add_microphone("headset", "USB Headset Mono");
  // An output comes with its monitor, which hears what the computer plays: no microphone.
  const auto speakers = load({"module-null-sink", "sink_name=speakers", "sink_properties=\"device.description='Desk Speakers'\""});
  EXPECT_TRUE(eventually([&] { return lists({"Test-Microphone", "USB Headset Mono"}); }, 10s))
      << testing::PrintToString(names());
  EXPECT_TRUE(server.pactl({"list", "short", "sources"}).value_or("").find("speakers.monitor") != std::string::npos);
  ASSERT_TRUE(server.pactl({"unload-module", speakers}));

  ASSERT_TRUE(server.pactl({"unload-module", headset}));
  EXPECT_TRUE(eventually([&] { return lists({"Test-Microphone"}); }, 10s)) << testing::PrintToString(names());
  EXPECT_EQ(err.release(), "");
}

// Speech played into one output is heard from the microphone over it, chosen
// by name, and not from the default one, which hears the other output; the
// output's own monitor cannot be chosen.
TEST_F(Microphone, ARecordingFromTheChosenSourceCarriesItsAudio) {
  const auto file = speech();
  ASSERT_FALSE(spoken.empty());
  load({"module-null-sink", "sink_name=desk", "sink_properties=device.description=Desk"});
  add_microphone("deskmic", "Desk Mic", "desk");
  ASSERT_TRUE(eventually([&] { return lists({"Test-Microphone", "Desk Mic"}); }, 10s));

  ASSERT_NE(server.pactl({"list", "sources"}).value_or("").find("Description: Monitor of Desk\n"), std::string::npos);
  auto monitor = audio::Recorder::start(*input, std::string("Monitor of Desk"), [](float) {});
  ASSERT_FALSE(monitor);
  EXPECT_EQ(monitor.error(), "input device not found: Monitor of Desk");

  auto chosen = audio::Recorder::start(*input, std::string("Desk Mic"), [](float) {});
  ASSERT_TRUE(chosen) << chosen.error();
  ASSERT_TRUE(eventually([&] { return recorded_source() == "deskmic"; }, 10s)) << recorded_source();
  auto other = audio::Recorder::start(*input, std::nullopt, [](float) {});
  ASSERT_TRUE(other) << other.error();
  ASSERT_TRUE(server.play("desk", file));
  std::this_thread::sleep_for(300ms);  // the tail still on its way through the server
  audio::Recording heard = std::move(*chosen).stop();
  audio::Recording unheard = std::move(*other).stop();

  const auto mono = audio::resample_to_16k_mono(heard.samples, heard.sample_rate, heard.channels);
  EXPECT_GT(best_match(envelope(mono), envelope(spoken)), kHeard);
  EXPECT_GT(loudest(heard.samples), 0.05f);
  EXPECT_GT(unheard.duration_ms, 0u);
  EXPECT_EQ(loudest(unheard.samples), 0.0f) << "the default microphone heard the other output";
}

TEST_F(Microphone, StoredNamesOfTheDefaultRecordFromItAndAMissingNameFails) {
  for (const std::string stored : {"", "default", "pulse", "pipewire"}) {
    auto recorder = audio::Recorder::start(*input, stored, [](float) {});
    ASSERT_TRUE(recorder) << stored << ": " << recorder.error();
    EXPECT_TRUE(eventually([&] { return recorded_source() == "mic"; }, 10s)) << stored;
    std::move(*recorder).stop();
    EXPECT_TRUE(eventually([&] { return !testing_support::microphone_in_use(); }, 10s)) << stored;
  }
  auto missing = audio::Recorder::start(*input, std::string("No Such Microphone"), [](float) {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "input device not found: No Such Microphone");
  // Names are the descriptions, exactly: the server's own name is not one.
  auto by_server_name = audio::Recorder::start(*input, std::string("mic"), [](float) {});
  ASSERT_FALSE(by_server_name);
  EXPECT_EQ(by_server_name.error(), "input device not found: mic");
}

// A monitor made the server's default is still not recorded for the default:
// the microphone is.
TEST_F(Microphone, AMonitorIsNeverRecordedAsTheDefault) {
  ASSERT_TRUE(server.pactl({"set-default-source", "vsink.monitor"}));
  ASSERT_TRUE(eventually([&] { return server.pactl({"get-default-source"}).value_or("") == "vsink.monitor\n"; }, 10s));
  auto recorder = audio::Recorder::start(*input, std::nullopt, [](float) {});
  ASSERT_TRUE(recorder) << recorder.error();
  EXPECT_TRUE(eventually([&] { return recorded_source() == "mic"; }, 10s)) << recorded_source();
}

// The source goes while it records: one line says so, the recording keeps
// what it heard, and the source is no longer found.
TEST_F(Microphone, ASourceThatGoesMidRecordingEndsItWithOneLine) {
  const auto headset = add_microphone("headset", "Headset");
  ASSERT_TRUE(eventually([&] { return lists({"Test-Microphone", "Headset"}); }, 10s));
  logging::Capture lines;
  StderrCapture err(dir.path() / "stderr");
  std::atomic<int> blocks = 0;
  std::atomic<int> ends = 0;
  auto recorder = audio::Recorder::start(*input, std::string("Headset"), [&](float) { ++blocks; }, [&] { ++ends; });
  ASSERT_TRUE(recorder) << recorder.error();
  ASSERT_TRUE(eventually([&] { return blocks.load() > 5; }, 10s));
  ASSERT_TRUE(server.pactl({"unload-module", headset}));
  ASSERT_TRUE(eventually([&] { return !lines.lines().empty(); }, 10s));
  const int heard_blocks = blocks.load();
  audio::Recording heard = std::move(*recorder).stop();
  EXPECT_EQ(lines.lines(), std::vector<std::string>{"audio stream error: the input device was removed"});
  EXPECT_EQ(ends.load(), 1);
  EXPECT_GE(heard.duration_ms, 5 * 10u);
  EXPECT_LE(blocks.load(), heard_blocks + 1);

  auto again = audio::Recorder::start(*input, std::string("Headset"), [](float) {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "input device not found: Headset");
  EXPECT_EQ(err.release(), "") << "nothing but the one line";
}

// The microphone goes and only the monitor of an output is left (and on
// PipeWire, once the output goes too, the monitor of its stand-in "Dummy
// Output"): there is no microphone, none to record from, and the permission
// that stands for it is refused until one comes back.
TEST_F(Microphone, WithOnlyAMonitorLeftThereIsNoMicrophone) {
  auto permissions = platform::linux_backend::make_linux_permissions(*input);
  EXPECT_EQ(permissions->microphone_authorization(), platform::MicrophoneAuthorization::Authorized);
  StderrCapture err(dir.path() / "stderr");
  const auto no_microphone = [&](const std::string& left) {
    EXPECT_TRUE(eventually([&] { return input->default_input_device() == nullptr; }, 10s)) << left;
    EXPECT_EQ(names(), std::vector<std::string>{}) << left;
    EXPECT_EQ(permissions->microphone_authorization(), platform::MicrophoneAuthorization::Denied) << left;
    auto recorder = audio::Recorder::start(*input, std::nullopt, [](float) {});
    ASSERT_FALSE(recorder) << left;
    EXPECT_EQ(recorder.error(), "no default input device") << left;
  };
  ASSERT_TRUE(server.remove_microphone());
  ASSERT_TRUE(eventually([&] { return server.pactl({"get-default-source"}).value_or("") == "vsink.monitor\n"; }, 10s))
      << server.pactl({"get-default-source"}).value_or("");
  no_microphone("the sink's monitor");
  ASSERT_TRUE(server.pactl({"unload-module", "module-null-sink"}));
  if (testing_support::on_pipewire()) {
    ASSERT_TRUE(eventually([&] {
      return server.pactl({"get-default-source"}).value_or("") == "auto_null.monitor\n";
    }, 10s)) << server.pactl({"get-default-source"}).value_or("");
  }
  no_microphone("no sink");

  load({"module-null-sink", "sink_name=vsink"});
  add_microphone("mic", "Test-Microphone");
  EXPECT_TRUE(eventually([&] {
    return permissions->microphone_authorization() == platform::MicrophoneAuthorization::Authorized;
  }, 10s));
  EXPECT_EQ(names(), std::vector<std::string>{"Test-Microphone"});
  EXPECT_EQ(err.release(), "");
}

// A sound server that stops, and starts again later: its microphone is gone
// with it and found again without a restart.
TEST_F(Microphone, ASoundServerThatComesAndGoesIsNoticed) {
  ASSERT_NE(input->default_input_device(), nullptr);
  StderrCapture err(dir.path() / "stderr");
  server.kill();
  EXPECT_TRUE(eventually([&] { return input->default_input_device() == nullptr; }, 10s))
      << "the microphone of a stopped server is still listed";
  auto none = audio::list_input_devices(*input);
  EXPECT_FALSE(none);
  ASSERT_TRUE(server.start());
  EXPECT_TRUE(eventually([&] { return input->default_input_device() != nullptr; }, 10s))
      << "the microphone of a server started later was not found";
  EXPECT_EQ(names(), std::vector<std::string>{"Test-Microphone"});
  EXPECT_EQ(err.release(), "");
}

}  // namespace

// Whole dictations on the test desktop: right Alt held through XTest while
// espeak-ng speech plays into the microphone, the real capture, pipeline,
// paste and clipboard restore, the text landing in another client's field.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <thread>
#include <utility>

#include "fixtures/speech.h"
#include "fixtures/whisper_files.h"
#include "hotkey_supervisor.h"
#include "platform/linux/services.h"
#include "providers/local.h"
#include "support/desktop.h"
#include "support/dictation_fixture.h"
#include "text.h"

namespace {

using namespace std::chrono_literals;
using testing_support::eventually;

constexpr const char* SPOKEN = "Hello world. This is a test of the dictation program.";

// How many of the spoken words the transcript holds. Speech heard live
// through the sound server is not the file bit for bit, and the tiny model
// then mishears a word now and then ("vacation program").
size_t words_heard(const std::string& transcript) {
  auto words = [](const std::string& text) {
    std::set<std::string> out;
    std::string word;
    for (char c : text::to_lower(text) + " ") {
      if (std::isalpha(static_cast<unsigned char>(c))) {
        word += c;
      } else if (!word.empty()) {
        out.insert(std::exchange(word, {}));
      }
    }
    return out;
  };
  const auto heard = words(transcript);
  size_t n = 0;
  for (const auto& w : words(SPOKEN)) n += heard.count(w);
  return n;
}

std::string clipboard(const std::string& target) {
  auto out = testing_support::run({"xclip", "-selection", "clipboard", "-o", "-t", target});
  return out ? *out : "<unreadable>";
}

struct DesktopDictation : testing_support::DictationFixture {
  std::unique_ptr<platform::linux_backend::Backends> backends = platform::linux_backend::make_services();
  std::optional<testing_support::TextField> field;
  testing_support::XKeys keys;
  std::filesystem::path speech = data.path() / "speech.wav";
  std::vector<float> spoken;

  // A pipeline still running when a test gives up pastes through the real
  // back ends and the field, which go before the fixture's own teardown.
  ~DesktopDictation() override {
    fake.runtime.stop();
    inject::wait_for_restores();
  }

  void SetUp() override {
    REQUIRE_DESKTOP();
    // Every platform part real but the shell, whose events the test reads.
    backends->fill(fake.services);
    auto wav = fixtures::spoken_wav(SPOKEN);
    ASSERT_TRUE(wav) << wav.error();
    testing_support::write_file(speech, std::string(wav->begin(), wav->end()));
    spoken = providers::local::decode_wav_16k_mono(*wav).value();
    field.emplace();
    ASSERT_TRUE(field->ready());
    ASSERT_EQ(field->command("copy-several"), "copied");
  }

  // From the press until the dictation was in the history: longer than the capture.
  std::chrono::milliseconds held_for{};

  // Holds right Alt while the speech plays into `sink`, then lets go.
  void speak_holding_the_hotkey(const std::string& sink = "vsink") {
    hotkey_supervisor::Supervisor supervisor(handle(), 61, 200ms);
    ASSERT_TRUE(eventually([&] { return fake.app.hotkey_handle.get() != nullptr; }));
    const auto pressed = std::chrono::steady_clock::now();
    keys.down("Alt_R");
    ASSERT_TRUE(eventually([&] { return fake.app.recorder.get() != nullptr; }, 10s));
    ASSERT_TRUE(eventually(testing_support::microphone_in_use, 10s)) << "the capture never opened";
    ASSERT_TRUE(testing_support::play_into_microphone(speech, sink));
    std::this_thread::sleep_for(200ms);  // the tail still on its way through the server
    keys.up("Alt_R");
    // On-device decoding on a machine busy with other work takes its time.
    ASSERT_TRUE(eventually([&] { return history_entries().size() == 1; }, 180s)) << ::testing::PrintToString(states());
    held_for = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
    inject::wait_for_restores();
  }

  void expect_the_users_clip_back() {
    EXPECT_EQ(clipboard("text/html"), "<b>the user's clip</b>");
    EXPECT_EQ(clipboard("image/png").substr(1, 3), "PNG");
  }
};

TEST_F(DesktopDictation, ThroughTheCloudService) {
  use_openai();
  answer_body = R"({"text":" Hello world, this is a test of the dictation program. "})";
  speak_holding_the_hotkey();

  const std::string pasted = "Hello world, this is a test of the dictation program.";
  EXPECT_EQ(field->wait_for_text(pasted), pasted);
  auto history = history_entries();
  EXPECT_EQ(history[0].text, pasted);
  EXPECT_EQ(history[0].app, "OstrelTestField");
  EXPECT_TRUE(history[0].ok);
  // The HUD went under the field's caret, not to the bottom of the screen.
  auto hud = fake.shell.window_position("hud");
  ASSERT_TRUE(hud);
  EXPECT_EQ(hud->unit, platform::WindowPosition::Unit::Logical);
  EXPECT_LT(hud->y, 400);
  // What the service was sent is the speech, heard through the microphone.
  ASSERT_EQ(requests(), 1u);
  std::vector<uint8_t> sent;
  {
    std::lock_guard lock(mutex);
    sent.assign(received_wavs[0].begin(), received_wavs[0].end());
  }
  auto heard = providers::local::decode_wav_16k_mono(sent);
  ASSERT_TRUE(heard);
  EXPECT_GT(heard->size(), spoken.size());
  EXPECT_LT(heard->size(), static_cast<size_t>(held_for.count()) * 16 + 8000) << "no more than the hold";
  expect_the_users_clip_back();
}

TEST_F(DesktopDictation, ThroughTheOnDeviceEngine) {
  auto model = fixtures::tiny_en_model();
  ASSERT_TRUE(model) << model.error();
  use([](settings::Settings& s) {
    s.active_provider = settings::Provider::Local;
    s.local_model = "base-q5_1";
  });
  engines.whisper_model = *model;
  fake.app.model_host = std::make_shared<providers::local::ModelHost>();
  speak_holding_the_hotkey();

  auto history = history_entries();
  // Ten different words were spoken.
  EXPECT_GE(words_heard(history[0].text), 6u) << history[0].text;
  EXPECT_EQ(history[0].provider, "local");
  EXPECT_EQ(field->wait_for_text(history[0].text), history[0].text);
  expect_the_users_clip_back();
}

// Microphones of other rates and channel counts than the test microphone's
// (44.1 kHz stereo): the recording reaches the service as the same 16 kHz
// mono speech, as long as the hold, and the on-device engine hears the words.
struct MicrophoneFormat {
  const char* name;
  int rate;
  int channels;
};

class OtherMicrophones : public DesktopDictation, public ::testing::WithParamInterface<MicrophoneFormat> {
 protected:
  void SetUp() override {
    DesktopDictation::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    const auto& f = GetParam();
    sink = std::string("sink") + f.name;
    auto loaded = testing_support::run({"pactl", "load-module", "module-null-sink", "sink_name=" + sink,
                                        "rate=" + std::to_string(f.rate), "channels=" + std::to_string(f.channels)});
    ASSERT_TRUE(loaded) << loaded.error();
    modules.push_back(loaded->substr(0, loaded->find('\n')));
    loaded = testing_support::run({"pactl", "load-module", "module-remap-source", "master=" + sink + ".monitor",
                                   std::string("source_name=mic") + f.name,
                                   std::string("source_properties=device.description=Mic-") + f.name});
    ASSERT_TRUE(loaded) << loaded.error();
    modules.push_back(loaded->substr(0, loaded->find('\n')));
  }
  void TearDown() override {
    for (auto it = modules.rbegin(); it != modules.rend(); ++it) {
      (void)testing_support::run({"pactl", "unload-module", *it});
    }
  }
  std::string microphone() const { return std::string("Mic-") + GetParam().name; }

  std::string sink;
  std::vector<std::string> modules;
};

TEST_P(OtherMicrophones, ReachTheServiceAsTheSpeechOfTheHold) {
  use([&](settings::Settings& s) {
    s.active_provider = settings::Provider::OpenAi;
    s.mic_device = microphone();
  });
  ASSERT_TRUE(keychain::set_key(*keyring, settings::Provider::OpenAi, "sk-test"));
  speak_holding_the_hotkey(sink);
  ASSERT_EQ(requests(), 1u);
  std::vector<uint8_t> sent;
  {
    std::lock_guard lock(mutex);
    sent.assign(received_wavs[0].begin(), received_wavs[0].end());
  }
  auto heard = providers::local::decode_wav_16k_mono(sent);
  ASSERT_TRUE(heard) << heard.error();
  EXPECT_GT(heard->size(), spoken.size());
  EXPECT_LT(heard->size(), static_cast<size_t>(held_for.count()) * 16 + 8000) << "no more than the hold";
  auto history = history_entries();
  EXPECT_NEAR(static_cast<double>(history[0].duration_ms), heard->size() / 16.0, 2.0);
}

// At 8 kHz the speech keeps only its telephone band, in which the tiny model
// mishears about half the words; the test above covers that rate.
class OnDeviceMicrophones : public OtherMicrophones {};

TEST_P(OnDeviceMicrophones, AreHeardByTheOnDeviceEngine) {
  auto model = fixtures::tiny_en_model();
  ASSERT_TRUE(model) << model.error();
  use([&](settings::Settings& s) {
    s.active_provider = settings::Provider::Local;
    s.local_model = "base-q5_1";
    s.mic_device = microphone();
  });
  engines.whisper_model = *model;
  fake.app.model_host = std::make_shared<providers::local::ModelHost>();
  speak_holding_the_hotkey(sink);
  auto history = history_entries();
  EXPECT_GE(words_heard(history[0].text), 6u) << history[0].text;
}

INSTANTIATE_TEST_SUITE_P(Formats, OtherMicrophones,
                         ::testing::Values(MicrophoneFormat{"8k", 8000, 1}, MicrophoneFormat{"96k", 96000, 2},
                                           MicrophoneFormat{"48k6ch", 48000, 6}),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Formats, OnDeviceMicrophones,
                         ::testing::Values(MicrophoneFormat{"96k", 96000, 2}, MicrophoneFormat{"48k6ch", 48000, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

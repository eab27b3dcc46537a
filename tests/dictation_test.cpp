// Whole dictations: hotkey events in, state events, paste, history and
// copy-last text out, through the fake platform and a loopback cloud service.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <thread>

#include <filesystem>

#include "dictionary.h"
#include "fixtures/process.h"
#include "fixtures/speech.h"
#include "fixtures/whisper_files.h"
#include "inject.h"
#include "logging.h"
#include "orchestrator/pipeline.h"
#include "support/dictation_fixture.h"
#include "text.h"

namespace {

using namespace std::chrono_literals;
using testing_support::constant_block;
using testing_support::DictationFixture;
using testing_support::eventually;

constexpr const char* RECORDING = R"({"state":"recording","latched":false})";
constexpr const char* TRANSCRIBING = R"({"state":"transcribing"})";
constexpr const char* INJECTING = R"({"state":"injecting"})";
constexpr const char* IDLE = R"({"state":"idle"})";
constexpr const char* HEARD_NOTHING =
    R"({"state":"notice","message":"The microphone heard nothing.","hint":"press Right Alt to try again"})";

std::string done_payload(uint64_t words, double cost) {
  return json::compact(orchestrator::to_json(
                           orchestrator::StateChangedPayload{.state = "done", .words = words, .cost_usd = cost}))
      .value();
}

std::string error_payload(const std::string& message, const std::string& hint) {
  return json::compact(orchestrator::to_json(
                           orchestrator::StateChangedPayload{.state = "error", .message = message, .hint = hint}))
      .value();
}

using Dictation = DictationFixture;

TEST_F(Dictation, HoldSpeakReleaseThroughTheCloudService) {
  use_openai();
  ASSERT_TRUE(dictionary::save_entries(data.path(), {{"dict-1", "hello", "Hello", "name"}}));
  fake.pasteboard.put_text("user's clip");

  dictate(constant_block(1.5, 0.25f));
  ASSERT_TRUE(wait_states(5)) << ::testing::PrintToString(states());

  const double cost = providers::openai::cost_usd(1500);
  EXPECT_EQ(states(), (std::vector<std::string>{RECORDING, TRANSCRIBING, INJECTING, done_payload(2, cost), IDLE}));

  // What the service was sent: the recording at 16 kHz mono, the vocabulary hint.
  ASSERT_EQ(requests(), 1u);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(received_wavs[0].size(), 44u + 2 * 24000);
    EXPECT_EQ(received_prompts[0], "Vocabulary: Hello");
  }
  // Pasted with the replacement applied, then the user's clip restored.
  ASSERT_EQ(fake.keys.posted().size(), 2u);
  inject::wait_for_restores();
  EXPECT_EQ(fake.pasteboard.text(), "user's clip");

  auto history = history_entries();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].text, "Hello world");
  EXPECT_EQ(history[0].duration_ms, 1500u);
  EXPECT_EQ(history[0].provider, "openai");
  EXPECT_EQ(history[0].model, "gpt-transcribe");
  EXPECT_DOUBLE_EQ(history[0].cost_usd, cost);
  EXPECT_EQ(history[0].app, "TextEdit");
  EXPECT_TRUE(history[0].ok);
  EXPECT_EQ(history[0].error, std::nullopt);
  EXPECT_EQ(history[0].raw_text, std::nullopt);
  EXPECT_EQ(fake.shell.events("history-updated"), (std::vector<std::string>{"{}"}));

  EXPECT_EQ(fake.app.last_copyable.get(), "Hello world");
  EXPECT_TRUE(copy_item->enabled());
  EXPECT_TRUE(retry_item->enabled());
  EXPECT_EQ(fake.shell.events("audio-level"), (std::vector<std::string>{R"({"rms":0.25})"}));
  EXPECT_FALSE(fake.shell.window_visible("hud"));
  EXPECT_EQ(fake.app.capture_thread.get(), std::this_thread::get_id());
}

TEST_F(Dictation, SpokenWordsThroughTheOnDeviceEngine) {
  auto model = fixtures::tiny_en_model();
  ASSERT_TRUE(model) << model.error();
  auto wav = fixtures::spoken_wav("Hello world. This is a test of the dictation program.");
  ASSERT_TRUE(wav) << wav.error();
  auto speech = providers::local::decode_wav_16k_mono(*wav);
  ASSERT_TRUE(speech) << speech.error();

  use([](settings::Settings& s) {
    s.active_provider = settings::Provider::Local;
    s.local_model = "base-q5_1";
  });
  engines.whisper_model = *model;
  fake.app.model_host = std::make_shared<providers::local::ModelHost>();
  fake.audio.set_devices({platform::fake::FakeDevice{std::string("Mic"), true,
                                                     platform::StreamConfig{16000, 1, platform::SampleFormat::F32}}},
                         0);
  press(1000);
  // The audio library's blocks of 100 ms.
  for (size_t at = 0; at < speech->size(); at += 1600) {
    const size_t n = std::min<size_t>(1600, speech->size() - at);
    ASSERT_TRUE(fake.audio.deliver(std::vector<float>(speech->begin() + at, speech->begin() + at + n)));
  }
  release(9000);
  ASSERT_TRUE(wait_states(4, 60000ms)) << ::testing::PrintToString(states());
  inject::wait_for_restores();
  auto history = history_entries();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_NE(text::to_lower(history[0].text).find("dictation program"), std::string::npos) << history[0].text;
  EXPECT_EQ(history[0].provider, "local");
  EXPECT_EQ(history[0].model, "base-q5_1");
  EXPECT_EQ(history[0].duration_ms, speech->size() / 16);
  EXPECT_EQ(fake.app.last_copyable.get(), history[0].text);
  EXPECT_EQ(fake.app.model_host->loaded_key(), "base-q5_1");
}

TEST_F(Dictation, ATapLatchesUntilTheNextPress) {
  use_openai();
  press(1000);
  release(1299);
  ASSERT_TRUE(fake.audio.deliver(constant_block(0.5, 0.2f)));
  EXPECT_TRUE(fake.audio.stream_open());
  press(4000);
  release(4100);  // the key coming up after the second press changes nothing
  ASSERT_TRUE(wait_states(6));
  EXPECT_EQ(states(), (std::vector<std::string>{RECORDING, R"({"state":"recording","latched":true})", TRANSCRIBING,
                                                INJECTING, done_payload(2, providers::openai::cost_usd(500)), IDLE}));
}

TEST_F(Dictation, EscapeWhileRecordingDropsTheRecording) {
  use_local([](const auto&) { return "first words"; });
  dictate(constant_block(0.5, 0.2f));
  ASSERT_TRUE(wait_states(5));
  auto first = fake.app.last_audio.get();
  ASSERT_TRUE(first);

  fake.shell.clear();
  press(10000);
  ASSERT_TRUE(fake.audio.deliver(constant_block(1.0, 0.3f)));
  escape();
  EXPECT_EQ(states(), (std::vector<std::string>{RECORDING, IDLE}));
  EXPECT_FALSE(fake.audio.stream_open());
  EXPECT_FALSE(fake.shell.window_visible("hud"));
  EXPECT_EQ(fake.app.last_audio.get()->wav, first->wav);  // retry still has the earlier one
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(engines.local_calls.load(), 1);
  EXPECT_EQ(history_entries().size(), 1u);
}

TEST_F(Dictation, EscapeWhileTranscribingKeepsTheLatePipelineSilent) {
  use_openai();
  hold_answers = true;
  fake.pasteboard.put_text("user's clip");
  dictate(constant_block(1.0, 0.2f));
  ASSERT_TRUE(wait_requests(1));
  escape();
  EXPECT_EQ(states(), (std::vector<std::string>{RECORDING, TRANSCRIBING, IDLE}));
  release_answers();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(states().size(), 3u);
  EXPECT_TRUE(history_entries().empty());
  EXPECT_TRUE(fake.keys.posted().empty());
  EXPECT_EQ(fake.pasteboard.text(), "user's clip");
  EXPECT_FALSE(fake.shell.window_visible("hud"));
}

TEST_F(Dictation, AnEscapeDeliveredOnceThePasteHasBegunChangesNothing) {
  // The listener sends Escape while it is armed (transcribing); the dispatch
  // thread may hand it on only after the text has become final.
  use_local([](const auto&) { return "late escape"; });
  std::atomic<bool> escaped{false};
  fake.shell.on_emit([&](std::string_view name, std::string_view payload) {
    if (name == "state-changed" && payload == INJECTING && !escaped.exchange(true)) escape();
  });
  dictate(constant_block(0.5, 0.2f));
  ASSERT_TRUE(wait_states(5)) << ::testing::PrintToString(states());
  fake.shell.on_emit(nullptr);
  EXPECT_TRUE(escaped.load());
  EXPECT_EQ(states(), (std::vector<std::string>{RECORDING, TRANSCRIBING, INJECTING, done_payload(2, 0), IDLE}));
  EXPECT_EQ(fake.keys.posted().size(), 2u);
  EXPECT_EQ(history_entries().size(), 1u);
}

TEST_F(Dictation, SilenceGivesTheNoticeAndNoHistory) {
  use_openai();
  dictate(constant_block(1.0, 0.0f));
  ASSERT_TRUE(eventually([&] {
    auto seen = states();
    return std::find(seen.begin(), seen.end(), HEARD_NOTHING) != seen.end();
  }));
  EXPECT_TRUE(fake.shell.window_visible("hud"));  // the notice keeps it up
  ASSERT_TRUE(eventually([&] { return states().back() == IDLE; }, 20000ms));
  // The silence check needs no engine, so the notice can come before the
  // driver announces "transcribing"; while it shows, every announcement is
  // the notice. Either way the user sees recording, the notice, then idle.
  auto seen = states();
  EXPECT_EQ(seen.front(), RECORDING);
  for (size_t i = 1; i + 1 < seen.size(); ++i) {
    EXPECT_TRUE(seen[i] == TRANSCRIBING || seen[i] == HEARD_NOTHING) << seen[i];
  }
  EXPECT_FALSE(fake.shell.window_visible("hud"));
  EXPECT_EQ(requests(), 0u);
  EXPECT_TRUE(history_entries().empty());
}

TEST_F(Dictation, AnAnnouncementWhileSilenceEndsTheDictationNeverTellsIdleBeforeTheNotice) {
  // The releasing thread announces its state after the pipeline has started;
  // here that announcement comes at the worst moment, when the silence check
  // has just ended the dictation and its notice is not yet on show.
  use_openai();
  std::future<void> announced;
  std::atomic<bool> paused{false};
  fake.app.heard_nothing_pause = [&] {
    announced = std::async(std::launch::async, [&] { orchestrator::emit_state(handle(), fake.app); });
    // Held back until the notice is on show, as it must be, it stays blocked;
    // a bounded wait gives it every chance to slip in first.
    (void)announced.wait_for(300ms);
    paused = true;
  };
  dictate(constant_block(1.0, 0.0f));
  ASSERT_TRUE(eventually([&] { return paused.load() && states().back() == IDLE; }, 20000ms));
  announced.wait();
  auto seen = states();
  ASSERT_GE(seen.size(), 3u) << ::testing::PrintToString(seen);
  EXPECT_EQ(seen.front(), RECORDING);
  for (size_t i = 1; i + 1 < seen.size(); ++i) {
    EXPECT_TRUE(seen[i] == TRANSCRIBING || seen[i] == HEARD_NOTHING) << ::testing::PrintToString(seen);
  }
  EXPECT_NE(std::find(seen.begin(), seen.end(), HEARD_NOTHING), seen.end());
  EXPECT_FALSE(fake.shell.window_visible("hud"));
}

TEST_F(Dictation, AQuietHallucinationIsDroppedALouderOneIsPasted) {
  use_local([](const auto&) { return "Thank you."; });
  // 0.005 is about -46 dBFS: quiet, so "thank you" counts as heard nothing.
  dictate(constant_block(1.0, 0.005f));
  ASSERT_TRUE(wait_states(3));
  EXPECT_EQ(states()[2], HEARD_NOTHING);
  EXPECT_TRUE(history_entries().empty());

  // Wait for the notice to clear, then 0.01 (-40 dBFS) is not quiet.
  ASSERT_TRUE(wait_states(4, 20000ms));
  fake.shell.clear();
  press(10000);
  ASSERT_TRUE(fake.audio.deliver(constant_block(1.0, 0.01f)));
  release(12000);
  ASSERT_TRUE(wait_states(4));
  EXPECT_EQ(states()[3], done_payload(2, 0));
  EXPECT_EQ(fake.pasteboard.text(), "Thank you.");
}

TEST_F(Dictation, NoApiKeyFailsBeforeAnyRequest) {
  use([](settings::Settings& s) {
    s.active_provider = settings::Provider::OpenAi;
    s.openai_model = "whisper-1";
  });
  dictate(constant_block(1.0, 0.2f));
  ASSERT_TRUE(wait_states(3));
  EXPECT_EQ(states()[2], error_payload("no API key, open Settings", "press Right Alt to try again"));
  EXPECT_EQ(requests(), 0u);
  // The error is announced before its history line is written.
  ASSERT_TRUE(eventually([&] { return !history_entries().empty(); }));
  auto history = history_entries();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].provider, "openai");
  EXPECT_EQ(history[0].model, "whisper-1");
  EXPECT_EQ(history[0].text, "");
  EXPECT_EQ(history[0].cost_usd, 0);
  EXPECT_FALSE(history[0].ok);
  EXPECT_EQ(history[0].error, "no API key, open Settings");
  EXPECT_EQ(fake.app.last_copyable.get(), std::nullopt);
  EXPECT_FALSE(copy_item->enabled());
}

TEST_F(Dictation, EngineAndModelFailures) {
  struct Case {
    std::function<void(Dictation&)> setup;
    std::string message;
    std::string model;
  };
  const Case cases[] = {
      {[](Dictation& t) {
         t.use_openai();
         t.answer_status = 401;
       },
       "invalid API key", "gpt-transcribe"},
      // The key echoed with a JSON escape reaches neither the HUD nor the history.
      {[](Dictation& t) {
         t.use_openai();
         t.answer_status = 400;
         t.answer_body = R"({"error":"no such key: sk\u002dtest"})";
       },
       R"(openai 400 Bad Request: {"error":"no such key: ***"})", "gpt-transcribe"},
      {[](Dictation& t) {
         t.use([](settings::Settings& s) {
           s.active_provider = settings::Provider::Local;
           s.local_model = "no-such-model";
         });
       },
       "unknown local model, open Settings", "no-such-model"},
      // Replacements that leave nothing of a loud recording.
      {[](Dictation& t) {
         t.use_local([](const auto&) { return "um"; });
         ASSERT_TRUE(dictionary::save_entries(t.data.path(), {{"dict-1", "um", " ", "filler"}}));
       },
       "No words came back.", "base-q5_1"},
  };
  uint64_t at = 1000;
  size_t failures = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    c.setup(*this);
    fake.shell.clear();
    press(at);
    ASSERT_TRUE(fake.audio.deliver(constant_block(0.5, 0.2f)));
    release(at + 1000);
    at += 10000;
    ASSERT_TRUE(wait_states(3));
    EXPECT_EQ(states()[2], error_payload(c.message, "press Right Alt to try again"));
    // The error is announced before its history line is written.
    ++failures;
    ASSERT_TRUE(eventually([&] { return history_entries().size() >= failures; }));
    auto history = history_entries();
    EXPECT_EQ(history[0].error, c.message);
    EXPECT_EQ(history[0].model, c.model);
    EXPECT_FALSE(history[0].ok);
  }
}

// A figure of this process from /proc/self/status ("VmSize", "VmHWM"), in bytes.
uint64_t own_status_bytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

// Run only in a process of its own, which the test below starts, as the limit
// it sets holds for the whole process: it may grow by a gigabyte of address
// space, which an answer read without a bound takes within a second or two at
// loopback speed, and its resident memory stays within a small multiple of the
// bound on answers.
// AddressSanitizer reserves its shadow and keeps freed blocks in quarantine:
// an address-space limit and the resident figure say nothing there, and the
// answers are only checked for their outcome.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryMeasurable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMemoryMeasurable = false;
#else
constexpr bool kMemoryMeasurable = true;
#endif
#else
constexpr bool kMemoryMeasurable = true;
#endif

TEST_F(Dictation, DISABLED_AnswersPastTheBoundInAMemoryLimit) {
  use_openai();
  const uint64_t resident_before = own_status_bytes("VmHWM");
  if (kMemoryMeasurable) {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = own_status_bytes("VmSize") + (uint64_t{1} << 30);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
  }
  // The server's threads may still be sending it after the last case ends.
  static const std::string chunk(64 * 1024, ' ');
  struct Case {
    const char* what;
    std::function<void(httplib::Response&)> answer;
  } cases[] = {
      {"an endless 200", [](httplib::Response& res) {
         res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
           return sink.write(chunk.data(), chunk.size());
         });
       }},
      {"an error page of 64 MiB", [](httplib::Response& res) {
         res.status = 500;
         res.set_content_provider(size_t{64} << 20, "text/plain",
                                  [](size_t, size_t length, httplib::DataSink& sink) {
                                    return sink.write(chunk.data(), std::min(length, chunk.size()));
                                  });
       }},
  };
  uint64_t at = 1000;
  size_t failures = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    answer_with = c.answer;
    fake.shell.clear();
    press(at);
    ASSERT_TRUE(fake.audio.deliver(constant_block(0.5, 0.2f)));
    release(at + 1000);
    at += 10000;
    ASSERT_TRUE(wait_states(3, 60s));
    EXPECT_EQ(states()[2], error_payload("openai answer too large", "press Right Alt to try again"));
    ++failures;
    ASSERT_TRUE(eventually([&] { return history_entries().size() >= failures; }));
    auto history = history_entries();
    EXPECT_EQ(history[0].error, "openai answer too large");
    EXPECT_FALSE(history[0].ok);
  }
  if (kMemoryMeasurable) {
    EXPECT_LT(own_status_bytes("VmHWM"), resident_before + (uint64_t{64} << 20));
  }
}

TEST(DictationAnswers, AnEndlessOrOversizedAnswerFailsTheDictationWithinAMemoryLimit) {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  ASSERT_FALSE(error) << error.message();
  auto out = fixtures::run_output({self.string(), "--gtest_also_run_disabled_tests",
                                   "--gtest_filter=Dictation.DISABLED_AnswersPastTheBoundInAMemoryLimit"});
  ASSERT_TRUE(out) << "the child failed or ended by a signal";
  EXPECT_NE(out->find("[  PASSED  ] 1 test"), std::string::npos) << *out;
}

TEST_F(Dictation, SecureInputLeavesTheTextOnTheClipboard) {
  use_local([](const auto&) { return "my password is"; });
  fake.keys.set_secure_input(true);
  fake.pasteboard.put_text("user's clip");
  dictate(constant_block(1.0, 0.2f));
  ASSERT_TRUE(wait_states(4));
  EXPECT_EQ(states()[3], error_payload("secure input active", "your words are on the clipboard, press Ctrl+V"));
  EXPECT_TRUE(fake.keys.posted().empty());
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(fake.pasteboard.text(), "my password is");
  auto history = history_entries();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].text, "my password is");
  EXPECT_FALSE(history[0].ok);
  EXPECT_EQ(history[0].error, "secure input active");
  EXPECT_EQ(fake.app.last_copyable.get(), "my password is");
  EXPECT_TRUE(copy_item->enabled());
}

TEST_F(Dictation, AFailedHistoryWriteKeepsTheTextOnThePasteboard) {
  use_local([](const auto&) { return "keep me"; });
  std::filesystem::create_directory(data.path() / "history.jsonl");  // cannot be opened as a file
  fake.pasteboard.put_text("user's clip");
  logging::Capture capture;
  dictate(constant_block(1.0, 0.2f));
  ASSERT_TRUE(wait_states(6, 20000ms));
  EXPECT_EQ(states(), (std::vector<std::string>{RECORDING, TRANSCRIBING, INJECTING, done_payload(2, 0),
                                                error_payload("couldn't save to history",
                                                              "your words are on the clipboard, press Ctrl+V"),
                                                IDLE}));
  inject::wait_for_restores();
  EXPECT_EQ(fake.pasteboard.text(), "keep me");
  EXPECT_EQ(fake.app.last_copyable.get(), "keep me");
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_TRUE(capture.lines()[0].starts_with("failed to append history: ")) << capture.lines()[0];
  EXPECT_EQ(fake.shell.events("history-updated").size(), 1u);
}

TEST_F(Dictation, RetryInDoneSendsTheSameRecordingAgain) {
  use_openai();
  orchestrator::retry_last(handle());  // nothing recorded yet
  EXPECT_TRUE(states().empty());

  dictate(constant_block(1.0, 0.2f));
  ASSERT_TRUE(wait_states(4));  // done
  fake.shell.clear();
  orchestrator::retry_last(handle());
  EXPECT_EQ(states(), (std::vector<std::string>{TRANSCRIBING}));
  ASSERT_TRUE(wait_states(4));
  EXPECT_EQ(states(), (std::vector<std::string>{TRANSCRIBING, INJECTING,
                                                done_payload(2, providers::openai::cost_usd(1000)), IDLE}));
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(received_wavs.size(), 2u);
    EXPECT_EQ(received_wavs[0], received_wavs[1]);
  }
  auto history = history_entries();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].duration_ms, history[1].duration_ms);
  EXPECT_EQ(history[0].app, "TextEdit");

  fake.shell.clear();
  press(50000);
  orchestrator::retry_last(handle());  // while recording: nothing
  EXPECT_EQ(states(), (std::vector<std::string>{RECORDING}));
  escape();
}

TEST_F(Dictation, AFailedCaptureStartShowsTheRecordersError) {
  use([](settings::Settings& s) { s.mic_device = "USB Mic"; });
  fake.permissions.set(true, true, platform::MicrophoneAuthorization::NotDetermined);
  press(1000);
  release(2000);
  // The pill shows from the press, before the microphone is asked for (a
  // sound server may take seconds to answer), then the error once it fails.
  const auto error = error_payload("input device not found: USB Mic", "connect a microphone and try again");
  EXPECT_EQ(states(), (std::vector<std::string>{RECORDING, error}));
  EXPECT_FALSE(retry_item->enabled());
  ASSERT_TRUE(wait_states(3, 20000ms));
  EXPECT_EQ(states().back(), IDLE);
  EXPECT_FALSE(fake.shell.window_visible("hud"));
}

// The chosen microphone is gone while another is there: pressing again cannot
// help, choosing another in Settings can.
TEST_F(Dictation, AChosenMicrophoneThatIsGoneNamesTheWayOut) {
  use([](settings::Settings& s) { s.mic_device = "USB Mic"; });
  press(1000);
  const auto error =
      error_payload("input device not found: USB Mic", "choose another microphone, or System default, in Settings");
  EXPECT_EQ(states(), (std::vector<std::string>{RECORDING, error}));
}

// The microphone goes while it records: the recording ends with its capture,
// not when the key is let go, and what was heard is transcribed.
TEST_F(Dictation, AMicrophoneThatGoesMidRecordingEndsTheRecording) {
  use_openai();
  logging::Capture lines;
  press(1000);
  ASSERT_TRUE(fake.audio.deliver(constant_block(1.0, 0.25f)));
  ASSERT_TRUE(fake.audio.raise_error("the input device was removed", true));
  ASSERT_TRUE(wait_states(5)) << ::testing::PrintToString(states());
  release(5000);
  EXPECT_EQ(states(), (std::vector<std::string>{RECORDING, TRANSCRIBING, INJECTING,
                                                done_payload(2, providers::openai::cost_usd(1000)), IDLE}));
  EXPECT_FALSE(fake.audio.stream_open());
  auto history = history_entries();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].duration_ms, 1000u);
  EXPECT_EQ(lines.lines(), std::vector<std::string>{"audio stream error: the input device was removed"});
}

// The microphone goes as the capture starts, before its recorder is kept: the
// recording still ends, with nothing heard. (The press's own state event may
// already tell the transcribing that ended it.)
TEST_F(Dictation, AMicrophoneThatGoesAsTheCaptureStartsEndsTheRecording) {
  use_openai();
  logging::Capture lines;
  fake.audio.end_on_play("the input device was removed");
  press(1000);
  ASSERT_TRUE(eventually([&] {
    const auto seen = states();
    return std::find(seen.begin(), seen.end(), HEARD_NOTHING) != seen.end();
  }, 20s)) << ::testing::PrintToString(states());
  const auto seen = states();
  EXPECT_NE(std::find(seen.begin(), seen.end(), TRANSCRIBING), seen.end()) << ::testing::PrintToString(seen);
  EXPECT_FALSE(fake.audio.stream_open());
  EXPECT_EQ(requests(), 0u);
}

TEST_F(Dictation, EscapeIsArmedOnlyWhileRecordingOrTranscribing) {
  auto listener = std::make_shared<hotkey::HotkeyHandle>();
  fake.app.hotkey_handle.set(listener);
  use_openai();
  hold_answers = true;
  press(1000);
  EXPECT_TRUE(listener->cancellable->load());
  ASSERT_TRUE(fake.audio.deliver(constant_block(0.5, 0.2f)));
  release(2000);
  EXPECT_TRUE(listener->cancellable->load());
  ASSERT_TRUE(wait_requests(1));
  release_answers();
  ASSERT_TRUE(wait_states(3));  // injecting
  EXPECT_FALSE(listener->cancellable->load());
  ASSERT_TRUE(wait_states(5));
}

TEST_F(Dictation, TheFormatterRewritesWithinItsLimitOrIsSkipped) {
  use_local([](const auto&) { return "hello world"; }, true);
  struct Case {
    Result<std::string> answer;
    std::chrono::milliseconds delay;
    std::string pasted;
    std::optional<std::string> raw_text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {std::string("Hello, world."), 0ms, "Hello, world.", "hello world", {}},
      {std::string("hello world"), 0ms, "hello world", std::nullopt, {}},
      {fail("formatter tokenize: bad byte"), 0ms, "hello world", std::nullopt,
       {"auto formatter skipped: formatter tokenize: bad byte"}},
      // Two words give a limit of 15 s; the answer comes well after it, however late the limit's timer runs.
      {std::string("too late"), 20000ms, "hello world", std::nullopt,
       {"auto formatter skipped: took longer than 15s"}},
  };
  uint64_t at = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pasted);
    fake.app.formatter_host = std::make_shared<testing_support::ScriptedFormatter>(
        fake.runtime, [answer = c.answer](const std::string&) { return answer; }, c.delay);
    fake.shell.clear();
    logging::Capture capture;
    press(at);
    ASSERT_TRUE(fake.audio.deliver(constant_block(0.5, 0.2f)));
    release(at + 1000);
    at += 10000;
    ASSERT_TRUE(wait_states(5, 20000ms));
    inject::wait_for_restores();
    auto history = history_entries();
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history[0].text, c.pasted);
    EXPECT_EQ(history[0].raw_text, c.raw_text);
    EXPECT_EQ(capture.lines(), c.lines);
  }
}

TEST_F(Dictation, AFormatterThatLeavesNothingGivesTheNotice) {
  use_local([](const auto&) { return "hello world"; }, true);
  fake.app.formatter_host = std::make_shared<testing_support::ScriptedFormatter>(
      fake.runtime, [](const std::string&) -> Result<std::string> { return std::string(" \n"); });
  dictate(constant_block(0.5, 0.2f));
  ASSERT_TRUE(wait_states(3));
  EXPECT_EQ(states()[2], HEARD_NOTHING);
  EXPECT_TRUE(history_entries().empty());
}

// Accessibility whose next system-wide query first runs `hook`, so a test can
// act while the HUD is being placed; it then reports no caret.
class HookedAccessibility final : public platform::Accessibility {
 public:
  std::function<void()> hook;
  std::unique_ptr<platform::AxElement> system_wide() override {
    if (auto run = std::exchange(hook, nullptr)) run();
    return nullptr;
  }
};

TEST_F(Dictation, APressWhileARetryPlacesTheHudKeepsItsRecording) {
  use_local([](const auto&) { return "first words"; });
  HookedAccessibility accessibility;
  fake.services.accessibility = &accessibility;
  dictate(constant_block(0.5, 0.2f));
  ASSERT_TRUE(wait_states(4));  // done

  fake.shell.clear();
  accessibility.hook = [&] { press(20000); };
  orchestrator::retry_last(handle());
  // The press won: the retry gave way and the recording is still the state.
  EXPECT_TRUE(fake.app.dict_state.get().is<state_machine::DictState::Recording>());
  ASSERT_TRUE(fake.audio.stream_open());
  ASSERT_TRUE(fake.audio.deliver(constant_block(0.5, 0.2f)));
  release(22000);
  EXPECT_FALSE(fake.audio.stream_open());
  ASSERT_TRUE(eventually([&] { return history_entries().size() == 2; }));
  EXPECT_EQ(states().front(), RECORDING);
  EXPECT_EQ(engines.local_calls.load(), 2);
  fake.services.accessibility = &fake.accessibility;
}

TEST_F(Dictation, ARetryWhileTheNoticeShowsIsSeenAndHidesAfterwards) {
  auto answer = std::make_shared<std::atomic<bool>>(false);
  use_local([answer](const auto&) { return answer->load() ? "hello world" : "Thank you."; });
  dictate(constant_block(1.0, 0.005f));  // quiet: "thank you" is heard nothing
  ASSERT_TRUE(eventually([&] {
    return fake.app.active_notice.get() && fake.app.dict_state.get().is<state_machine::DictState::Idle>();
  }));

  answer->store(true);
  fake.shell.clear();
  orchestrator::retry_last(handle());
  ASSERT_TRUE(wait_states(4, 20000ms)) << ::testing::PrintToString(states());
  EXPECT_EQ(states(), (std::vector<std::string>{TRANSCRIBING, INJECTING, done_payload(2, 0), IDLE}));
  EXPECT_FALSE(fake.shell.window_visible("hud"));
}

TEST_F(Dictation, APressBeforeAFailedHistoryWriteKeepsItsRecording) {
  use_local([](const auto&) { return "keep me"; });
  std::filesystem::create_directory(data.path() / "history.jsonl");  // cannot be opened as a file
  std::atomic<bool> pressed{false};
  fake.shell.on_emit([&](std::string_view name, std::string_view payload) {
    if (name == "state-changed" && payload == done_payload(2, 0) && !pressed.exchange(true)) press(30000);
  });
  logging::Capture capture;
  dictate(constant_block(1.0, 0.2f));
  ASSERT_TRUE(eventually([&] { return fake.shell.events("history-updated").size() == 1; }));
  fake.shell.on_emit(nullptr);
  ASSERT_TRUE(fake.audio.stream_open());
  ASSERT_TRUE(fake.audio.deliver(constant_block(1.0, 0.2f)));
  release(32000);  // ends the new recording
  EXPECT_FALSE(fake.audio.stream_open());
  ASSERT_TRUE(eventually([&] { return fake.shell.events("history-updated").size() == 2; }));
  auto seen = states();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), RECORDING), 2) << ::testing::PrintToString(seen);
}

TEST_F(Dictation, ALateHeardNothingEndingLeavesANewRecordingAlone) {
  // A pipeline that passed its last check just before the user cancelled and
  // pressed again ends with the notice and idle only over its own "transcribing".
  use_local([](const auto&) { return "unused"; });
  press(1000);
  orchestrator::finish_silently(handle(), fake.app.pipeline_generation.load());
  EXPECT_TRUE(fake.app.dict_state.get().is<state_machine::DictState::Recording>());
  EXPECT_FALSE(fake.app.active_notice.get());
  EXPECT_EQ(states(), (std::vector<std::string>{RECORDING}));
  EXPECT_TRUE(fake.audio.stream_open());
  escape();
}

TEST_F(Dictation, ARefusedPasteboardWriteDoesNotPointToTheClipboard) {
  use_local([](const auto&) { return "lost words"; });
  fake.pasteboard.put_text("user's clip");
  fake.pasteboard.reject_writes(true);
  dictate(constant_block(1.0, 0.2f));
  ASSERT_TRUE(wait_states(4));
  EXPECT_EQ(states()[3], error_payload("the pasteboard rejected the write", "press Right Alt to try again"));
  EXPECT_EQ(fake.pasteboard.text(), "user's clip");
  ASSERT_TRUE(eventually([&] { return history_entries().size() == 1; }));
  EXPECT_EQ(history_entries()[0].error, "the pasteboard rejected the write");

  // Nor when the history cannot be written either.
  ASSERT_TRUE(wait_states(5, 20000ms));  // idle
  std::filesystem::remove(data.path() / "history.jsonl");
  std::filesystem::create_directory(data.path() / "history.jsonl");
  fake.shell.clear();
  press(10000);
  ASSERT_TRUE(fake.audio.deliver(constant_block(1.0, 0.2f)));
  release(12000);
  ASSERT_TRUE(wait_states(5));
  EXPECT_EQ(states()[4], error_payload("couldn't save to history", "press Right Alt to try again"));
  EXPECT_EQ(fake.pasteboard.text(), "user's clip");
}

TEST_F(Dictation, AnEscapeAsARetryStartsIsHonoured) {
  use_local([](const auto&) { return "only once"; });
  dictate(constant_block(0.5, 0.2f));
  ASSERT_TRUE(wait_states(4));  // done
  ASSERT_TRUE(eventually([&] { return history_entries().size() == 1; }));

  fake.shell.clear();
  std::atomic<bool> escaped{false};
  fake.shell.on_emit([&](std::string_view name, std::string_view payload) {
    if (name == "state-changed" && payload == TRANSCRIBING && !escaped.exchange(true)) escape();
  });
  orchestrator::retry_last(handle());
  std::this_thread::sleep_for(400ms);
  fake.shell.on_emit(nullptr);
  EXPECT_EQ(states(), (std::vector<std::string>{TRANSCRIBING, IDLE}));
  EXPECT_EQ(fake.keys.posted().size(), 2u);  // the first dictation's paste only
  EXPECT_EQ(history_entries().size(), 1u);
}

TEST_F(Dictation, ANoticeTimerDoesNotHideARecordingPressedAsItClears) {
  use_openai();
  dictate(constant_block(1.0, 0.0f));  // silence: the notice, cleared after 2500 ms
  ASSERT_TRUE(eventually([&] { return fake.app.active_notice.get().has_value(); }));
  std::atomic<bool> pressed{false};
  fake.shell.on_emit([&](std::string_view name, std::string_view payload) {
    if (name == "state-changed" && payload == IDLE && !pressed.exchange(true)) press(40000);
  });
  ASSERT_TRUE(eventually([&] { return pressed.load(); }, 20000ms));
  fake.shell.on_emit(nullptr);
  EXPECT_TRUE(fake.app.dict_state.get().is<state_machine::DictState::Recording>());
  EXPECT_TRUE(fake.shell.window_visible("hud"));
  escape();
}

// Passes everything to the fake shell; a state event may first run `before`
// on the emitting thread, while it is on its way.
class GatedShell final : public platform::Shell {
 public:
  explicit GatedShell(platform::fake::FakeShell& inner) : inner_(inner) {}
  std::function<void(std::string_view payload)> before;
  Status emit(std::string_view name, std::string_view payload) override {
    if (name == "state-changed" && before) before(payload);
    return inner_.emit(name, payload);
  }
  Status show_window(std::string_view label) override { return inner_.show_window(label); }
  Status hide_window(std::string_view label) override { return inner_.hide_window(label); }
  void run_on_main(std::function<void()> fn) override { inner_.run_on_main(std::move(fn)); }
  void run_on_main_sync(std::function<void()> fn) override { inner_.run_on_main_sync(std::move(fn)); }
  bool has_window(std::string_view label) override { return inner_.has_window(label); }
  Status set_window_position(std::string_view label, platform::WindowPosition position) override {
    return inner_.set_window_position(label, position);
  }
  Result<std::optional<platform::Monitor>> primary_monitor() override { return inner_.primary_monitor(); }

 private:
  platform::fake::FakeShell& inner_;
};

TEST(StateEvents, AnEventOnItsWayDoesNotOvertakeALaterState) {
  testing_support::FakeApp fake;
  GatedShell gated(fake.shell);
  fake.services.shell = &gated;
  auto handle = fake.handle();
  using S = state_machine::DictState;
  using E = state_machine::Effect;

  // While "transcribing" is on its way, another thread shows an error. The
  // error is the state now, so it must be the last thing the pages hear.
  std::thread other;
  std::promise<void> other_done;
  gated.before = [&](std::string_view payload) {
    if (payload != TRANSCRIBING || other.joinable()) return;
    other = std::thread([&] {
      orchestrator::force_state_and_emit(handle, fake.app, S::Error{"x"}, {E::EmitState{}});
      other_done.set_value();
    });
    (void)other_done.get_future().wait_for(300ms);
  };
  orchestrator::force_state_and_emit(handle, fake.app, S::Transcribing{}, {E::EmitState{}});
  other.join();
  gated.before = nullptr;
  auto seen = fake.shell.events("state-changed");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen.back(), error_payload("x", "press Right Alt to try again"));
  fake.runtime.stop();
}

TEST(Hide, OnlyTheLaterOfTwoTimersActs) {
  testing_support::FakeApp fake;
  auto handle = fake.handle();
  using S = state_machine::DictState;
  using E = state_machine::Effect;
  orchestrator::force_state_and_emit(handle, fake.app, S::Error{"one"}, {E::ScheduleHide{100}});
  orchestrator::force_state_and_emit(handle, fake.app, S::Error{"two"}, {E::ScheduleHide{3000}});
  // A timer of the test's own, due well after the first and well before the second.
  std::promise<bool> still_error;
  runtime::spawn(fake.runtime, [](orchestrator::App& app, std::promise<bool>& out) -> runtime::Task<void> {
    co_await runtime::sleep(600ms);
    out.set_value(app.dict_state.get().is<S::Error>());
  }(fake.app, still_error));
  auto between = still_error.get_future();
  ASSERT_EQ(between.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(between.get()) << "the first timer did nothing";
  ASSERT_TRUE(eventually([&] { return fake.app.dict_state.get().is<S::Idle>(); }, 10s));
  // The state is set before its event goes out: wait for the event too.
  EXPECT_TRUE(eventually([&] { return !fake.shell.events("state-changed").empty(); }, 10s));
  EXPECT_EQ(fake.shell.events("state-changed"), (std::vector<std::string>{IDLE}));
}

TEST(FailureKinds, BlockedInjection) {
  using orchestrator::Failure;
  EXPECT_EQ(orchestrator::failure_for_blocked_injection("secure input active", true), Failure::SecureInput);
  EXPECT_EQ(orchestrator::failure_for_blocked_injection("secure input active", false), Failure::SecureInput);
  EXPECT_EQ(orchestrator::failure_for_blocked_injection("Secure Input", false), Failure::PasteBlocked);
  EXPECT_EQ(orchestrator::failure_for_blocked_injection("failed to create key-up event", true), Failure::PasteFailed);
  EXPECT_EQ(orchestrator::failure_for_blocked_injection(inject::NOT_READ, true), Failure::PasteUnread);
}

TEST(SilenceMeasure, PeakWindowLevel) {
  struct Case {
    std::vector<float> samples;
    double dbfs;
  };
  std::vector<float> burst(4800, 0.0f);
  std::fill(burst.begin() + 960, burst.begin() + 1440, 0.5f);  // one whole window at 0.5
  const Case cases[] = {
      {{}, -INFINITY},
      {std::vector<float>(1000, 0.0f), -INFINITY},
      {std::vector<float>(960, 0.01f), -40.0},
      {std::vector<float>(960, 2.0f), 0.0},  // capped at 1
      {burst, 20 * std::log10(0.5)},
  };
  for (const auto& c : cases) {
    const double level = orchestrator::peak_level_dbfs(c.samples);
    if (std::isinf(c.dbfs)) {
      EXPECT_EQ(level, c.dbfs);
    } else {
      EXPECT_NEAR(level, c.dbfs, 1e-4);
    }
  }
  std::vector<float> tail(481, 0.0f);
  tail.back() = 0.1f;  // the short last window counts on its own
  EXPECT_NEAR(orchestrator::peak_level_dbfs(tail), -20.0, 1e-4);
}

}  // namespace

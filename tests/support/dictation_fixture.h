#pragma once
// Whole dictations through the fake platform and a real loopback cloud
// service: a data directory of its own, settings, an OpenAI-shaped HTTPS
// server whose answers a test scripts, and doubles for the on-device engine
// and the formatter.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "formatter/host.h"
#include "history.h"
#include "history_read.h"
#include "inject.h"
#include "hotkey.h"
#include "keychain.h"
#include "models/catalog.h"
#include "providers/local.h"
#include "platform/credential_store.h"
#include "orchestrator/driver.h"
#include "orchestrator/engines.h"
#include "platform/fake/tray.h"
#include "providers/openai.h"
#include "settings.h"
#include "support/fake_app.h"
#include "support/https_server.h"
#include "support/temp_dir.h"

namespace testing_support {

// A recording of `seconds` at 48 kHz mono, every sample `value`.
inline std::vector<float> constant_block(double seconds, float value) {
  return std::vector<float>(static_cast<size_t>(seconds * 48000), value);
}

// The on-device engine double: answers with `answer` at once.
class ScriptedTranscriber final : public providers::Transcriber {
 public:
  using Answer = std::function<providers::TranscriptionOutcome(const providers::TranscriptionRequest&)>;
  ScriptedTranscriber(Answer answer, std::string model) : answer_(std::move(answer)), model_(std::move(model)) {}
  runtime::Task<providers::TranscriptionOutcome> transcribe(const providers::TranscriptionRequest& request) override {
    // A real engine takes a moment; answering within the same instant would
    // let the pipeline move on before the driver has announced "transcribing",
    // and the announced sequence would then depend on thread timing.
    co_await runtime::sleep(std::chrono::milliseconds(30));
    co_return answer_(request);
  }
  std::string model() const override { return model_; }

 private:
  Answer answer_;
  std::string model_;
};

class TestEngines final : public orchestrator::Engines {
 public:
  providers::cloud::Connection connection;
  ScriptedTranscriber::Answer local_answer;
  // When set, the on-device engine is the real one over the App's model host, reading this model.
  std::optional<std::filesystem::path> whisper_model;
  std::atomic<int> local_calls{0};

  std::unique_ptr<providers::Transcriber> cloud(const orchestrator::AppHandle& handle, providers::CloudService,
                                                std::string model, std::string api_key) override {
    return std::make_unique<providers::openai::OpenAiTranscriber>(handle.runtime, std::move(api_key),
                                                                  std::move(model), connection);
  }
  std::unique_ptr<providers::Transcriber> local(const orchestrator::AppHandle& handle,
                                                const models::CatalogEntry& entry) override {
    ++local_calls;
    if (whisper_model) {
      providers::local::ModelFiles files{std::string(entry.id), providers::local::Engine::Whisper,
                                         {{*whisper_model, std::filesystem::file_size(*whisper_model)}}};
      return std::make_unique<providers::local::LocalTranscriber>(handle.runtime, handle.app.model_host, files);
    }
    return std::make_unique<ScriptedTranscriber>(local_answer, std::string(entry.id));
  }
};

// The formatter double: answers on the blocking pool after `delay`.
class ScriptedFormatter final : public formatter::FormatterHost {
 public:
  ScriptedFormatter(runtime::Runtime& rt, std::function<Result<std::string>(const std::string&)> answer,
                    std::chrono::milliseconds delay = std::chrono::milliseconds(0))
      : rt_(rt), answer_(std::move(answer)), delay_(delay) {}
  runtime::Task<Result<std::string>> format(runtime::Runtime&, std::string text, formatter::Style,
                                            const models::CatalogEntry&) override {
    // Made first and awaited by name: GCC 12 mishandles temporaries with
    // destructors inside a co_await expression.
    // The job owns what it uses: an abandoned one may outlive this host.
    runtime::Task<Result<Result<std::string>>> job =
        runtime::spawn_blocking(rt_, [answer = answer_, delay = delay_, text] {
          std::this_thread::sleep_for(delay);
          return answer(text);
        });
    auto out = co_await std::move(job);
    if (!out) co_return fail(out.error());
    co_return std::move(*out);
  }
  void unload() override { ++unloads; }

  std::atomic<int> unloads{0};

 private:
  runtime::Runtime& rt_;
  std::function<Result<std::string>(const std::string&)> answer_;
  std::chrono::milliseconds delay_;
};

struct DictationFixture : ::testing::Test {
  TempDir data;
  ScopedEnv data_env{"OSTREL_VOICE_DATA_DIR", data.path().string()};
  test_support::HttpsServer server;
  TestEngines engines;
  FakeApp fake;
  // The real keyring of the test session, as the user meets it.
  std::unique_ptr<platform::CredentialStore> keyring = platform::make_system_credential_store();
  std::shared_ptr<platform::fake::FakeMenuItem> retry_item =
      std::make_shared<platform::fake::FakeMenuItem>("retry", "Retry last dictation", false);
  std::shared_ptr<platform::fake::FakeMenuItem> copy_item =
      std::make_shared<platform::fake::FakeMenuItem>("copy_last", "Copy last dictation", false);

  // What the cloud service is asked and answers.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> received_wavs;
  std::vector<std::string> received_prompts;
  int answer_status = 200;
  std::string answer_body = R"({"text":" hello world "})";
  bool hold_answers = false;  // while set, the service waits before answering
  // When set, makes the answer in place of answer_status and answer_body.
  std::function<void(httplib::Response&)> answer_with;

  DictationFixture() {
    server.routes().Post("/v1/audio/transcriptions", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex);
      received_wavs.push_back(req.get_file_value("file").content);
      received_prompts.push_back(req.has_file("prompt") ? req.get_file_value("prompt").content : "");
      changed.notify_all();
      changed.wait_for(lock, std::chrono::seconds(5), [this] { return !hold_answers; });
      if (answer_with) return answer_with(res);
      res.status = answer_status;
      res.set_content(answer_body, "application/json");
    });
    server.start();
    engines.connection.base_url = server.base_url();
    engines.connection.trusted_roots = server.ca_pem();
    fake.services.engines = &engines;
    fake.services.credentials = keyring.get();
    (void)keychain::delete_key(*keyring, settings::Provider::OpenAi);
    fake.app.retry_item.set(retry_item);
    fake.app.copy_item.set(copy_item);
    fake.workspace.set_front_app("TextEdit");
  }
  ~DictationFixture() override {
    release_answers();
    // Pipelines still running use the keyring, the engines and the App, which
    // go away after this; a paste they were making may start a restore.
    fake.runtime.stop();
    inject::wait_for_restores();
  }

  orchestrator::AppHandle handle() { return fake.handle(); }

  void use(const std::function<void(settings::Settings&)>& change) {
    settings::Settings s;
    change(s);
    ASSERT_TRUE(settings::save(data.path(), s));
  }
  void use_openai() {
    use([](settings::Settings& s) { s.active_provider = settings::Provider::OpenAi; });
    ASSERT_TRUE(keychain::set_key(*keyring, settings::Provider::OpenAi, "sk-test"));
  }
  void use_local(std::function<std::string(const providers::TranscriptionRequest&)> text, bool formatter = false) {
    use([formatter](settings::Settings& s) {
      s.active_provider = settings::Provider::Local;
      s.local_model = "base-q5_1";
      s.formatter_enabled = formatter;
    });
    engines.local_answer = [text](const providers::TranscriptionRequest& r) -> providers::TranscriptionOutcome {
      return providers::TranscriptionResult{text(r), "base-q5_1", 0};
    };
  }

  void press(uint64_t at) { orchestrator::handle_dict_event(handle(), state_machine::DictEvent::Press{at}); }
  void release(uint64_t at) { orchestrator::handle_dict_event(handle(), state_machine::DictEvent::Release{at}); }
  void escape() { orchestrator::handle_dict_event(handle(), state_machine::DictEvent::Cancel{}); }

  // A hold of `block` spoken between press and release.
  void dictate(const std::vector<float>& block) {
    press(1000);
    ASSERT_TRUE(fake.audio.deliver(block));
    release(2500);
  }

  std::vector<std::string> states() { return fake.shell.events("state-changed"); }
  bool wait_states(size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(8000)) {
    return eventually([&] { return states().size() >= count; }, limit);
  }
  bool wait_requests(size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return received_wavs.size() >= count; });
  }
  void release_answers() {
    std::lock_guard lock(mutex);
    hold_answers = false;
    changed.notify_all();
  }
  size_t requests() {
    std::lock_guard lock(mutex);
    return received_wavs.size();
  }
  std::vector<history::HistoryEntry> history_entries() { return history::read_recent(data.path(), 100); }
};

}  // namespace testing_support

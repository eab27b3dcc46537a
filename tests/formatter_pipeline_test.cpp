// A dictation with the auto formatter switched on, rewritten by the real decoder from the
// catalogue's files in the data directory.
#include <gtest/gtest.h>

#include "logging.h"
#include "models/catalog.h"
#include "orchestrator/formatter_warm.h"
#include "support/dictation_fixture.h"
#include "support/formatter_models.h"

namespace {

using namespace std::chrono_literals;

struct FormatterPipeline : testing_support::DictationFixture {
  // The catalogue's own entry is used: its files must have its sizes. The test model answers
  // "Hello, world." and is padded (sparsely) to the catalogue's size.
  void install_formatter() {
    const models::CatalogEntry* entry = models::entry("s1-mini");
    ASSERT_NE(entry, nullptr);
    const auto& model = testing_support::qwen3_model("hello-world", testing_support::answering({9707, 11, 1879, 13}));
    testing_support::FormatterFiles files(models::models_dir(), model);
    ASSERT_EQ(files.files[1].size, entry->files[1].size) << "the test tokenizer is the catalogue's";
    ASSERT_LE(files.files[0].size, entry->files[0].size);
    std::filesystem::resize_file(files.model_path, entry->files[0].size);
  }
};

TEST_F(FormatterPipeline, WarmingLoadsTheModelAheadOfUseOrSaysWhyNot) {
  {
    logging::Capture capture;
    orchestrator::spawn_formatter_warm(handle());
    ASSERT_TRUE(testing_support::eventually([&] { return !capture.lines().empty(); }, 5000ms));
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{"auto formatter not warmed: auto formatter model missing, download it in Settings"});
  }
  install_formatter();
  orchestrator::spawn_formatter_warm(handle());
  EXPECT_TRUE(testing_support::eventually([&] { return fake.app.formatter_host->idle_secs().has_value(); }, 20000ms));
}

TEST_F(FormatterPipeline, TheRealFormatterRewritesTheTranscript) {
  use_local([](const auto&) { return "hello world"; }, true);
  install_formatter();

  logging::Capture capture;
  dictate(testing_support::constant_block(0.5, 0.2f));
  // Two words: the formatter has 15 s, loading included.
  ASSERT_TRUE(wait_states(5, 20000ms));
  inject::wait_for_restores();
  auto history = history_entries();
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history[0].text, "Hello, world.");
  EXPECT_EQ(history[0].raw_text, "hello world");
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"formatter: GPU unavailable (no GPU device); using CPU"});
}

}  // namespace

/*
 * Checks the shipped model catalogue and the code built on it. disk_state_in turns complete and
 * .part files into a state and byte count. info_for merges that reading with a running download
 * into the reported state. The list, choose and delete commands run against a temporary data
 * directory, with a fake shell that records emitted events. Settings are saved to and reloaded
 * from that directory to see what each command changed.
 */
#include "models/catalog.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "formatter/host.h"
#include "model_commands.h"
#include "models/download.h"
#include "orchestrator/app.h"
#include "platform/fake/shell.h"
#include "platform/services.h"
#include "providers/local.h"
#include "runtime/runtime.h"
#include "settings.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using models::DiskState;

// The catalogue is fixed data. Ids, per-entry totals and file counts are pinned in order, and ids
// must be unique. Every hash is 64 lowercase hex characters, and entry(id) must return the address
// of the same element.
TEST(ModelsCatalog, ShippedCatalogueIsConsistentData) {
  auto catalog = models::catalog();
  ASSERT_EQ(catalog.size(), 5u);
  const char* ids[] = {"base-q5_1", "small-q5_1", "large-v3-turbo-q5_0", "parakeet-tdt-0.6b-v3", "s1-mini"};
  const uint64_t totals[] = {59707625, 190085487, 574041195, 670478772, 495642462};
  const size_t file_counts[] = {1, 1, 1, 4, 2};
  std::set<std::string_view> seen;
  for (size_t i = 0; i < catalog.size(); ++i) {
    const auto& entry = catalog[i];
    SCOPED_TRACE(std::string(entry.id));
    EXPECT_EQ(entry.id, ids[i]);
    EXPECT_TRUE(seen.insert(entry.id).second);
    EXPECT_EQ(entry.total_size(), totals[i]);
    ASSERT_EQ(entry.files.size(), file_counts[i]);
    for (const auto& file : entry.files) {
      ASSERT_EQ(file.sha256.size(), 64u);
      EXPECT_EQ(file.sha256.find_first_not_of("0123456789abcdef"), std::string_view::npos);
      EXPECT_TRUE(file.url.starts_with("https://huggingface.co/")) << file.url;
      // The address names the same file as the path it is stored under.
      auto name = file.rel_path.substr(file.rel_path.rfind('/') + 1);
      EXPECT_TRUE(file.url.ends_with("/" + std::string(name))) << file.url;
    }
    EXPECT_EQ(models::entry(entry.id), &entry);
  }
  EXPECT_EQ(catalog[0].files[0].sha256, "422f1ae452ade6f30a004d7e5c6a43195e4433bc370bf23fac9cc591f01a8898");
  EXPECT_EQ(catalog[3].files[3].rel_path, "parakeet-tdt-0.6b-v3/tokens.txt");
  EXPECT_EQ(catalog[4].files[1].sha256, "aeb13307a71acd8fe81861d94ad54ab689df773318809eed3cbe794b4492dae4");
  EXPECT_EQ(catalog[0].tier, "Fast");
  EXPECT_EQ(catalog[3].ram_hint, "~1.5 GB RAM");
  EXPECT_EQ(models::engine_text(catalog[4].engine), "s1-mini");
  EXPECT_EQ(models::engine_text(catalog[3].engine), "parakeet");
  EXPECT_EQ(models::engine_text(catalog[2].engine), "whisper");

  // A single-file entry stored at the top of the models folder has no folder of its own.
  // Multi-file entries report the folder their files share.
  EXPECT_EQ(catalog[0].dir_rel(), std::nullopt);
  EXPECT_EQ(catalog[3].dir_rel(), "parakeet-tdt-0.6b-v3");
  EXPECT_EQ(catalog[4].dir_rel(), "s1-mini");
  // Lookup is exact: a case difference, a trailing space or an empty id all miss.
  EXPECT_EQ(models::entry("Base-q5_1"), nullptr);
  EXPECT_EQ(models::entry("base-q5_1 "), nullptr);
  EXPECT_EQ(models::entry(""), nullptr);
}

// Writes a file of `size` bytes (sparse, so catalogue-sized files cost nothing).
void make_file(const fs::path& path, uint64_t size) {
  fs::create_directories(path.parent_path());
  // Opening and closing the stream creates the file or truncates it to zero, so resize_file always
  // starts from an empty file.
  std::ofstream(path, std::ios::binary).close();
  fs::resize_file(path, size);
}

// The entry holds two files of 10 and 20 bytes under "pair/", so a sum of 30 tells a full download
// from a partial one. The hashes are empty: disk state is judged by paths and sizes alone.
class DiskStateTest : public ::testing::Test {
 protected:
  void write(const std::string& rel, size_t size) { make_file(dir_ / rel, size); }

  testing_support::TempDir temp_;
  fs::path dir_ = temp_.path();
  static constexpr models::ModelFile kFiles[] = {
      {"pair/one.bin", "http://127.0.0.1/one.bin", "", 10},
      {"pair/two.bin", "http://127.0.0.1/two.bin", "", 20},
  };
  models::CatalogEntry entry_{"pair", "Tier", "~1 MB RAM", kFiles, models::ModelEngine::Parakeet};
};

TEST_F(DiskStateTest, CountsCompleteFilesAndPartFiles) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, size_t>> files;
    DiskState state;
    uint64_t bytes;
  };
  // A final file counts only at its exact catalogue size; otherwise its .part file's size counts.
  // For example, two.bin at 3 bytes is ignored and two.bin.part adds 6, giving Partial with 6
  // bytes. A .part beside a complete file is ignored, so 10 + 20 gives Downloaded with 30.
  const Case cases[] = {
      {"nothing", {}, DiskState::NotDownloaded, 0},
      {"wrong-length final file counts nothing", {{"pair/one.bin", 7}}, DiskState::NotDownloaded, 0},
      {"part file only", {{"pair/one.bin.part", 4}}, DiskState::Partial, 4},
      {"one complete", {{"pair/one.bin", 10}}, DiskState::Partial, 10},
      {"complete plus other's part", {{"pair/one.bin", 10}, {"pair/two.bin.part", 5}}, DiskState::Partial, 15},
      {"wrong final, part counted", {{"pair/two.bin", 3}, {"pair/two.bin.part", 6}}, DiskState::Partial, 6},
      {"all complete", {{"pair/one.bin", 10}, {"pair/two.bin", 20}}, DiskState::Downloaded, 30},
      {"stray part beside complete file ignored",
       {{"pair/one.bin", 10}, {"pair/one.bin.part", 9}, {"pair/two.bin", 20}},
       DiskState::Downloaded,
       30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder so files from the previous case do not leak into it.
    fs::remove_all(dir_ / "pair");
    for (const auto& [rel, size] : c.files) write(rel, size);
    auto reading = models::disk_state_in(dir_, entry_);
    EXPECT_EQ(reading.state, c.state);
    EXPECT_EQ(reading.bytes, c.bytes);
  }
  // An entry with no files is Downloaded with 0 bytes, since no file is missing. It also has no
  // folder.
  models::CatalogEntry empty{"empty", "", "", {}, models::ModelEngine::Whisper};
  auto reading = models::disk_state_in(dir_, empty);
  EXPECT_EQ(reading.state, DiskState::Downloaded);
  EXPECT_EQ(reading.bytes, 0u);
  EXPECT_EQ(empty.dir_rel(), std::nullopt);
}

TEST_F(DiskStateTest, PathsAppendPartToTheWholeName) {
  // ".part" is appended to the full file name (two.bin.part); the extension is not replaced.
  EXPECT_EQ(models::path_in(dir_, kFiles[1]), dir_ / "pair" / "two.bin");
  EXPECT_EQ(models::part_path_in(dir_, kFiles[1]), dir_ / "pair" / "two.bin.part");
}

// "downloading" wins only when the running download's id is this entry's id. A download of another
// id leaves the disk state. Received bytes come from the disk reading, with two exceptions.
// Downloaded reports the catalogue total. A download running over a Downloaded reading reports 0.
TEST(ModelsInfo, StateAndReceivedBytesFollowDiskAndRunningDownload) {
  const auto& entry = *models::entry("parakeet-tdt-0.6b-v3");
  struct Case {
    DiskState disk;
    uint64_t bytes;
    std::optional<std::string_view> downloading;
    const char* state;
    uint64_t received;
  };
  const Case cases[] = {
      {DiskState::NotDownloaded, 0, std::nullopt, "not_downloaded", 0},
      {DiskState::Partial, 1234, std::nullopt, "partial", 1234},
      // Downloaded reports the catalogue sum, not what was measured.
      {DiskState::Downloaded, 99, std::nullopt, "downloaded", 670478772},
      {DiskState::NotDownloaded, 0, "parakeet-tdt-0.6b-v3", "downloading", 0},
      {DiskState::Partial, 1234, "parakeet-tdt-0.6b-v3", "downloading", 1234},
      {DiskState::Downloaded, 670478772, "parakeet-tdt-0.6b-v3", "downloading", 0},
      {DiskState::Partial, 1234, "base-q5_1", "partial", 1234},
  };
  for (const auto& c : cases) {
    auto info = models::info_for(entry, {c.disk, c.bytes}, c.downloading);
    EXPECT_EQ(info.state, c.state);
    EXPECT_EQ(info.received_bytes, c.received);
  }
  json::Value out = models::info_for(entry, {DiskState::Partial, 5}, std::nullopt);
  // size_bytes is the catalogue total, independent of the 5 bytes measured.
  EXPECT_EQ(json::compact(out).value(),
            R"({"id":"parakeet-tdt-0.6b-v3","engine":"parakeet","tier":"Parakeet v3","ram_hint":"~1.5 GB RAM",)"
            R"("size_bytes":670478772,"state":"partial","received_bytes":5})");
}

// The model commands against a private data directory.
class ModelCommands : public ::testing::Test {
 protected:
  fs::path models() const { return data_.path() / "models"; }
  settings::Settings saved() const { return settings::load(data_.path()); }
  // Writes each file at its catalogue size through path_for_file, which resolves under models_dir.
  // Sparse files keep this cheap even for large entries.
  void make_complete(const models::CatalogEntry& entry) {
    for (const auto& file : entry.files) make_file(models::path_for_file(file), file.size);
  }

  testing_support::TempDir data_;
  // Points the data directory variable at the temporary directory for the fixture's lifetime.
  // Members are built in declaration order, so data_ exists before env_ reads its path, and
  // handle_ is built from services_, rt_ and app_, all declared above it.
  testing_support::ScopedEnv env_{"OSTREL_VOICE_DATA_DIR", data_.path().string()};
  platform::fake::FakeShell shell_;
  platform::Services services_{.shell = &shell_};
  orchestrator::App app_;
  runtime::Runtime rt_{1, 1};
  orchestrator::AppHandle handle_{services_, rt_, app_};
  // A command that changes saved settings must emit exactly this one event.
  const std::vector<platform::fake::FakeShell::Call> kSettingsChanged{
      platform::fake::emitted("settings-changed", "null")};
};

TEST_F(ModelCommands, ListingsReadTheDiskAndTheRunningDownload) {
  EXPECT_EQ(models::models_dir(), data_.path() / "models");
  make_complete(*models::entry("small-q5_1"));
  make_file(models() / "parakeet-tdt-0.6b-v3/tokens.txt.part", 1000);
  // Marks parakeet as the running download, so listing reports it as downloading whatever the disk
  // says.
  app_.active_download.set(std::make_shared<models::download::ActiveDownload>(
      models::download::ActiveDownload{models::entry("parakeet-tdt-0.6b-v3")->id, nullptr}));

  auto listed = models::list_models(app_);
  // Only four rows: s1-mini is not listed here but reported by formatter_model. The running
  // download shows the 1000 bytes of its .part file.
  ASSERT_EQ(listed.size(), 4u);
  std::vector<std::string> summary;
  for (const auto& info : listed) summary.push_back(fmt::format("{} {} {}", info.id, info.state, info.received_bytes));
  EXPECT_EQ(summary, (std::vector<std::string>{"base-q5_1 not_downloaded 0", "small-q5_1 downloaded 190085487",
                                               "large-v3-turbo-q5_0 not_downloaded 0",
                                               "parakeet-tdt-0.6b-v3 downloading 1000"}));
  auto formatter = models::formatter_model(app_);
  EXPECT_EQ(formatter.id, "s1-mini");
  EXPECT_EQ(formatter.engine, "s1-mini");
  EXPECT_EQ(formatter.state, "not_downloaded");
  EXPECT_EQ(formatter.size_bytes, 495642462u);
}

TEST_F(ModelCommands, ChooseSelectsADownloadedModelOrRemembersThePendingChoice) {
  settings::Settings before;
  before.active_provider = settings::Provider::OpenAi;
  ASSERT_TRUE(settings::save(data_.path(), before));

  // An unknown id fails before anything else happens; matching is case-sensitive.
  EXPECT_EQ(models::choose_model(handle_, app_, "Base-q5_1"), Status(fail("unknown model")));

  // With only a .part file, base-q5_1 is not downloaded. Choosing it just remembers it as pending:
  // saved settings stay as they were and nothing is emitted.
  make_file(models() / "ggml-base-q5_1.bin.part", 10);  // partial
  ASSERT_TRUE(models::choose_model(handle_, app_, "base-q5_1"));
  EXPECT_EQ(app_.pending_choice.get(), "base-q5_1");
  EXPECT_EQ(saved(), before);
  EXPECT_TRUE(shell_.calls().empty());

  // A downloaded model is applied at once. The pending choice is cleared, the model and the Local
  // provider are saved, and one settings-changed event is emitted.
  make_complete(*models::entry("small-q5_1"));
  ASSERT_TRUE(models::choose_model(handle_, app_, "small-q5_1"));
  EXPECT_EQ(app_.pending_choice.get(), std::nullopt);
  EXPECT_EQ(saved().local_model, "small-q5_1");
  EXPECT_EQ(saved().active_provider, settings::Provider::Local);
  EXPECT_EQ(shell_.calls(), kSettingsChanged);

  // A save that fails is the command's error, and nothing else changes.
  shell_.clear();
  app_.pending_choice.set("base-q5_1");
  // Replacing settings.json with a non-empty folder makes the save fail, so the pending choice and
  // the shell show whether anything changed before the save.
  fs::remove(data_.path() / "settings.json");
  fs::create_directories(data_.path() / "settings.json" / "blocked");
  auto refused = models::choose_model(handle_, app_, "small-q5_1");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
  EXPECT_EQ(app_.pending_choice.get(), "base-q5_1");
  EXPECT_TRUE(shell_.calls().empty());
}

TEST_F(ModelCommands, DeleteRemovesFilesPartsAndTheEmptiedFolder) {
  const auto& parakeet = *models::entry("parakeet-tdt-0.6b-v3");
  EXPECT_EQ(models::delete_model(handle_, app_, "nope"), Status(fail("unknown model")));
  // Deleting a model with nothing on disk succeeds.
  ASSERT_TRUE(models::delete_model(handle_, app_, "parakeet-tdt-0.6b-v3")) << "nothing on disk";

  settings::Settings before;
  before.local_model = "parakeet-tdt-0.6b-v3";
  ASSERT_TRUE(settings::save(data_.path(), before));
  // Every parakeet file gets both a final file and a part file, so one delete must remove both
  // kinds.
  for (const auto& file : parakeet.files) {
    make_file(models::path_for_file(file), 5);
    make_file(models::part_path_for_file(file), 3);
  }
  make_complete(*models::entry("base-q5_1"));
  ASSERT_TRUE(models::delete_model(handle_, app_, "parakeet-tdt-0.6b-v3"));
  EXPECT_FALSE(fs::exists(models() / "parakeet-tdt-0.6b-v3"));
  EXPECT_TRUE(fs::exists(models() / "ggml-base-q5_1.bin")) << "other entries stay";
  // Deleting a speech model leaves the saved selection alone and emits nothing.
  EXPECT_EQ(saved(), before) << "a deleted speech model stays selected";
  EXPECT_TRUE(shell_.calls().empty());

  // A folder that still holds something else stays.
  make_file(models() / "parakeet-tdt-0.6b-v3/encoder.int8.onnx", 5);
  // notes.txt is not a catalogue file, so delete leaves it, and the folder, no longer empty,
  // stays.
  make_file(models() / "parakeet-tdt-0.6b-v3/notes.txt", 1);
  ASSERT_TRUE(models::delete_model(handle_, app_, "parakeet-tdt-0.6b-v3"));
  EXPECT_FALSE(fs::exists(models() / "parakeet-tdt-0.6b-v3/encoder.int8.onnx"));
  EXPECT_TRUE(fs::exists(models() / "parakeet-tdt-0.6b-v3/notes.txt"));

  // A file that cannot be removed ends the command with the system's text.
  fs::remove(models() / "ggml-base-q5_1.bin");
  // ggml-base-q5_1.bin becomes a non-empty folder, so removing it fails with the
  // directory_not_empty message. The part file was removed earlier in the same command, so it is
  // already gone.
  make_file(models() / "ggml-base-q5_1.bin/inside", 1);
  make_file(models() / "ggml-base-q5_1.bin.part", 1);
  auto stuck = models::delete_model(handle_, app_, "base-q5_1");
  EXPECT_EQ(stuck, Status(fail(std::make_error_code(std::errc::directory_not_empty).message())));
  EXPECT_FALSE(fs::exists(models() / "ggml-base-q5_1.bin.part")) << "its part file went first";
}

// Deleting s1-mini turns the formatter off. Settings are saved and an event is emitted only if the
// formatter was on.
TEST_F(ModelCommands, DeletingTheFormatterModelTurnsTheFormatterOff) {
  make_complete(*models::entry("s1-mini"));
  ASSERT_TRUE(models::delete_model(handle_, app_, "s1-mini"));
  EXPECT_TRUE(shell_.calls().empty()) << "already off: no settings-changed";
  EXPECT_FALSE(fs::exists(models() / "s1-mini"));

  settings::Settings on;
  on.formatter_enabled = true;
  ASSERT_TRUE(settings::save(data_.path(), on));
  ASSERT_TRUE(models::delete_model(handle_, app_, "s1-mini"));
  EXPECT_FALSE(saved().formatter_enabled);
  EXPECT_EQ(shell_.calls(), kSettingsChanged);
}

// Counts unloads; formatting is not exercised here.
class CountingFormatter final : public formatter::FormatterHost {
 public:
  runtime::Task<Result<std::string>> format(runtime::Runtime&, std::string text, formatter::Style,
                                            const models::CatalogEntry&) override {
    // Returns the text unchanged; only unload matters to these tests.
    co_return text;
  }
  void unload() override { ++unloads; }
  // Atomic because unload runs on another thread while the test polls the count.
  std::atomic<int> unloads{0};
};

TEST_F(ModelCommands, DeletingAModelReleasesItsEngineWithoutWaiting) {
  auto formatter = std::make_shared<CountingFormatter>();
  app_.formatter_host = formatter;
  ASSERT_TRUE(models::delete_model(handle_, app_, "s1-mini"));
  // Delete returns before the unload runs, so the test polls for up to five seconds instead of
  // checking at once.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (formatter->unloads.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(formatter->unloads.load(), 1);

  // The speech host holds nothing here; releasing it must simply do nothing.
  ASSERT_NE(app_.model_host, nullptr);
  // Releasing a speech model with nothing loaded must leave the host empty and not touch the
  // formatter.
  ASSERT_TRUE(models::delete_model(handle_, app_, "base-q5_1"));
  EXPECT_FALSE(app_.model_host->loaded_key().has_value());
  EXPECT_EQ(formatter->unloads.load(), 1) << "a speech model leaves the formatter alone";
}

}  // namespace

#pragma once
// Qwen3 models for the formatter's tests, written once per test program into a scratch folder,
// and a catalogue entry that points at a copy laid out as a download leaves it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/qwen3_files.h"
#include "models/catalog.h"

namespace testing_support {

// The ids of the Qwen3 vocabulary the test models answer with.
namespace qwen3 {
inline constexpr uint32_t kBlankLine = 271;  // "\n\n", the last token of every prompt
inline constexpr uint32_t kEndOfTurn = 151645;
inline constexpr uint32_t kEndOfText = 151643;
}  // namespace qwen3

// The model file written for `name` (made on first use with `table`, or random weights).
const std::filesystem::path& qwen3_model(const std::string& name,
                                         const std::optional<fixtures::NextTokenTable>& table);

// A model that answers `answer` (then the end of its turn) after every prompt.
fixtures::NextTokenTable answering(const std::vector<uint32_t>& answer);

// Copies `model` and the real tokenizer.json into `models_dir`/s1-mini/ and describes them as a
// catalogue entry with their true sizes.
struct FormatterFiles {
  FormatterFiles(const std::filesystem::path& models_dir, const std::filesystem::path& model);
  FormatterFiles(const FormatterFiles&) = delete;  // the entry points into `files`
  FormatterFiles& operator=(const FormatterFiles&) = delete;
  std::filesystem::path model_path, tokenizer_path;
  std::vector<models::ModelFile> files;
  models::CatalogEntry entry;
};

}  // namespace testing_support

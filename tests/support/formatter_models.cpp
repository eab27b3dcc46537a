/*
 * Builds the model files and catalogue entries the formatter tests load. `qwen3_model` writes each
 * named model once into one scratch folder shared by the whole test program and hands back the
 * same path on every later call. `answering` turns a token sequence into a next-token table that
 * starts from the prompt's last token. `FormatterFiles` copies a model and the tokenizer into a
 * models folder and records their real sizes in a catalogue entry.
 */
#include "support/formatter_models.h"

#include <map>
#include <mutex>

#include "support/temp_dir.h"

namespace testing_support {

const std::filesystem::path& qwen3_model(const std::string& name,
                                         const std::optional<fixtures::NextTokenTable>& table) {
  // Function statics: every caller shares one folder that lasts until the program ends, and the
  // lock keeps two first uses of a name from both writing the file.
  static std::mutex mu;
  static TempDir dir;
  static std::map<std::string, std::filesystem::path> made;
  std::lock_guard lock(mu);
  auto it = made.find(name);
  // A repeated name returns the first path even when `table` differs, because the table only
  // matters the first time.
  if (it != made.end()) return it->second;
  const auto path = dir.path() / (name + ".gguf");
  auto written = fixtures::write_qwen3_gguf(path, fixtures::kSmallQwen3, table);
  // A failed write is reported as a test failure, but the path is still remembered and returned,
  // so later calls for this name do not try again.
  if (!written) ADD_FAILURE() << "writing the test model failed: " << written.error();
  return made.emplace(name, path).first->second;
}

fixtures::NextTokenTable answering(const std::vector<uint32_t>& answer) {
  fixtures::NextTokenTable table;
  table.otherwise = qwen3::kEndOfTurn;
  // For answer {7, 9}: next[kBlankLine] = 7, next[7] = 9, next[9] = kEndOfTurn, and every other
  // token maps to kEndOfTurn. A repeated token overwrites its own entry, so {5, 5} ends up as 5
  // followed by the end of the turn.
  uint32_t previous = qwen3::kBlankLine;
  for (uint32_t token : answer) {
    table.next[previous] = token;
    previous = token;
  }
  table.next[previous] = qwen3::kEndOfTurn;
  return table;
}

FormatterFiles::FormatterFiles(const std::filesystem::path& models_dir, const std::filesystem::path& model)
    : model_path(models_dir / "s1-mini/s1-mini-q4_k_m.gguf"), tokenizer_path(models_dir / "s1-mini/tokenizer.json") {
  std::filesystem::create_directories(model_path.parent_path());
  std::filesystem::copy_file(model, model_path, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(fixtures::qwen3_tokenizer(), tokenizer_path,
                             std::filesystem::copy_options::overwrite_existing);
  // The two string fields are left empty. Only the sizes are filled in, taken from the copies just
  // made.
  files = {{"s1-mini/s1-mini-q4_k_m.gguf", "", "", std::filesystem::file_size(model_path)},
           {"s1-mini/tokenizer.json", "", "", std::filesystem::file_size(tokenizer_path)}};
  entry = {"s1-mini", "Auto formatter", "", files, models::ModelEngine::Formatter};
}

}  // namespace testing_support

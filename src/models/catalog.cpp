/*
 * Holds the fixed table of downloadable models and answers questions about it: where their files
 * go, how much of each is on disk, and how an entry is reported to the pages. Each entry refers to
 * a static array of files, each with a relative path, a source address, a checksum text and an
 * exact byte size. disk_state_in compares the files on disk against those sizes and falls back to
 * ".part" files for bytes received so far. info_for combines that reading with the running
 * download's id into a ModelInfo that to_json serialises.
 */
#include "models/catalog.h"

#include <system_error>

#include "settings.h"

// The formatter's repository and revision are build settings (CMakeLists.txt).
#if !defined(OSTREL_FORMATTER_REPO) || !defined(OSTREL_FORMATTER_REVISION)
#error "OSTREL_FORMATTER_REPO and OSTREL_FORMATTER_REVISION must be defined by the build"
#endif

namespace models {
namespace {

// The source addresses are joined from these prefixes by string-literal concatenation at compile
// time. The formatter's prefix also splices in the two build settings checked above.
#define OSTREL_HUB "https://huggingface.co/"
#define OSTREL_WHISPER_BASE OSTREL_HUB "ggerganov/whisper.cpp/resolve/main/"
#define OSTREL_PARAKEET_BASE OSTREL_HUB "csukuangfj/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8/resolve/main/"
#define OSTREL_FORMATTER_BASE OSTREL_HUB OSTREL_FORMATTER_REPO "/resolve/" OSTREL_FORMATTER_REVISION "/"

// Each entry refers to its own file array, so adding a file here changes that entry's total size,
// its disk check and what delete_model removes.
constexpr ModelFile kBase[] = {
    {"ggml-base-q5_1.bin", OSTREL_WHISPER_BASE "ggml-base-q5_1.bin",
     "422f1ae452ade6f30a004d7e5c6a43195e4433bc370bf23fac9cc591f01a8898", 59707625},
};
constexpr ModelFile kSmall[] = {
    {"ggml-small-q5_1.bin", OSTREL_WHISPER_BASE "ggml-small-q5_1.bin",
     "ae85e4a935d7a567bd102fe55afc16bb595bdb618e11b2fc7591bc08120411bb", 190085487},
};
constexpr ModelFile kLargeTurbo[] = {
    {"ggml-large-v3-turbo-q5_0.bin", OSTREL_WHISPER_BASE "ggml-large-v3-turbo-q5_0.bin",
     "394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2", 574041195},
};
// All Parakeet files sit under one sub-folder, which dir_rel derives from the first file and
// delete_model removes once it is empty.
constexpr ModelFile kParakeet[] = {
    {"parakeet-tdt-0.6b-v3/encoder.int8.onnx", OSTREL_PARAKEET_BASE "encoder.int8.onnx",
     "acfc2b4456377e15d04f0243af540b7fe7c992f8d898d751cf134c3a55fd2247", 652184281},
    {"parakeet-tdt-0.6b-v3/decoder.int8.onnx", OSTREL_PARAKEET_BASE "decoder.int8.onnx",
     "179e50c43d1a9de79c8a24149a2f9bac6eb5981823f2a2ed88d655b24248db4e", 11845275},
    {"parakeet-tdt-0.6b-v3/joiner.int8.onnx", OSTREL_PARAKEET_BASE "joiner.int8.onnx",
     "3164c13fc2821009440d20fcb5fdc78bff28b4db2f8d0f0b329101719c0948b3", 6355277},
    {"parakeet-tdt-0.6b-v3/tokens.txt", OSTREL_PARAKEET_BASE "tokens.txt",
     "d58544679ea4bc6ac563d1f545eb7d474bd6cfa467f0a6e2c1dc1c7d37e3c35d", 93939},
};
constexpr ModelFile kFormatter[] = {
    {"s1-mini/s1-mini-q4_k_m.gguf", OSTREL_FORMATTER_BASE "s1-mini-q4_k_m.gguf",
     "3b41ebe2502cbd03e811d5d16b022f5ab551eda58d62597d152f89535003c634", 484219808},
    {"s1-mini/tokenizer.json", OSTREL_FORMATTER_BASE "tokenizer.json",
     "aeb13307a71acd8fe81861d94ad54ab689df773318809eed3cbe794b4492dae4", 11422654},
};

// This order is the order list_models reports. entry() returns the first id that matches, so ids
// must stay distinct.
constexpr CatalogEntry kCatalog[] = {
    {"base-q5_1", "Fast", "~300 MB RAM", kBase, ModelEngine::Whisper},
    {"small-q5_1", "Balanced", "~600 MB RAM", kSmall, ModelEngine::Whisper},
    {"large-v3-turbo-q5_0", "Best", "~1.2 GB RAM", kLargeTurbo, ModelEngine::Whisper},
    {"parakeet-tdt-0.6b-v3", "Parakeet v3", "~1.5 GB RAM", kParakeet, ModelEngine::Parakeet},
    {"s1-mini", "Auto formatter", "~1.2 GB RAM", kFormatter, ModelEngine::Formatter},
};

std::string_view state_text(DiskState state) {
  switch (state) {
    case DiskState::NotDownloaded:
      return "not_downloaded";
    case DiskState::Partial:
      return "partial";
    case DiskState::Downloaded:
      return "downloaded";
  }
  // Reached only for a value outside the three listed cases.
  return "not_downloaded";
}

// Length of a regular file, or none when its metadata cannot be read.
std::optional<uint64_t> length_of(const std::filesystem::path& path) {
  std::error_code error;
  // Uses the error_code overload, so a missing or unreadable file yields none instead of throwing.
  auto size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  return size;
}

}  // namespace

// The formatter is reported as "s1-mini", its catalogue id, rather than an engine name.
std::string_view engine_text(ModelEngine engine) {
  switch (engine) {
    case ModelEngine::Whisper:
      return "whisper";
    case ModelEngine::Parakeet:
      return "parakeet";
    case ModelEngine::Formatter:
      return "s1-mini";
  }
  return "whisper";
}

// Only the first file is examined. "parakeet-tdt-0.6b-v3/encoder.int8.onnx" gives
// "parakeet-tdt-0.6b-v3", while "ggml-base-q5_1.bin" has no slash and gives none.
std::optional<std::string_view> CatalogEntry::dir_rel() const {
  if (files.empty()) return std::nullopt;
  auto path = files.front().rel_path;
  auto slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return path.substr(0, slash);
}

// Sums the declared sizes. For the formatter, 484219808 + 11422654 = 495642462.
uint64_t CatalogEntry::total_size() const {
  uint64_t total = 0;
  for (const auto& file : files) total += file.size;
  return total;
}

std::span<const CatalogEntry> catalog() { return kCatalog; }

const CatalogEntry* entry(std::string_view id) {
  for (const auto& candidate : kCatalog) {
    if (candidate.id == id) return &candidate;
  }
  return nullptr;
}

// Recomputed on every call from the settings data folder.
std::filesystem::path models_dir() { return settings::data_dir() / "models"; }

std::filesystem::path path_in(const std::filesystem::path& dir, const ModelFile& file) {
  return dir / std::filesystem::path(std::string(file.rel_path));
}

// The suffix goes on the whole relative path, so "parakeet-tdt-0.6b-v3/tokens.txt" becomes
// "parakeet-tdt-0.6b-v3/tokens.txt.part" in the same sub-folder.
std::filesystem::path part_path_in(const std::filesystem::path& dir, const ModelFile& file) {
  return dir / std::filesystem::path(std::string(file.rel_path) + ".part");
}

std::filesystem::path path_for_file(const ModelFile& file) { return path_in(models_dir(), file); }

std::filesystem::path part_path_for_file(const ModelFile& file) { return part_path_in(models_dir(), file); }

// A file counts as present only at exactly its declared size. For any other file, its part file's
// length is added instead. So Parakeet with one complete file and no part files reads as Partial,
// never Downloaded.
DiskReading disk_state_in(const std::filesystem::path& dir, const CatalogEntry& entry) {
  DiskReading reading;
  bool complete = true;
  for (const auto& file : entry.files) {
    auto length = length_of(path_in(dir, file));
    // A final file of the wrong size contributes nothing itself; only its part file's length, if
    // any, is counted.
    if (length && *length == file.size) {
      reading.bytes += *length;
      continue;
    }
    complete = false;
    reading.bytes += length_of(part_path_in(dir, file)).value_or(0);
  }
  // An entry with no files would also read as Downloaded, since complete starts true.
  if (complete) {
    reading.state = DiskState::Downloaded;
  } else if (reading.bytes > 0) {
    reading.state = DiskState::Partial;
  } else {
    reading.state = DiskState::NotDownloaded;
  }
  return reading;
}

DiskReading disk_state(const CatalogEntry& entry) { return disk_state_in(models_dir(), entry); }

// The key names are what the pages read. state holds one of the four texts set in info_for.
void to_json(json::Value& out, const ModelInfo& info) {
  out = json::Value::object();
  out["id"] = info.id;
  out["engine"] = info.engine;
  out["tier"] = info.tier;
  out["ram_hint"] = info.ram_hint;
  out["size_bytes"] = info.size_bytes;
  out["state"] = info.state;
  out["received_bytes"] = info.received_bytes;
}

// A running download takes precedence over the disk state. Its received bytes come from the
// reading only when that reading is Partial, so an entry whose files are all present but is being
// fetched reports 0.
ModelInfo info_for(const CatalogEntry& entry, const DiskReading& disk, std::optional<std::string_view> downloading) {
  ModelInfo info;
  info.id = std::string(entry.id);
  info.engine = std::string(engine_text(entry.engine));
  info.tier = std::string(entry.tier);
  info.ram_hint = std::string(entry.ram_hint);
  info.size_bytes = entry.total_size();
  if (downloading && *downloading == entry.id) {
    info.state = "downloading";
    info.received_bytes = disk.state == DiskState::Partial ? disk.bytes : 0;
    return info;
  }
  info.state = std::string(state_text(disk.state));
  switch (disk.state) {
    case DiskState::NotDownloaded:
      info.received_bytes = 0;
      break;
    case DiskState::Partial:
      info.received_bytes = disk.bytes;
      break;
    case DiskState::Downloaded:
      // Reports the declared total rather than the measured bytes; the two are equal because every
      // file matched its size.
      info.received_bytes = info.size_bytes;
      break;
  }
  return info;
}

// Loads, changes and saves the whole settings file, so every other field keeps its stored value.
// The provider is switched to Local as well.
Status select_local_model(std::string_view id) {
  auto dir = settings::data_dir();
  auto chosen = settings::load(dir);
  chosen.local_model = std::string(id);
  chosen.active_provider = settings::Provider::Local;
  return settings::save(dir, chosen);
}

}  // namespace models

#pragma once
// The compiled-in catalogue of downloadable on-device models, where their
// files live under the data directory, and what the pages are shown of them.
// The catalogue is constant: entries and their texts live for the whole
// program, so other modules keep references to them rather than copies.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "result.h"

namespace models {

// Emitted with a null payload whenever a model command or a finished download
// rewrote the settings.
inline constexpr std::string_view SETTINGS_CHANGED = "settings-changed";

// The error of a model command given an id the catalogue does not hold.
inline constexpr std::string_view UNKNOWN_MODEL = "unknown model";

enum class ModelEngine { Whisper, Parakeet, Formatter };

// "whisper", "parakeet" or "s1-mini".
std::string_view engine_text(ModelEngine engine);

// One downloadable file.
struct ModelFile {
  std::string_view rel_path;  // relative to the models folder, "/" as separator
  std::string_view url;       // download address
  std::string_view sha256;    // 64 lower-case hexadecimal digits
  uint64_t size = 0;          // exact size in bytes
};

struct CatalogEntry {
  std::string_view id;
  std::string_view tier;
  std::string_view ram_hint;
  std::span<const ModelFile> files;  // in download order
  ModelEngine engine = ModelEngine::Whisper;

  // The entry's own sub-folder: what precedes the first "/" of the first
  // file's path; none when that path has no "/" or there are no files.
  std::optional<std::string_view> dir_rel() const;
  // Sum of the catalogue sizes of the files.
  uint64_t total_size() const;
};

// The five entries, in catalogue (and listing) order.
std::span<const CatalogEntry> catalog();

// The entry whose id equals `id` byte for byte, or nullptr.
const CatalogEntry* entry(std::string_view id);

// The "models" folder of the current data directory (looked up on every call).
std::filesystem::path models_dir();

// Where a file lives, or grows while downloading (".part" appended to the
// whole name), inside `dir`.
std::filesystem::path path_in(const std::filesystem::path& dir, const ModelFile& file);
std::filesystem::path part_path_in(const std::filesystem::path& dir, const ModelFile& file);

// The same inside the models folder of the current data directory.
std::filesystem::path path_for_file(const ModelFile& file);
std::filesystem::path part_path_for_file(const ModelFile& file);

enum class DiskState { NotDownloaded, Partial, Downloaded };

// What is on disk for an entry, with the bytes counted as present: a file of
// exactly its catalogue size counts whole, any other file counts by its
// ".part" file (a final file of the wrong length counts nothing).
struct DiskReading {
  DiskState state = DiskState::NotDownloaded;
  uint64_t bytes = 0;
};

// Reads the entry's files inside `dir`. Unreadable files count as absent; never fails.
DiskReading disk_state_in(const std::filesystem::path& dir, const CatalogEntry& entry);
// The same for the models folder of the current data directory.
DiskReading disk_state(const CatalogEntry& entry);

// An entry as the pages see it.
struct ModelInfo {
  std::string id;
  std::string engine;
  std::string tier;
  std::string ram_hint;
  uint64_t size_bytes = 0;
  std::string state;  // "not_downloaded", "partial", "downloaded" or "downloading"
  uint64_t received_bytes = 0;
};
void to_json(json::Value& out, const ModelInfo& info);

// `downloading` is the id of the running download, if any.
ModelInfo info_for(const CatalogEntry& entry, const DiskReading& disk, std::optional<std::string_view> downloading);

// Makes `id` the local model and the on-device engine the active provider,
// saving the settings. Fails with the settings writer's text.
Status select_local_model(std::string_view id);

}  // namespace models

#pragma once
// Downloads of catalogue entries into the models folder: one file at a time,
// fetched with http::stream_get and resumed from its ".part" file with a range
// request, hashed with SHA-256 as the bytes are written (read back from the
// file) and moved into place only when the digest matches.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/stream.h"
#include "json/json.h"
#include "models/catalog.h"
#include "result.h"
#include "runtime/runtime.h"

namespace orchestrator {
struct App;
struct AppHandle;
}  // namespace orchestrator

namespace models::download {

// The running download, as the application state holds it. `id` refers to the
// catalogue's own text; `cancel` is shared with the task, which reads it
// before writing each chunk.
struct ActiveDownload {
  std::string_view id;
  std::shared_ptr<std::atomic<bool>> cancel;
};

inline constexpr std::string_view PROGRESS_EVENT = "model-download-progress";
inline constexpr std::string_view DONE_EVENT = "model-download-done";

// Payload of "model-download-progress": bytes of the entry so far out of the
// sum of its files' catalogue sizes.
struct Progress {
  std::string id;
  uint64_t received = 0;
  uint64_t total = 0;
};
json::Value to_json(const Progress& progress);

// Payload of "model-download-done"; its keys are written in alphabetical order.
struct Finished {
  std::optional<std::string> error;  // none on success
  std::string id;
  bool ok = false;
};
json::Value to_json(const Finished& finished);

// How a transfer reaches the hub. The defaults are the program's; tests point
// the transfer at a loopback server and shorten the waits.
struct Options {
  // When not empty, replaces the scheme and host of every file's address
  // (e.g. "http://127.0.0.1:8080"); the path is kept.
  std::string base_url;
  // PEM roots the server's certificate must chain to; none means the
  // program's built-in public roots.
  std::shared_ptr<const std::string> trusted_roots;
  std::chrono::milliseconds connect_timeout{http::kStreamConnectTimeout};
  // Longest wait for the next data from the server; the whole transfer is unlimited.
  std::chrono::milliseconds read_timeout{http::kStreamReadTimeout};
};

// The address a file is fetched from under `options`.
std::string url_for(const ModelFile& file, const Options& options);

// Called after each chunk is written with the byte offset reached in the file.
using OnChunk = std::function<void(uint64_t offset)>;

// Fetches one file into `part_path`, resuming from what is there, and renames
// it to `final_path` once the file, read back where each byte was written,
// has the catalogue's digest and holds the catalogue's size and no more.
// Checks `cancel` at every chunk. On any
// failure but a mismatch the ".part" file is left for the next attempt; a
// mismatch deletes it. While it runs it holds the folder of `part_path`: a
// second download into that folder, from any process, fails at once with
// "another download is running". Blocks: run it on the blocking pool. Errors
// are the texts the pages show ("cancelled", ...).
Status run_one(const ModelFile& file, const std::filesystem::path& final_path, const std::filesystem::path& part_path,
               const std::atomic<bool>& cancel, const OnChunk& progress, const Options& options = {});

// The whole percentage of `received` out of `total`, capped at 100, with the
// product saturating; 100 when `total` is 0.
uint64_t percent_of(uint64_t received, uint64_t total);

// The download task of one entry: fetches every file not already complete,
// in catalogue order, stopping at the first failure; then empties the App's
// download slot, applies the pending choice or the formatter flag after a
// success, and emits "model-download-done" exactly once. `entry` must
// outlive the task (catalogue entries do).
runtime::Task<void> run(orchestrator::AppHandle handle, const CatalogEntry& entry,
                        std::shared_ptr<std::atomic<bool>> cancel, Options options = {});

}  // namespace models::download

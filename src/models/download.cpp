#include "models/download.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "files.h"
#include "http/status.h"
#include "models/part_file.h"
#include "orchestrator/app.h"
#include "orchestrator/formatter_warm.h"
#include "settings.h"

namespace models::download {
namespace {

constexpr std::string_view kCorrupted = "corrupted download, retry";

using files::Fd;

// The ".part" file's side of one transfer: what the answer means for it and
// where the body's bytes go.
struct PartTarget {
  const OnChunk& progress;
  const std::filesystem::path& part_path;
  // What was there before the request; the digest moves into `writer` at begin().
  PartialFile partial;
  std::optional<PartWriter> writer;

  // Decides by the final answer whether to resume, start over or give up.
  Status begin(const http::Answer& answer) {
    int fd = -1;
    if (answer.offset > 0) {  // 206 to the range asked for: the rest of the file
      fd = ::open(part_path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    } else if (answer.status >= 200 && answer.status <= 299) {
      partial.digest.reset();
      partial.length = 0;
      fd = ::open(part_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } else {
      return fail("download failed: HTTP " + http::status_text(answer.status));
    }
    if (fd < 0) return fail(files::error_text(errno));
    // A failure to make the writer is thrown; the stream reports its text.
    writer.emplace(Fd(fd), std::move(partial.digest));
    return {};
  }

  Status write(std::string_view chunk) {
    Status fed;
    try {
      fed = writer->feed(chunk.data(), chunk.size());
    } catch (const std::exception& e) {
      return fail(std::string("writing model file: ") + e.what());
    }
    if (!fed) return fail("writing model file: " + fed.error());
    partial.length += chunk.size();
    progress(partial.length);
    return {};
  }
};

}  // namespace

std::string url_for(const ModelFile& file, const Options& options) {
  std::string url(file.url);
  if (options.base_url.empty()) return url;
  auto scheme = url.find("://");
  auto path = scheme == std::string::npos ? std::string::npos : url.find('/', scheme + 3);
  return options.base_url + (path == std::string::npos ? std::string("/") : url.substr(path));
}

uint64_t percent_of(uint64_t received, uint64_t total) {
  if (total == 0) return 100;
  uint64_t product = received > UINT64_MAX / 100 ? UINT64_MAX : received * 100;
  return std::min<uint64_t>(product / total, 100);
}

namespace {

// Holds the folder a download writes into, so that two downloads (two copies
// of the program, say) never write one ".part" file together. Empty when the
// folder cannot be opened; the download then goes on unguarded.
Result<Fd> guard_folder(const std::filesystem::path& folder) {
  Fd guard(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!guard.valid()) return guard;
  while (::flock(guard.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return fail("another download is running");
    break;
  }
  return guard;
}

Status move_into_place(const std::filesystem::path& final_path, const std::filesystem::path& part_path) {
  std::error_code error;
  std::filesystem::rename(part_path, final_path, error);
  if (error) return fail("finalizing model file: " + error.message());
  return {};
}

}  // namespace

Status run_one(const ModelFile& file, const std::filesystem::path& final_path, const std::filesystem::path& part_path,
               const std::atomic<bool>& cancel, const OnChunk& progress, const Options& options) {
  std::error_code error;
  if (auto folder = final_path.parent_path(); !folder.empty()) {
    std::filesystem::create_directories(folder, error);
    if (error) return fail("creating models dir: " + error.message());
  }
  auto guard = guard_folder(part_path.parent_path());
  if (!guard) return fail(guard.error());

  auto existing = hash_existing(part_path);
  if (!existing) return fail(existing.error());
  // A ".part" that already holds the whole file (the process ended between
  // the last write and the rename) has nothing left to ask for: a range past
  // its end would be refused on every retry. Its digest decides.
  if (existing->length >= file.size) {
    if (existing->length == file.size && existing->digest.hex_digest() == file.sha256) {
      return move_into_place(final_path, part_path);
    }
    std::filesystem::remove(part_path, error);
    *existing = PartialFile{};
  }

  PartTarget target{progress, part_path, std::move(*existing), std::nullopt};
  http::StreamOptions stream;
  if (options.trusted_roots) stream.trusted_roots = *options.trusted_roots;
  stream.start = target.partial.length;
  // The catalogue size: a server that sends more is sending something else.
  stream.max_size = file.size;
  stream.connect_timeout = options.connect_timeout;
  stream.read_timeout = options.read_timeout;
  stream.cancel = &cancel;
  http::StreamSink sink{[&target](const http::Answer& answer) { return target.begin(answer); },
                        [&target](std::string_view chunk) { return target.write(chunk); }};

  if (auto streamed = http::stream_get(url_for(file, options), stream, sink); !streamed) {
    const http::StreamError& stopped = streamed.error();
    switch (stopped.kind) {
      case http::StreamError::TooLarge:
        std::filesystem::remove(part_path, error);
        return fail(std::string(kCorrupted));
      case http::StreamError::Cancelled:
        return fail("cancelled");
      case http::StreamError::Timeout:
      case http::StreamError::Transfer:
        if (!stopped.answered) return fail("download failed: " + stopped.message);
        if (cancel.load()) return fail("cancelled");
        return fail("download interrupted: " + stopped.message);
      case http::StreamError::Setup:
      case http::StreamError::Refused:
        break;
    }
    return fail(stopped.message);
  }

  if (auto finished = target.writer->finish(); !finished) {
    return fail("writing model file: " + finished.error());
  }
  if (target.writer->hex_digest() != file.sha256 || !target.writer->lies_at(part_path, file.size)) {
    std::filesystem::remove(part_path, error);
    return fail(std::string(kCorrupted));
  }
  return move_into_place(final_path, part_path);
}

json::Value to_json(const Progress& progress) {
  json::Value out = json::Value::object();
  out["id"] = progress.id;
  out["received"] = progress.received;
  out["total"] = progress.total;
  return out;
}

json::Value to_json(const Finished& finished) {
  json::Value out = json::Value::object();
  out["error"] = json::optional_string(finished.error);
  out["id"] = finished.id;
  out["ok"] = finished.ok;
  return out;
}

namespace {

// Progress of one entry across its files, shared with the transfer on the
// blocking pool. Only one file is in flight at a time, so no lock is needed.
struct EntryProgress {
  orchestrator::AppHandle handle;
  std::string id;
  uint64_t total = 0;
  // Catalogue sizes of the files before the one in flight.
  uint64_t before = 0;
  std::optional<uint64_t> last_percent;

  void report(uint64_t offset) {
    uint64_t received = before + offset;
    uint64_t percent = percent_of(received, total);
    if (last_percent == percent) return;
    last_percent = percent;
    orchestrator::emit(handle, PROGRESS_EVENT, to_json(Progress{id, received, total}));
  }
};

bool is_complete(const std::filesystem::path& path, uint64_t size) {
  std::error_code error;
  auto length = std::filesystem::file_size(path, error);
  return !error && length == size;
}

// What a successful download changes: the pending speech model becomes the
// selected one, or the formatter is turned on.
void activate(const orchestrator::AppHandle& handle, const CatalogEntry& entry) {
  auto& app = handle.app;
  if (entry.engine == ModelEngine::Formatter) {
    if (!app.enable_formatter_after.exchange(false)) return;
    auto dir = settings::data_dir();
    auto current = settings::load(dir);
    current.formatter_enabled = true;
    // The download itself succeeded; a failed save only leaves the switch off.
    (void)settings::save(dir, current);
    orchestrator::emit(handle, SETTINGS_CHANGED, nullptr);
    orchestrator::spawn_formatter_warm(handle);
    return;
  }
  if (app.pending_choice.get() != entry.id) return;
  (void)select_local_model(entry.id);
  app.pending_choice.with([&](std::optional<std::string>& pending) {
    if (pending == entry.id) pending.reset();
  });
  orchestrator::emit(handle, SETTINGS_CHANGED, nullptr);
}

// One file's transfer as the blocking pool runs it. The job owns what it
// uses, so an abandoned wait cannot leave it pointing into a finished task.
struct FileJob {
  const ModelFile* file;
  std::filesystem::path final_path;
  std::filesystem::path part_path;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<EntryProgress> progress;
  std::shared_ptr<const Options> options;
};

// Built outside the coroutine: g++ 12 mishandles lambda temporaries inside a
// co_await expression.
runtime::Task<Result<Status>> fetch_on_pool(runtime::Runtime& rt, std::shared_ptr<FileJob> job) {
  return runtime::spawn_blocking(rt, [job] {
    return run_one(*job->file, job->final_path, job->part_path, *job->cancel,
                   [progress = job->progress](uint64_t offset) { progress->report(offset); }, *job->options);
  });
}

}  // namespace

runtime::Task<void> run(orchestrator::AppHandle handle, const CatalogEntry& entry,
                        std::shared_ptr<std::atomic<bool>> cancel, Options options) {
  auto progress = std::make_shared<EntryProgress>(
      EntryProgress{handle, std::string(entry.id), entry.total_size(), 0, std::nullopt});
  auto shared_options = std::make_shared<const Options>(std::move(options));
  Status outcome;
  for (const ModelFile& file : entry.files) {
    if (!is_complete(path_for_file(file), file.size)) {
      auto job = std::make_shared<FileJob>(
          FileJob{&file, path_for_file(file), part_path_for_file(file), cancel, progress, shared_options});
      Result<Status> fetched = co_await fetch_on_pool(handle.runtime, job);
      outcome = fetched ? *fetched : Status(fail(fetched.error()));
      if (!outcome) break;
    }
    progress->before += file.size;
  }

  handle.app.active_download.set(nullptr);
  if (outcome) activate(handle, entry);
  Finished finished{outcome ? std::nullopt : std::optional<std::string>(outcome.error()), std::string(entry.id),
                    outcome.has_value()};
  orchestrator::emit(handle, DONE_EVENT, to_json(finished));
}

}  // namespace models::download

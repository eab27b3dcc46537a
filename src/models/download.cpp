#include "models/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "files.h"
#include "http/easy.h"
#include "http/root_certificates.h"
#include "http/status.h"
#include "models/part_file.h"
#include "orchestrator/app.h"
#include "orchestrator/formatter_warm.h"
#include "settings.h"

namespace models::download {
namespace {

// Bigger than curl's 16 KiB default so a fast link costs fewer receive calls;
// still a fixed amount, whatever the file's size.
constexpr long kReceiveBuffer = 256 * 1024;
constexpr std::string_view kCorrupted = "corrupted download, retry";

using files::Fd;

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}


// The state of one file's transfer, shared with curl's callbacks.
struct Transfer {
  Transfer(CURL* handle, const std::atomic<bool>& cancel_flag, const OnChunk& report,
           const std::filesystem::path& part, PartialFile existing, uint64_t size, std::chrono::milliseconds wait)
      : curl(handle),
        cancel(cancel_flag),
        progress(report),
        part_path(part),
        partial(std::move(existing)),
        expected_size(size),
        read_timeout(wait) {}

  CURL* curl;
  const std::atomic<bool>& cancel;
  const OnChunk& progress;
  const std::filesystem::path& part_path;
  // What was there before the request; the digest moves into `writer` at begin().
  PartialFile partial;
  std::optional<PartWriter> writer;
  // The final response's headers have been seen and the ".part" file opened.
  bool began = false;
  // The header block being read carries a Location (curl follows it).
  bool redirecting = false;
  // Set by a callback that stopped the transfer; wins over curl's own error.
  std::optional<std::string> failure;
  // The catalogue size: a server that sends more is sending something else.
  const uint64_t expected_size;
  bool oversized = false;
  // The longest wait for the next data, and when data last came.
  const std::chrono::milliseconds read_timeout;
  std::chrono::steady_clock::time_point last_data = std::chrono::steady_clock::now();
  bool read_timed_out = false;

  // Decides by the final status whether to resume, start over or give up.
  bool begin() {
    began = true;
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    int fd = -1;
    if (code == 206 && partial.length > 0) {
      fd = ::open(part_path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    } else if (code >= 200 && code <= 299) {
      partial.digest.reset();
      partial.length = 0;
      fd = ::open(part_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } else {
      failure = "download failed: HTTP " + http::status_text(code);
      return false;
    }
    if (fd < 0) {
      failure = files::error_text(errno);
      return false;
    }
    // Nothing may throw through curl's C frames.
    try {
      writer.emplace(Fd(fd), std::move(partial.digest));
    } catch (const std::exception& e) {
      failure = e.what();
      return false;
    }
    return true;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* arg) {
  auto* t = static_cast<Transfer*>(arg);
  t->last_data = std::chrono::steady_clock::now();
  std::string_view line(data, size * count);
  if (starts_with_nocase(line, "http/")) {
    t->redirecting = false;
  } else if (starts_with_nocase(line, "location:")) {
    t->redirecting = true;
  } else if ((line == "\r\n" || line == "\n") && !t->began) {
    // End of a header block: an interim answer or a followed redirect is
    // not the response whose body we want.
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    bool interim = code >= 100 && code <= 199;
    bool followed = code >= 300 && code <= 399 && t->redirecting;
    if (!interim && !followed && !t->begin()) return 0;
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* arg) {
  auto* t = static_cast<Transfer*>(arg);
  size_t n = size * count;
  t->last_data = std::chrono::steady_clock::now();
  if (!t->began && !t->begin()) return 0;
  if (t->cancel.load()) {
    t->failure = "cancelled";
    return 0;
  }
  if (n > t->expected_size - std::min(t->partial.length, t->expected_size)) {
    t->oversized = true;
    t->failure = std::string(kCorrupted);
    return 0;
  }
  Status fed;
  try {
    fed = t->writer->feed(data, n);
  } catch (const std::exception& e) {  // nothing may throw through curl's C frames
    t->failure = std::string("writing model file: ") + e.what();
    return 0;
  }
  if (!fed) {
    t->failure = "writing model file: " + fed.error();
    return 0;
  }
  // Waiting for the disk is not the server's silence.
  t->last_data = std::chrono::steady_clock::now();
  t->partial.length += n;
  t->progress(t->partial.length);
  return n;
}

// Called by curl at least once a second: ends the transfer once the server
// has sent nothing for the read time-out. Until the connection stands, the
// connect time-out is the one that counts.
int on_progress(void* arg, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(arg);
  auto now = std::chrono::steady_clock::now();
  curl_off_t connected = 0;
  if (curl_easy_getinfo(t->curl, CURLINFO_CONNECT_TIME_T, &connected) != CURLE_OK || connected == 0) {
    t->last_data = now;
    return 0;
  }
  if (now - t->last_data < t->read_timeout) return 0;
  t->read_timed_out = true;
  return 1;
}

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

  http::Easy easy = http::new_easy();
  if (!easy) return fail("could not create an HTTP handle");
  CURL* h = easy.get();

  Transfer transfer(h, cancel, progress, part_path, std::move(*existing), file.size, options.read_timeout);
  std::string url = url_for(file, options);
  http::List headers;
  if (transfer.partial.length > 0) {
    headers.reset(curl_slist_append(nullptr, fmt::format("Range: bytes={}-", transfer.partial.length).c_str()));
    if (!headers) return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  }

  std::string_view roots = options.trusted_roots ? std::string_view(*options.trusted_roots)
                                                : http::builtin_root_certificates();
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURLcode rc = CURLE_OK;
  auto set = [&rc](CURLcode code) {
    if (rc == CURLE_OK) rc = code;
  };
  set(http::prepare(h, url, error_buffer, roots));
  set(http::follow_redirects(h));
  set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
  set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count())));
  // The read time-out is the longest wait for the next data (on_progress).
  set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
  set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress));
  set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer));
  set(curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBuffer));
  set(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header));
  set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body));
  set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer));
  if (rc != CURLE_OK) return fail(curl_easy_strerror(rc));

  rc = curl_easy_perform(h);
  if (rc == CURLE_OK && !transfer.began) transfer.begin();
  if (transfer.oversized) {
    std::filesystem::remove(part_path, error);
    return fail(std::string(kCorrupted));
  }
  if (transfer.failure) return fail(*transfer.failure);
  if (rc != CURLE_OK) {
    std::string text = http::failure_text(rc, error_buffer);
    if (transfer.read_timed_out) {
      text = fmt::format("no data received for {} ms", options.read_timeout.count());
    }
    if (!transfer.began) return fail("download failed: " + text);
    if (cancel.load()) return fail("cancelled");
    return fail("download interrupted: " + text);
  }

  if (auto finished = transfer.writer->finish(); !finished) {
    return fail("writing model file: " + finished.error());
  }
  if (transfer.writer->hex_digest() != file.sha256 || !transfer.writer->lies_at(part_path, file.size)) {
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

#include "history.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "logging.h"
#include "text.h"

namespace history {

json::Value to_json(const HistoryEntry& e) {
  json::Value v = json::Value::object();
  v["ts_ms"] = e.ts_ms;
  v["text"] = e.text;
  v["duration_ms"] = e.duration_ms;
  v["provider"] = e.provider;
  v["model"] = e.model;
  v["cost_usd"] = e.cost_usd;
  v["app"] = json::optional_string(e.app);
  v["ok"] = e.ok;
  v["error"] = json::optional_string(e.error);
  if (e.raw_text) v["raw_text"] = *e.raw_text;
  return v;
}

Status from_json(const json::Value& v, HistoryEntry& out) {
  if (!v.is_object()) return fail("a history entry must be an object");
  HistoryEntry e;
  Status read = json::first_failure({
      json::require_field(v, "ts_ms", e.ts_ms),
      json::require_field(v, "text", e.text),
      json::require_field(v, "duration_ms", e.duration_ms),
      json::require_field(v, "provider", e.provider),
      json::require_field(v, "model", e.model),
      json::require_field(v, "cost_usd", e.cost_usd),
      json::read_field(v, "app", e.app),
      json::require_field(v, "ok", e.ok),
      json::read_field(v, "error", e.error),
      json::read_field(v, "raw_text", e.raw_text),
  });
  if (!read) return read;
  out = std::move(e);
  return {};
}

namespace {

// Whether the file held by `fd` ends in a line cut short: a line whose writer
// ran out of disk or was killed mid-write.
bool ends_mid_line(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size == 0) return false;
  char last = '\n';
  return ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n';
}

// Appends `line` (ending in a line feed) at the end of the file, on a line of
// its own. One write(2) on an O_APPEND descriptor places the whole line at the
// end in one piece, even next to a writer that takes no lock; it only takes
// more when the disk fills mid-line. A write that fails part-way takes its
// part back while that part is still the end of the file; one that another
// writer appended after stays, a cut line that the reader skips and the next
// append steps past.
Status append_line(int fd, std::string line) {
  if (ends_mid_line(fd)) line.insert(line.begin(), '\n');
  std::string_view rest = line;
  // Where this call's bytes lie in the file, as long as they lie in one piece.
  off_t start = -1, end = -1;
  bool one_piece = true;
  while (!rest.empty()) {
    ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const int error = written < 0 ? errno : ENOSPC;
      struct stat st {};
      if (start >= 0 && one_piece && ::fstat(fd, &st) == 0 && st.st_size == end) (void)::ftruncate(fd, start);
      return fail(files::error_text(error));
    }
    // With O_APPEND the offset is left at the end of what was just written.
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (start < 0) {
      start = at - written;
    } else if (at - written != end) {
      one_piece = false;  // another writer came between the pieces
    }
    end = at;
    rest.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

}  // namespace

Status append(const std::filesystem::path& dir, const HistoryEntry& entry) {
  if (auto made = files::create_dirs(dir); !made) return made;
  const json::Value value = to_json(entry);
  auto line = json::compact(value);
  if (!line) {
    // Only text that is not UTF-8 stops the writer; the dictation is worth
    // more than those bytes, so the line goes out with U+FFFD in their place.
    line = json::compact_replacing_invalid(value);
    logging::line("history entry held text that is not valid UTF-8; written with U+FFFD in its place");
  }
  line->push_back('\n');
  std::filesystem::path path = dir / kFileName;
  // Read access too: the last byte tells whether the file ends on a line of its own.
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return fail(files::error_text(errno));
  // Whether the file ends mid-line can only be told while no other append
  // is under way, and what a failed write left taken back only while nothing
  // came after it: appends take turns. Where the file system has no locks,
  // they go ahead all the same.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  Status written = append_line(fd, std::move(*line));
  ::close(fd);
  return written;
}

size_t word_count(std::string_view utf8) { return text::split_white_space(utf8).size(); }

}  // namespace history

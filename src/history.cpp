#include "history.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "files.h"

namespace history {
namespace {

constexpr const char* kFileName = "history.jsonl";

}  // namespace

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
  Status steps[] = {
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
  };
  for (auto& step : steps) {
    if (!step) return step;
  }
  out = std::move(e);
  return {};
}

Result<HistoryEntry> parse_line(std::string_view line) {
  auto value = json::parse(line);
  if (!value) return fail(value.error());
  HistoryEntry e;
  if (auto read = from_json(*value, e); !read) return fail(read.error());
  return e;
}

Status append(const std::filesystem::path& dir, const HistoryEntry& entry) {
  if (auto made = files::create_dirs(dir); !made) return made;
  auto line = json::compact(to_json(entry));
  if (!line) return fail(line.error());
  line->push_back('\n');
  std::filesystem::path path = dir / kFileName;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail(files::error_text(errno));
  // One write(2) of the whole line on an O_APPEND descriptor: the kernel
  // places it at the end of the file in one piece, whatever other threads and
  // processes append meanwhile. write_all only loops if the disk fills mid-line.
  Status written = files::write_all(fd, *line);
  ::close(fd);
  return written;
}

std::vector<HistoryEntry> read_recent(const std::filesystem::path& dir, size_t limit) {
  auto text = files::read_all(dir / kFileName);
  if (!text || limit == 0) return {};
  std::vector<HistoryEntry> entries;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto entry = parse_line(line)) entries.push_back(std::move(*entry));
  }
  std::reverse(entries.begin(), entries.end());
  if (entries.size() > limit) entries.resize(limit);
  return entries;
}

size_t word_count(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  size_t words = 0;
  bool in_word = false;
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // A byte that is not UTF-8 is not white space either: it belongs to a word.
    bool space = c >= 0 && u_isUWhiteSpace(c);
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

}  // namespace history

#pragma once
// The history of dictations in "history.jsonl", its entry and its append: one
// compact JSON entry per line, appended, oldest first. Appends from several
// threads or processes never interleave: each line goes out in one write, and
// appends take turns under an advisory lock on the file; readers
// (history_read.h) take none.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "result.h"

namespace history {

// The file's name in the data folder.
inline constexpr const char* kFileName = "history.jsonl";

struct HistoryEntry {
  int64_t ts_ms = 0;
  std::string text;
  uint64_t duration_ms = 0;
  std::string provider;
  std::string model;
  double cost_usd = 0;
  std::optional<std::string> app;
  bool ok = false;
  std::optional<std::string> error;
  std::optional<std::string> raw_text;

  bool operator==(const HistoryEntry&) const = default;
};

// JSON form, keys in declaration order; `app` and `error` as null when absent,
// `raw_text` left out when absent. Reading requires the seven non-optional keys.
json::Value to_json(const HistoryEntry& entry);
Status from_json(const json::Value& value, HistoryEntry& out);

// Appends `entry` as one line to "history.jsonl" in `dir`, creating both as
// needed. Text that is not valid UTF-8 is written with U+FFFD in its place,
// with a line on standard error. Fails with the system's error text, taking
// back what the failed write left at the end of the file. A file that ends in
// a line cut short (a full disk, a killed writer) gets the entry on a line of
// its own. Safe for concurrent use.
Status append(const std::filesystem::path& dir, const HistoryEntry& entry);

// The number of maximal runs of characters that are not Unicode white space.
size_t word_count(std::string_view text);

}  // namespace history

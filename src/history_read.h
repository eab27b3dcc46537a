#pragma once
// Reading the history file back: every line through a fast simdjson reader
// held to from_json's rules (tests/history_test.cpp, HistoryLine.ReadsAsFromJsonDoes,
// compares the two on a table of lines; fuzz/history_line_fuzz.cpp on any text),
// newest first; and the same entries as the JSON text the pages receive, lines
// this program wrote copied as they stand when they match the writer's bytes.
// Readers take no lock: appends put each line out in one write.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "history.h"
#include "result.h"

namespace history {

// Reads one line of the file (without its line feed). Fails with the reader's text.
Result<HistoryEntry> parse_line(std::string_view line);

// The last `limit` entries of the file, newest (appended last) first. Lines
// that do not parse are skipped; a missing or unreadable file gives the empty list.
std::vector<HistoryEntry> read_recent(const std::filesystem::path& dir, size_t limit);

// The same entries as compact JSON text, byte for byte what json::compact writes for the
// array of their to_json forms, written without building that tree.
std::string recent_json_text(const std::filesystem::path& dir, size_t limit);

}  // namespace history

#pragma once
// The user's dictionary of replacements in "dictionary.json": what the speech
// engines mishear, paired with what should be typed instead. No state is kept
// between calls; the functions are safe to call from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "result.h"

namespace dictionary {

struct DictEntry {
  std::string id;
  std::string original;
  std::string replacement;
  std::string category;

  bool operator==(const DictEntry&) const = default;
};

// JSON form, keys in declaration order. Reading requires all four keys as
// strings and skips unknown keys.
json::Value to_json(const DictEntry& entry);
Status from_json(const json::Value& value, DictEntry& out);

// Reads a dictionary file's text: one array of entries. Any bad entry fails
// the whole text, with the reader's error text.
Result<std::vector<DictEntry>> parse_entries(std::string_view text);

// The entries of "dictionary.json" in `dir`, in file order; the empty list
// when the file is missing, unreadable or invalid in any way. Silent.
std::vector<DictEntry> load_entries(const std::filesystem::path& dir);

// Writes `entries` as "dictionary.json" in `dir`, which must exist (it is not
// created). Fails with the system's (or the JSON writer's) error text; the old file then stays.
Status save_entries(const std::filesystem::path& dir, const std::vector<DictEntry>& entries);

// The vocabulary hint: the distinct replacements (exact comparison, first
// occurrence kept) joined with ", "; none for an empty list.
std::optional<std::string> build_hints(const std::vector<DictEntry>& entries);

// Applies each entry in order to the result of the ones before it: every
// case-insensitive match of `original` (straight and curly quotes alike, word
// boundaries at word-character ends) becomes `replacement`, inserted literally.
// Entries whose pattern cannot be built are skipped. Never fails.
std::string apply_replacements(std::string text, const std::vector<DictEntry>& entries);

}  // namespace dictionary

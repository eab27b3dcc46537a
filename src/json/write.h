#pragma once
// The exact writer: keys in insertion order (records insert them in
// declaration order), non-ASCII characters as UTF-8, and the same bytes
// whether a value is written from a tree or piece by piece; and its inverse,
// which tells whether a piece of text is already what the writer makes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.h"
#include "result.h"

namespace json {

// Two spaces per level, a space after each colon, no final newline; "[]" and
// "{}" for empty containers. Fails with the writer's text on invalid UTF-8.
Result<std::string> pretty(const Value& value);

// No whitespace between tokens. Fails with the writer's text on invalid UTF-8.
Result<std::string> compact(const Value& value);

// As compact, but text that is not valid UTF-8 is written with U+FFFD in
// place of each ill-formed sequence instead of failing.
std::string compact_replacing_invalid(const Value& value);

// Pieces of compact(), for writers that produce JSON text straight from their
// records instead of building a Value first: each appends to `out` exactly
// the bytes compact() writes for that value. `append_string` takes valid
// UTF-8 only (check with is_valid_utf8; compact() refuses anything else).
void append_string(std::string& out, std::string_view utf8);
void append_number(std::string& out, double number);
void append_number(std::string& out, int64_t number);
void append_number(std::string& out, uint64_t number);

// The other way round, for text that may be copied as it stands when it is already what the
// writer would make of it. The length of the JSON string at the start of `text` when it is
// exactly what append_string writes for its value (valid UTF-8, escapes only where and as the
// writer makes them), else 0.
size_t written_string_length(std::string_view text);
// Whether `token` is exactly what append_number writes for the number it spells, read as a
// number of the given kind.
enum class NumberKind { Int64, Uint64, Double };
bool is_written_number(std::string_view token, NumberKind kind);

}  // namespace json

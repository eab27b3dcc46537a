#pragma once
// Strict JSON reading and exact JSON writing for every store and every payload.
//
// Reading accepts exactly one JSON value with nothing but whitespace around it;
// duplicate keys in one object, text that is not UTF-8, malformed JSON and
// trailing text are errors whose text names the line and column (and is
// itself valid UTF-8, whatever the input). Objects keep
// their keys in document order. Writing keeps keys in insertion order (records
// insert them in declaration order) and writes non-ASCII characters as UTF-8.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "result.h"

namespace json {

using Value = nlohmann::ordered_json;

// Parses `text` strictly (see above). Safe for concurrent use.
Result<Value> parse(std::string_view text);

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

// Whether `text` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The other way round, for text that may be copied as it stands when it is already what the
// writer would make of it. The length of the JSON string at the start of `text` when it is
// exactly what append_string writes for its value (valid UTF-8, escapes only where and as the
// writer makes them), else 0.
size_t written_string_length(std::string_view text);
// Whether `token` is exactly what append_number writes for the number it spells, read as a
// number of the given kind.
enum class NumberKind { Int64, Uint64, Double };
bool is_written_number(std::string_view token, NumberKind kind);

// Line and column (both from 1, column counted in characters) of a byte offset.
struct Position {
  size_t line;
  size_t column;
};
Position position_of(std::string_view text, size_t byte_offset);

// One step into a document: a member's key or an array element's index.
using PathStep = std::variant<std::string_view, size_t>;

// Where the value reached by `path` begins in `text`, a document parse()
// accepted; when the path leaves the document early (a missing key, an index
// past the end, a step into a value of another kind), where the last value
// reached begins. The empty path gives the top-level value.
Position position_of_value(std::string_view text, std::initializer_list<PathStep> path);

// Typed reading of one member of an object. A missing key leaves `out` as it
// is and succeeds; a present key of the wrong JSON type fails with a text that
// names the key. `std::optional<std::string>` accepts null (absent) or a string.
Status read_field(const Value& object, std::string_view key, std::string& out);
Status read_field(const Value& object, std::string_view key, bool& out);
Status read_field(const Value& object, std::string_view key, uint16_t& out);
Status read_field(const Value& object, std::string_view key, int64_t& out);
Status read_field(const Value& object, std::string_view key, uint64_t& out);
Status read_field(const Value& object, std::string_view key, double& out);
Status read_field(const Value& object, std::string_view key, std::optional<std::string>& out);

// As read_field, but a missing key is an error too.
template <typename T>
Status require_field(const Value& object, std::string_view key, T& out) {
  if (!object.is_object() || !object.contains(key)) {
    return fail("missing field `" + std::string(key) + "`");
  }
  return read_field(object, key, out);
}

// The first failure among the reads of one record's fields, or success.
inline Status first_failure(std::initializer_list<Status> reads) {
  for (const auto& read : reads) {
    if (!read) return read;
  }
  return {};
}

// JSON form of an optional text: the string, or null when absent.
inline Value optional_string(const std::optional<std::string>& text) {
  return text ? Value(*text) : Value(nullptr);
}

}  // namespace json

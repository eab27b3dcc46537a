#pragma once
// The strict reader: exactly one JSON value with nothing but whitespace around
// it. Duplicate keys in one object, text that is not UTF-8, malformed JSON and
// trailing text are errors whose text names the line and column (and is
// itself valid UTF-8, whatever the input); and the line and column of any
// value of a document it accepted, for texts that point into the document.

#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <variant>

#include "json/value.h"
#include "result.h"

namespace json {

// Parses `text` strictly (see above). Safe for concurrent use.
Result<Value> parse(std::string_view text);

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

}  // namespace json

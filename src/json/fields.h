#pragma once
// Typed fields of records: reading one member of an object as the type its
// record declares, with texts that name the key; and the JSON form of an
// optional text.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "result.h"

namespace json {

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

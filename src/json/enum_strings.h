#pragma once
// Enumerations stored as fixed JSON strings: one table per enumeration, read
// and written through the same two helpers.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"

namespace json {

template <typename E>
struct EnumString {
  E value;
  std::string_view text;
};

// The text of `value`; every variant must be in `table`.
template <typename E, size_t N>
constexpr std::string_view enum_text(const std::array<EnumString<E>, N>& table, E value) {
  for (const auto& entry : table) {
    if (entry.value == value) return entry.text;
  }
  return {};
}

// The variant whose text equals `text` exactly (case-sensitive), or none.
template <typename E, size_t N>
constexpr std::optional<E> enum_from_text(const std::array<EnumString<E>, N>& table, std::string_view text) {
  for (const auto& entry : table) {
    if (entry.text == text) return entry.value;
  }
  return std::nullopt;
}

// As read_field for an enumeration stored as its text: a missing key leaves
// `out` as it is; a non-string fails, and so does a text outside `table`,
// with every accepted text named.
template <typename E, size_t N>
Status read_enum_field(const Value& object, std::string_view key, const std::array<EnumString<E>, N>& table, E& out) {
  std::string text;
  if (!object.is_object() || !object.contains(key)) return {};
  if (auto read = read_field(object, key, text); !read) return read;
  auto value = enum_from_text(table, text);
  if (!value) {
    std::string accepted;
    for (const auto& entry : table) {
      accepted += accepted.empty() ? "`" : ", `";
      accepted.append(entry.text).append("`");
    }
    return fail("unknown variant `" + text + "` for `" + std::string(key) + "`, expected one of " + accepted);
  }
  out = *value;
  return {};
}

}  // namespace json

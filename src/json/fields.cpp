/*
 * Reads one member of a JSON object into a typed out-parameter, one overload per field type. Each
 * reader finds the member through `member`, succeeds without touching `out` when it is missing,
 * checks the JSON type and range, and only then assigns, so `out` is never half-written. Failures
 * come from `wrong_type`, which names the key, the expected form and the found type.
 */
#include "json/fields.h"

#include <fmt/format.h>

#include <limits>

namespace json {
namespace {

// For example, key `port` holding a string gives "invalid type for `port`: expected an integer
// from 0 to 65535, found string".
Status wrong_type(std::string_view key, std::string_view expected, const Value& got) {
  return fail(fmt::format("invalid type for `{}`: expected {}, found {}", key, expected, got.type_name()));
}

// The reader keeps "-0" as a signed integer; it is zero all the same.
bool is_non_negative_integer(const Value& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() == 0);
}

// A non-object yields null, so every reader treats it like a missing key and succeeds.
const Value* member(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

Status read_field(const Value& object, std::string_view key, std::string& out) {
  const Value* v = member(object, key);
  if (v == nullptr) return {};
  if (!v->is_string()) return wrong_type(key, "a string", *v);
  out = v->get<std::string>();
  return {};
}

Status read_field(const Value& object, std::string_view key, bool& out) {
  const Value* v = member(object, key);
  if (v == nullptr) return {};
  if (!v->is_boolean()) return wrong_type(key, "a boolean", *v);
  out = v->get<bool>();
  return {};
}

Status read_field(const Value& object, std::string_view key, uint16_t& out) {
  const Value* v = member(object, key);
  if (v == nullptr) return {};
  // 65535 passes and 65536 fails; negatives and non-integral numbers such as 1.5 fail too.
  if (is_non_negative_integer(*v) && v->get<uint64_t>() <= std::numeric_limits<uint16_t>::max()) {
    out = static_cast<uint16_t>(v->get<uint64_t>());
    return {};
  }
  return wrong_type(key, "an integer from 0 to 65535", *v);
}

Status read_field(const Value& object, std::string_view key, int64_t& out) {
  const Value* v = member(object, key);
  if (v == nullptr) return {};
  // An unsigned value above the int64 maximum, e.g. 9223372036854775808, is refused instead of
  // wrapping negative.
  if (v->is_number_unsigned()) {
    if (v->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return wrong_type(key, "a signed 64-bit integer", *v);
    }
    out = static_cast<int64_t>(v->get<uint64_t>());
    return {};
  }
  if (v->is_number_integer()) {
    out = v->get<int64_t>();
    return {};
  }
  return wrong_type(key, "a signed 64-bit integer", *v);
}

Status read_field(const Value& object, std::string_view key, uint64_t& out) {
  const Value* v = member(object, key);
  if (v == nullptr) return {};
  if (is_non_negative_integer(*v)) {
    out = v->get<uint64_t>();
    return {};
  }
  return wrong_type(key, "a non-negative 64-bit integer", *v);
}

Status read_field(const Value& object, std::string_view key, double& out) {
  const Value* v = member(object, key);
  if (v == nullptr) return {};
  // Integers pass too and are converted to double.
  if (!v->is_number()) return wrong_type(key, "a number", *v);
  out = v->get<double>();
  return {};
}

Status read_field(const Value& object, std::string_view key, std::optional<std::string>& out) {
  const Value* v = member(object, key);
  if (v == nullptr) return {};
  // Explicit null clears `out`, unlike a missing key, which keeps it.
  if (v->is_null()) {
    out.reset();
    return {};
  }
  if (!v->is_string()) return wrong_type(key, "a string or null", *v);
  out = v->get<std::string>();
  return {};
}

}  // namespace json

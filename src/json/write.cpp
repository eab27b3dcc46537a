#include "json/write.h"

#include "json/library_error.h"
#include "json/utf8.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace json {
namespace {

using detail::without_prefix;

Result<std::string> dump(const Value& value, int indent) {
  try {
    return value.dump(indent, ' ', false, Value::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return fail(without_prefix(e.what()));
  }
}

}  // namespace

Result<std::string> pretty(const Value& value) { return dump(value, 2); }

Result<std::string> compact(const Value& value) { return dump(value, -1); }

std::string compact_replacing_invalid(const Value& value) {
  return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

namespace {

// Whether any of the eight bytes in `word` needs an escape: below 0x20, '"' or '\\'.
bool needs_escape(uint64_t word) {
  constexpr uint64_t ones = 0x0101010101010101ULL;
  constexpr uint64_t highs = 0x8080808080808080ULL;
  auto has_zero = [&](uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
  return ((word - ones * 0x20) & ~word & highs) != 0 || has_zero(word ^ (ones * '"')) ||
         has_zero(word ^ (ones * '\\'));
}

void append_escaped(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out.append("\\\""); break;
    case '\\': out.append("\\\\"); break;
    case '\b': out.append("\\b"); break;
    case '\t': out.append("\\t"); break;
    case '\n': out.append("\\n"); break;
    case '\f': out.append("\\f"); break;
    case '\r': out.append("\\r"); break;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escaped, sizeof escaped);
    }
  }
}

// The index of the first byte from `i` on that needs an escape, or `size`; `seen` gathers the
// bytes stepped over, ORed together.
size_t next_to_escape(const char* data, size_t i, size_t size, uint64_t& seen) {
  // Runs with nothing to escape, the usual case, are skipped eight bytes at a time.
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    if (needs_escape(word)) break;
    seen |= word;
  }
  for (; i < size; ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (c < 0x20 || c == '"' || c == '\\') return i;
    seen |= c;
  }
  return size;
}

}  // namespace

void append_string(std::string& out, std::string_view utf8) {
  out.push_back('"');
  const char* data = utf8.data();
  const size_t size = utf8.size();
  size_t plain = 0;  // start of the run not yet copied
  uint64_t seen = 0;
  for (size_t i = next_to_escape(data, 0, size, seen); i < size; i = next_to_escape(data, plain, size, seen)) {
    out.append(data + plain, i - plain);
    append_escaped(out, static_cast<unsigned char>(data[i]));
    plain = i + 1;
  }
  out.append(data + plain, size - plain);
  out.push_back('"');
}

void append_number(std::string& out, double number) {
  if (!std::isfinite(number)) {
    out.append("null");
    return;
  }
  // The same shortest round-trip form the library's writer uses.
  std::array<char, 64> buffer{};
  char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
  out.append(buffer.data(), end);
}

template <typename Integer>
void append_integer(std::string& out, Integer number) {
  std::array<char, 24> buffer{};
  auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
  out.append(buffer.data(), written.ptr);
}

void append_number(std::string& out, int64_t number) { append_integer(out, number); }
void append_number(std::string& out, uint64_t number) { append_integer(out, number); }

size_t written_string_length(std::string_view text) {
  if (text.empty() || text[0] != '"') return 0;
  const char* data = text.data();
  const size_t size = text.size();
  for (size_t i = 1;;) {
    uint64_t seen = 0;
    const size_t stop = next_to_escape(data, i, size, seen);
    if (stop == size) return 0;
    // Escapes and the closing quote are ASCII, so no character spans the end of a run; a run of
    // ASCII alone needs no check.
    if ((seen & 0x8080808080808080ULL) != 0 && !is_valid_utf8(text.substr(i, stop - i))) return 0;
    if (data[stop] == '"') return stop + 1;
    if (data[stop] != '\\' || stop + 1 >= size) return 0;
    switch (data[stop + 1]) {
      case '"':
      case '\\':
      case 'b':
      case 't':
      case 'n':
      case 'f':
      case 'r':
        i = stop + 2;
        break;
      case 'u': {
        // Only the control characters without a short escape are written as \u00xx.
        if (stop + 6 > size) return 0;
        const auto code = std::strtoul(std::string(data + stop + 2, 4).c_str(), nullptr, 16);
        if (code >= 0x20) return 0;
        std::string escaped;
        append_escaped(escaped, static_cast<unsigned char>(code));
        if (text.substr(stop, 6) != escaped) return 0;
        i = stop + 6;
        break;
      }
      default:
        return 0;
    }
  }
}

bool is_written_number(std::string_view token, NumberKind kind) {
  if (kind != NumberKind::Double) {
    // Up to 18 digits always fit, so such an integer is written as it stands if it has no
    // leading zero and no sign but a minus on a signed one that is not zero.
    std::string_view digits = token;
    if (kind == NumberKind::Int64 && digits.starts_with('-')) digits.remove_prefix(1);
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!digits.empty() && digits.size() <= 18 && std::ranges::all_of(digits, digit)) {
      return digits == "0" ? digits.size() == token.size() : digits[0] != '0';
    }
  } else if (token == "0.0") {
    return true;  // the most common amount, as the writer spells zero
  }
  const char* first = token.data();
  const char* last = first + token.size();
  std::string written;
  auto read = [&](auto number) {
    auto [end, error] = std::from_chars(first, last, number);
    if (error != std::errc() || end != last) return false;
    append_number(written, number);
    return written == token;
  };
  switch (kind) {
    case NumberKind::Int64:
      return read(int64_t{0});
    case NumberKind::Uint64:
      return read(uint64_t{0});
    case NumberKind::Double:
      return read(0.0);
  }
  return false;
}

}  // namespace json

#include "json/json.h"

#include <fmt/format.h>

#include "text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <unordered_set>
#include <vector>

namespace json {
namespace {

// Deeper documents are refused: writing them back would recurse that deep.
constexpr size_t kMaxDepth = 512;

// Byte iterator that publishes how far the parser has read, so that errors
// found in the SAX callbacks (duplicate keys) can name their position.
class TrackingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  TrackingIterator(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}

  reference operator*() const { return *at_; }
  TrackingIterator& operator++() {
    ++at_;
    if (furthest_ != nullptr && at_ > *furthest_) *furthest_ = at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_ = nullptr;
  const char** furthest_ = nullptr;
};

// Builds the document like nlohmann's DOM parser, and also refuses duplicate
// keys and excessive nesting.
class StrictBuilder {
 public:
  StrictBuilder(std::string_view text, const char** furthest) : text_(text), furthest_(furthest) {}

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool v) { return put(Value(v)); }
  bool number_integer(Value::number_integer_t v) { return put(Value(v)); }
  bool number_unsigned(Value::number_unsigned_t v) { return put(Value(v)); }
  bool number_float(Value::number_float_t v, const std::string&) { return put(Value(v)); }
  bool string(std::string& v) { return put(Value(std::move(v))); }
  bool binary(Value::binary_t&) { return fail_here("binary values are not JSON"); }

  bool start_object(size_t) { return open(Value::object()); }
  bool start_array(size_t) { return open(Value::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    // A hash set per open object keeps the check linear in the object's size.
    if (!stack_.back().keys.insert(k).second) {
      return fail_here(fmt::format("duplicate key \"{}\"", k));
    }
    pending_key_ = std::move(k);
    return true;
  }

  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& e) {
    // nlohmann's own message already names the line and column.
    std::string text = e.what();
    if (auto bracket = text.find("] "); text.rfind("[json.exception.", 0) == 0 && bracket != std::string::npos) {
      text.erase(0, bracket + 2);
    }
    error_ = std::move(text);
    return false;
  }

  Value take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  Value* place(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value& parent = *stack_.back().value;
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    // The key is known to be new: append without the object's own lookup,
    // which would walk every member before it.
    auto& members = static_cast<Value::object_t::Container&>(parent.get_ref<Value::object_t&>());
    members.emplace_back(std::move(pending_key_), std::move(v));
    return &members.back().second;
  }
  bool put(Value v) {
    place(std::move(v));
    return true;
  }
  bool open(Value container) {
    if (stack_.size() >= kMaxDepth) return fail_here("nesting too deep");
    stack_.push_back(Frame{place(std::move(container)), {}});
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
  bool fail_here(const std::string& what) {
    size_t offset = static_cast<size_t>(*furthest_ - text_.data());
    Position at = position_of(text_, offset);
    error_ = fmt::format("{} at line {}, column {}", what, at.line, at.column);
    return false;
  }

  std::string_view text_;
  const char** furthest_;
  Value root_;
  struct Frame {
    Value* value;
    std::unordered_set<std::string> keys;  // of an object; empty for an array
  };
  std::vector<Frame> stack_;
  std::string pending_key_;
  std::string error_;
};

std::string without_prefix(const char* what) {
  std::string text = what;
  if (auto bracket = text.find("] "); text.rfind("[json.exception.", 0) == 0 && bracket != std::string::npos) {
    text.erase(0, bracket + 2);
  }
  return text;
}

Result<std::string> dump(const Value& value, int indent) {
  try {
    return value.dump(indent, ' ', false, Value::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return fail(without_prefix(e.what()));
  }
}

Status wrong_type(std::string_view key, std::string_view expected, const Value& got) {
  return fail(fmt::format("invalid type for `{}`: expected {}, found {}", key, expected, got.type_name()));
}

// The reader keeps "-0" as a signed integer; it is zero all the same.
bool is_non_negative_integer(const Value& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() == 0);
}

const Value* member(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

namespace {

Result<Value> parse_strict(std::string_view text) {
  // The library's lexer takes a NUL byte for the end of input; no JSON text
  // may hold a raw one, so refuse it before the lexer stops early.
  if (size_t nul = text.find('\0'); nul != std::string_view::npos) {
    Position at = position_of(text, nul);
    return fail(fmt::format("syntax error: unexpected NUL byte at line {}, column {}", at.line, at.column));
  }
  const char* furthest = text.data();
  StrictBuilder builder(text, &furthest);
  TrackingIterator begin(text.data(), &furthest);
  TrackingIterator end(text.data() + text.size(), nullptr);
  bool ok = false;
  try {
    ok = Value::sax_parse(begin, end, &builder, Value::input_format_t::json, true, false);
  } catch (const nlohmann::json::exception& e) {
    return fail(without_prefix(e.what()));
  }
  if (!ok) return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return builder.take_root();
}

}  // namespace

Result<Value> parse(std::string_view text) {
  auto parsed = parse_strict(text);
  // The reader quotes the bytes it last read, which may stop inside a
  // character or come from text that is not UTF-8 at all; error texts are
  // shown and stored, so they must be valid UTF-8 themselves.
  if (!parsed) return fail(text::to_valid_utf8(parsed.error()));
  return parsed;
}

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

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    // ASCII, the bulk of most text, eight bytes at a time.
    if (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        p += 8;
        continue;
      }
    }
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    uint32_t min;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, cp = c & 0x07;
    } else {
      return false;
    }
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += extra + 1;
  }
  return true;
}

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

Position position_of(std::string_view text, size_t byte_offset) {
  if (byte_offset > text.size()) byte_offset = text.size();
  Position at{1, 1};
  for (size_t i = 0; i < byte_offset; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++at.line;
      at.column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++at.column;
    }
  }
  return at;
}

namespace {

// A small scanner over text the strict reader has accepted: it needs no
// error handling, only to step over values.
struct Scanner {
  std::string_view text;
  size_t at = 0;

  char peek() const { return at < text.size() ? text[at] : '\0'; }
  void skip_space() {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  }
  // From the opening quotation mark to just past the closing one.
  void skip_string() {
    for (++at; at < text.size() && text[at] != '"'; ++at) {
      if (text[at] == '\\') ++at;
    }
    ++at;
  }
  void skip_value() {
    char c = peek();
    if (c == '"') return skip_string();
    if (c == '{' || c == '[') {
      size_t depth = 0;
      do {
        char d = peek();
        if (d == '"') {
          skip_string();
          continue;
        }
        if (d == '{' || d == '[') ++depth;
        if (d == '}' || d == ']') --depth;
        ++at;
      } while (depth > 0 && at < text.size());
      return;
    }
    while (at < text.size() && std::string_view(",]} \t\n\r").find(text[at]) == std::string_view::npos) ++at;
  }
  // Walks the members or elements of the container opening with `open` here:
  // `found(i)` is asked at each one's value, and the walk stops at the first
  // it accepts. False (and back at the container) when none is accepted.
  template <typename Found>
  bool enter(char open, Found found) {
    if (peek() != open) return false;
    size_t start = at;
    ++at;
    for (size_t i = 0;; ++i) {
      skip_space();
      if (peek() == ']' || peek() == '}') break;
      if (found(i)) return true;
      skip_value();
      skip_space();
      if (peek() != ',') break;
      ++at;
    }
    at = start;
    return false;
  }
  bool enter_member(std::string_view key) {
    return enter('{', [&](size_t) {
      size_t key_start = at;
      skip_string();
      auto decoded = Value::parse(text.substr(key_start, at - key_start), nullptr, false);
      skip_space();
      ++at;  // the colon
      skip_space();
      return decoded.is_string() && decoded.get_ref<const std::string&>() == key;
    });
  }
  bool enter_element(size_t index) {
    return enter('[', [&](size_t i) { return i == index; });
  }
};

}  // namespace

Position position_of_value(std::string_view text, std::initializer_list<PathStep> path) {
  Scanner scan{text};
  scan.skip_space();
  for (const PathStep& step : path) {
    bool entered = std::holds_alternative<std::string_view>(step) ? scan.enter_member(std::get<std::string_view>(step))
                                                                  : scan.enter_element(std::get<size_t>(step));
    if (!entered) break;
  }
  return position_of(text, scan.at);
}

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
  if (is_non_negative_integer(*v) && v->get<uint64_t>() <= std::numeric_limits<uint16_t>::max()) {
    out = static_cast<uint16_t>(v->get<uint64_t>());
    return {};
  }
  return wrong_type(key, "an integer from 0 to 65535", *v);
}

Status read_field(const Value& object, std::string_view key, int64_t& out) {
  const Value* v = member(object, key);
  if (v == nullptr) return {};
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
  if (!v->is_number()) return wrong_type(key, "a number", *v);
  out = v->get<double>();
  return {};
}

Status read_field(const Value& object, std::string_view key, std::optional<std::string>& out) {
  const Value* v = member(object, key);
  if (v == nullptr) return {};
  if (v->is_null()) {
    out.reset();
    return {};
  }
  if (!v->is_string()) return wrong_type(key, "a string or null", *v);
  out = v->get<std::string>();
  return {};
}

}  // namespace json

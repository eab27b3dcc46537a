#include "json/read.h"

#include <fmt/format.h>

#include "json/library_error.h"
#include "text.h"

#include <iterator>
#include <string>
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
    error_ = detail::without_prefix(e.what());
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

using detail::without_prefix;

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

}  // namespace json

#include "history_read.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include <simdjson.h>

#include "files.h"

namespace history {
namespace {

// Nesting the strict reader refuses too (json::parse).
constexpr size_t kMaxDepth = 512;

// An entry as read, its texts still in the reader's buffer.
struct EntryView {
  int64_t ts_ms = 0;
  std::string_view text;
  uint64_t duration_ms = 0;
  std::string_view provider;
  std::string_view model;
  double cost_usd = 0;
  std::optional<std::string_view> app;
  bool ok = false;
  std::optional<std::string_view> error;
  std::optional<std::string_view> raw_text;
};

// Whole-file reads parse every line, so lines are read with simdjson's DOM,
// far faster than building a json::Value each. It validates UTF-8, structure
// and trailing text itself; duplicate keys and the field types are checked
// here, by the same rules as from_json.
class LineReader {
 public:
  LineReader() {
    // Should this fail, the first parse allocates what it needs itself.
    [[maybe_unused]] simdjson::error_code ignored = parser_.allocate(64 * 1024, kMaxDepth);
  }

  // `line` must be followed by simdjson::SIMDJSON_PADDING readable bytes.
  Result<HistoryEntry> read(std::string_view line) {
    Result<HistoryEntry> out = fail("");
    visit(line, [&](const auto& entry) { out = to_entry(entry); }, [&](std::string error) { out = fail(error); });
    return out;
  }

  // Reads `line` (padded as for read) and hands `found` the entry, as a HistoryEntry or as an
  // EntryView into the reader's buffer that lasts until the next line; or `failed` the error.
  template <typename Found, typename Failed>
  void visit(std::string_view line, Found found, Failed failed) {
    // The general reader skips a byte order mark at the start of a text; so does this one.
    if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    simdjson::dom::element root;
    if (auto error = parser_.parse(line.data(), line.size(), false).get(root)) {
      // Integers past 64 bits and numbers past a double's range are JSON
      // numbers all the same; the general reader decides about those.
      if (error == simdjson::NUMBER_ERROR || error == simdjson::NUMBER_OUT_OF_RANGE) {
        auto entry = parse_with_json_value(line);
        return entry ? found(*entry) : failed(entry.error());
      }
      return failed(simdjson::error_message(error));
    }
    auto entry = from_element(root);
    return entry ? found(*entry) : failed(entry.error());
  }

  // An entry as read, as the caller keeps it.
  static HistoryEntry to_entry(const HistoryEntry& e) { return e; }
  static HistoryEntry to_entry(const EntryView& v) {
    auto text = [](const std::optional<std::string_view>& t) {
      return t ? std::optional<std::string>(std::string(*t)) : std::nullopt;
    };
    return HistoryEntry{v.ts_ms, std::string(v.text), v.duration_ms, std::string(v.provider), std::string(v.model),
                        v.cost_usd, text(v.app), v.ok, text(v.error), text(v.raw_text)};
  }

  static bool has_duplicate_keys(simdjson::dom::element v) {
    if (v.is_array()) {
      for (auto item : simdjson::dom::array(v)) {
        if (has_duplicate_keys(item)) return true;
      }
      return false;
    }
    if (!v.is_object()) return false;
    // A hash set keeps the check linear in the object's size.
    std::unordered_set<std::string_view> keys;
    for (auto field : simdjson::dom::object(v)) {
      if (!keys.insert(field.key).second || has_duplicate_keys(field.value)) return true;
    }
    return false;
  }

 private:
  static Result<HistoryEntry> parse_with_json_value(std::string_view line) {
    auto value = json::parse(line);
    if (!value) return fail(value.error());
    HistoryEntry e;
    if (auto read = from_json(*value, e); !read) return fail(read.error());
    return e;
  }

  static Status wrong_type(std::string_view key) { return fail("invalid type for `" + std::string(key) + "`"); }

  static Status read_string(simdjson::dom::element v, std::string_view key, std::string_view& out) {
    if (v.get_string().get(out)) return wrong_type(key);
    return {};
  }

  static Status read_optional(simdjson::dom::element v, std::string_view key,
                              std::optional<std::string_view>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    std::string_view text;
    if (auto read = read_string(v, key, text); !read) return read;
    out = text;
    return {};
  }

  static Result<EntryView> from_element(simdjson::dom::element root) {
    simdjson::dom::object object;
    if (root.get_object().get(object)) return fail("a history entry must be an object");
    static constexpr std::string_view kKeys[] = {"ts_ms", "text",  "duration_ms", "provider", "model",
                                                 "cost_usd", "app", "ok",          "error",    "raw_text"};
    constexpr unsigned kRequired = 0b0010111111;
    EntryView e;
    unsigned seen = 0;
    std::unordered_set<std::string_view> unknown;
    for (auto field : object) {
      size_t index = std::find(std::begin(kKeys), std::end(kKeys), field.key) - std::begin(kKeys);
      if (index == std::size(kKeys)) {
        if (!unknown.insert(field.key).second || has_duplicate_keys(field.value)) return fail("duplicate key");
        continue;
      }
      if (seen & (1u << index)) return fail("duplicate key \"" + std::string(field.key) + "\"");
      seen |= 1u << index;
      simdjson::dom::element v = field.value;
      Status read;
      switch (index) {
        case 0:
          if (v.get_int64().get(e.ts_ms)) read = wrong_type(field.key);
          break;
        case 1:
          read = read_string(v, field.key, e.text);
          break;
        case 2:
          if (v.get_uint64().get(e.duration_ms)) read = wrong_type(field.key);
          break;
        case 3:
          read = read_string(v, field.key, e.provider);
          break;
        case 4:
          read = read_string(v, field.key, e.model);
          break;
        case 5:
          if (v.get_double().get(e.cost_usd)) read = wrong_type(field.key);
          break;
        case 6:
          read = read_optional(v, field.key, e.app);
          break;
        case 7:
          if (v.get_bool().get(e.ok)) read = wrong_type(field.key);
          break;
        case 8:
          read = read_optional(v, field.key, e.error);
          break;
        default:
          read = read_optional(v, field.key, e.raw_text);
          break;
      }
      if (!read) return fail(read.error());
    }
    if ((seen & kRequired) != kRequired) return fail("missing field");
    return e;
  }

  simdjson::dom::parser parser_;
};

}  // namespace

namespace {

template <typename Text>
void append_optional(std::string& out, const std::optional<Text>& text) {
  if (text) {
    json::append_string(out, *text);
  } else {
    out.append("null");
  }
}

// One entry's object (a HistoryEntry or an EntryView) exactly as json::compact writes its
// to_json form. Its texts must be valid UTF-8.
template <typename Entry>
void append_json(std::string& out, const Entry& e) {
  out.append("{\"ts_ms\":");
  json::append_number(out, e.ts_ms);
  out.append(",\"text\":");
  json::append_string(out, e.text);
  out.append(",\"duration_ms\":");
  json::append_number(out, e.duration_ms);
  out.append(",\"provider\":");
  json::append_string(out, e.provider);
  out.append(",\"model\":");
  json::append_string(out, e.model);
  out.append(",\"cost_usd\":");
  json::append_number(out, e.cost_usd);
  out.append(",\"app\":");
  append_optional(out, e.app);
  out.append(e.ok ? ",\"ok\":true" : ",\"ok\":false");
  out.append(",\"error\":");
  append_optional(out, e.error);
  if (e.raw_text) {
    out.append(",\"raw_text\":");
    json::append_string(out, *e.raw_text);
  }
  out.push_back('}');
}

}  // namespace

Result<HistoryEntry> parse_line(std::string_view line) {
  simdjson::padded_string padded(line);
  return LineReader().read(std::string_view(padded.data(), line.size()));
}

namespace {

// The file's text followed by the padding the line reader reads into past each line; nothing
// when the file is missing or unreadable.
std::optional<std::string> read_padded(const std::filesystem::path& dir) {
  auto text = files::read_all(dir / kFileName, simdjson::SIMDJSON_PADDING);
  if (!text) return std::nullopt;
  text->append(simdjson::SIMDJSON_PADDING, ' ');
  return std::move(*text);
}

// Hands `read` every line of the file (padded for the line reader) with the reader, oldest
// first. False when the file is missing or unreadable.
template <typename Read>
bool each_line(const std::filesystem::path& dir, Read read) {
  auto text = read_padded(dir);
  if (!text) return false;
  const size_t size = text->size() - simdjson::SIMDJSON_PADDING;
  LineReader reader;
  std::string_view rest(text->data(), size);
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    read(reader, line);
  }
  return true;
}

}  // namespace

std::vector<HistoryEntry> read_recent(const std::filesystem::path& dir, size_t limit) {
  std::vector<HistoryEntry> entries;
  if (limit == 0) return entries;
  each_line(dir, [&](LineReader& reader, std::string_view line) {
    reader.visit(line, [&](const auto& entry) { entries.push_back(LineReader::to_entry(entry)); },
                 [](const std::string&) {});
  });
  std::reverse(entries.begin(), entries.end());
  if (entries.size() > limit) entries.resize(limit);
  return entries;
}

namespace {

// Whether `line` is exactly what append_json writes for the entry it holds, so that it can be
// copied as it stands: the fields in their order with nothing between them, each value spelled
// as the writer spells it, every text valid UTF-8. Such a line is also one the line reader
// accepts, with nothing it would drop. Lines this program wrote are; any other is read and
// written again.
bool written_as_json(std::string_view line) {
  std::string_view rest = line;
  // Each literal's length is known here, so the comparison needs no call.
  auto take = [&]<size_t N>(const char (&literal)[N]) {
    if (rest.size() < N - 1 || std::memcmp(rest.data(), literal, N - 1) != 0) return false;
    rest.remove_prefix(N - 1);
    return true;
  };
  auto string = [&] {
    const size_t length = json::written_string_length(rest);
    rest.remove_prefix(length);
    return length != 0;
  };
  auto optional_string = [&] { return take("null") || string(); };
  auto number = [&](json::NumberKind kind) {
    const size_t end = rest.find(',');
    if (end == std::string_view::npos || !json::is_written_number(rest.substr(0, end), kind)) return false;
    rest.remove_prefix(end);
    return true;
  };
  if (!(take("{\"ts_ms\":") && number(json::NumberKind::Int64) && take(",\"text\":") && string() &&
        take(",\"duration_ms\":") && number(json::NumberKind::Uint64) && take(",\"provider\":") && string() &&
        take(",\"model\":") && string() && take(",\"cost_usd\":") && number(json::NumberKind::Double) &&
        take(",\"app\":") && optional_string() && (take(",\"ok\":true") || take(",\"ok\":false")) &&
        take(",\"error\":") && optional_string())) {
    return false;
  }
  if (take(",\"raw_text\":") && !string()) return false;
  return rest == "}";
}

}  // namespace

std::string recent_json_text(const std::filesystem::path& dir, size_t limit) {
  if (limit == 0) return "[]";
  auto text = read_padded(dir);
  if (!text) return "[]";
  const size_t size = text->size() - simdjson::SIMDJSON_PADDING;
  const std::string_view all(text->data(), size);
  // Read from the end, newest first, straight into the answer, and only as far back as the limit.
  // Room for the brackets and commas, and for what a caller may wrap around the list.
  std::string out;
  out.reserve(size + 16);
  out.push_back('[');
  size_t kept = 0;
  LineReader reader;
  for (size_t end = size;;) {
    const void* found = end == 0 ? nullptr : ::memrchr(all.data(), '\n', end);
    const size_t newline = found ? static_cast<size_t>(static_cast<const char*>(found) - all.data())
                                 : std::string_view::npos;
    const size_t begin = newline == std::string_view::npos ? 0 : newline + 1;
    std::string_view line = all.substr(begin, end - begin);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (written_as_json(line)) {
      if (kept++ != 0) out.push_back(',');
      out.append(line);
    } else {
      // Both readers accept only valid UTF-8, so every text can be written.
      reader.visit(
          line,
          [&](const auto& entry) {
            if (kept++ != 0) out.push_back(',');
            append_json(out, entry);
          },
          [](const std::string&) {});
    }
    if (newline == std::string_view::npos || kept == limit) break;
    end = newline;
  }
  out.push_back(']');
  return out;
}

}  // namespace history

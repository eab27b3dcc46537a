#include "dictionary.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/uchar.h>

#include <fmt/format.h>

#include <memory>
#include <unordered_set>

#include "files.h"
#include "text.h"

namespace dictionary {
namespace {

constexpr const char* kFileName = "dictionary.json";

// Any one of the double quotation marks stands for all of them, and likewise
// the apostrophe-like marks, so that straight and typographic forms match.
constexpr std::string_view kDoubleQuoteClass = "[\"\\x{201C}\\x{201D}\\x{201E}]";
constexpr std::string_view kApostropheClass = "['\\x{2019}\\x{2018}\\x{02BC}`\\x{00B4}]";

// The Unicode word boundary, with a word character (letter, mark, decimal
// digit or connector punctuation) on exactly one side. The library's own \b
// leaves out marks and connectors other than "_" and counts every number, so
// it would find "cafe" inside a decomposed "café" and split Indic syllables.
// The character inside the match is known, so only the outside one is looked
// at; a plain assertion keeps the library's fast scan for the first character.
constexpr std::string_view kWordClass = "[\\p{L}\\p{M}\\p{Nd}\\p{Pc}]";

bool in_word_class(UChar32 c) {
  constexpr uint32_t kWord = U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK;
  return (U_GET_GC_MASK(c) & kWord) != 0;
}

std::string boundary_before(UChar32 first) {
  return fmt::format("(?{}{})", in_word_class(first) ? "<!" : "<=", kWordClass);
}

std::string boundary_after(UChar32 last) { return fmt::format("(?{}{})", in_word_class(last) ? "!" : "=", kWordClass); }

bool is_double_quote(UChar32 c) { return c == 0x22 || c == 0x201C || c == 0x201D || c == 0x201E; }

bool is_apostrophe(UChar32 c) {
  return c == 0x27 || c == 0x2019 || c == 0x2018 || c == 0x02BC || c == 0x60 || c == 0xB4;
}

// Decides where a boundary goes: alphabetic or numeric in Unicode terms, or the underscore.
bool is_word_char(char32_t c) { return c == U'_' || text::is_alphanumeric(c); }

// The pattern for `original`, or none when it cannot stand for a text: an empty
// original would match between every two characters and garble the text.
std::optional<std::string> build_pattern(std::string_view original) {
  if (original.empty() || !json::is_valid_utf8(original)) return std::nullopt;
  std::vector<char32_t> chars = text::code_points(original);
  std::string body;
  for (char32_t c : chars) {
    if (is_double_quote(c)) {
      body += kDoubleQuoteClass;
    } else if (is_apostrophe(c)) {
      body += kApostropheClass;
    } else {
      if (c < 0x80 && std::string_view("\\.+*?()|[]{}^$#&-~").find(static_cast<char>(c)) != std::string_view::npos) {
        body += '\\';
      }
      text::append_utf8(body, c);
    }
  }
  std::string pattern;
  if (is_word_char(chars.front())) pattern += boundary_before(chars.front());
  pattern += body;
  if (is_word_char(chars.back())) pattern += boundary_after(chars.back());
  return pattern;
}

using Code = std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)>;

// `valid_subject`: the texts it will be matched against are valid UTF-8.
// Otherwise the library skips over ill-formed bytes, at the price of
// rescanning the rest of the text after every match.
Code compile(const std::string& pattern, bool valid_subject) {
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  const uint32_t options =
      PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS | (valid_subject ? 0u : static_cast<uint32_t>(PCRE2_MATCH_INVALID_UTF));
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                                   &error_code, &error_offset, nullptr);
  return Code(code, pcre2_code_free);
}

// Every match replaced by `replacement` as it stands; the text unchanged when
// the library reports a failure.
std::string substitute(const pcre2_code* code, const std::string& text, const std::string& replacement,
                       bool valid_subject) {
  // A valid text was checked once before the first entry, and literal
  // replacements of valid UTF-8 keep it valid.
  const uint32_t kOptions = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_LITERAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH |
                            (valid_subject ? static_cast<uint32_t>(PCRE2_NO_UTF_CHECK) : 0u);
  std::string out(text.size() + text.size() / 2 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE length = out.size();
    int rc = pcre2_substitute(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, kOptions, nullptr,
                              nullptr, reinterpret_cast<PCRE2_SPTR>(replacement.data()), replacement.size(),
                              reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
    if (rc >= 0) {
      out.resize(length);
      return out;
    }
    if (rc != PCRE2_ERROR_NOMEMORY) break;
    out.resize(length);  // the library has put the length it needs there
  }
  return text;
}

}  // namespace

json::Value to_json(const DictEntry& e) {
  json::Value v = json::Value::object();
  v["id"] = e.id;
  v["original"] = e.original;
  v["replacement"] = e.replacement;
  v["category"] = e.category;
  return v;
}

Status from_json(const json::Value& v, DictEntry& out) {
  if (!v.is_object()) return fail("a dictionary entry must be an object");
  DictEntry e;
  Status read = json::first_failure({
      json::require_field(v, "id", e.id),
      json::require_field(v, "original", e.original),
      json::require_field(v, "replacement", e.replacement),
      json::require_field(v, "category", e.category),
  });
  if (!read) return read;
  out = std::move(e);
  return {};
}

Result<std::vector<DictEntry>> parse_entries(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return fail(value.error());
  if (!value->is_array()) return fail("the dictionary must be an array");
  std::vector<DictEntry> entries(value->size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (auto read = from_json((*value)[i], entries[i]); !read) return fail(read.error());
  }
  return entries;
}

std::vector<DictEntry> load_entries(const std::filesystem::path& dir) {
  files::remove_stale_temporaries(dir / kFileName);
  auto text = files::read_all(dir / kFileName);
  if (!text) return {};
  return parse_entries(*text).value_or(std::vector<DictEntry>{});
}

Status save_entries(const std::filesystem::path& dir, const std::vector<DictEntry>& entries) {
  json::Value array = json::Value::array();
  for (const auto& e : entries) array.push_back(to_json(e));
  auto text = json::pretty(array);
  if (!text) return fail(text.error());
  files::keep_if_unreadable(dir / kFileName, [](std::string_view old) { return parse_entries(old).has_value(); });
  return files::replace_contents(dir / kFileName, *text);
}

std::optional<std::string> build_hints(const std::vector<DictEntry>& entries) {
  if (entries.empty()) return std::nullopt;
  std::unordered_set<std::string_view> taken;
  std::string hint;
  for (const auto& e : entries) {
    if (!taken.insert(e.replacement).second) continue;
    if (taken.size() > 1) hint += ", ";
    hint += e.replacement;
  }
  return hint;
}

std::string apply_replacements(std::string text, const std::vector<DictEntry>& entries) {
  // Transcripts arrive as valid UTF-8, which is checked once here; a text
  // that is not still has its valid parts rewritten, only more slowly.
  const bool valid = json::is_valid_utf8(text);
  for (const auto& e : entries) {
    if (valid && !json::is_valid_utf8(e.replacement)) continue;
    auto pattern = build_pattern(e.original);
    if (!pattern) continue;
    Code code = compile(*pattern, valid);
    if (!code) continue;
    text = substitute(code.get(), text, e.replacement, valid);
  }
  return text;
}

}  // namespace dictionary

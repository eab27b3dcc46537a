/*
 * Walks UTF-8 text one character at a time through a shared helper built on ICU's macros, which
 * turns each ill-formed sequence into U+FFFD and passes along the byte range it covered. Character
 * tests and lower-casing go to ICU's Unicode properties. trim and split_white_space return views
 * into the caller's string, which must outlive them.
 */
#include "text.h"

#include "json/utf8.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace text {
namespace {

// Calls `fn(c, begin, end)` for each character with its byte range.
template <typename F>
void for_each(std::string_view utf8, F&& fn) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  int32_t i = 0;
  while (i < length) {
    int32_t begin = i;
    UChar32 c;
    // U8_NEXT moves `i` past the whole ill-formed sequence and sets `c` negative, so the loop
    // always advances.
    U8_NEXT(bytes, i, length, c);
    fn(c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c), static_cast<size_t>(begin), static_cast<size_t>(i));
  }
}

}  // namespace

std::vector<char32_t> code_points(std::string_view utf8) {
  std::vector<char32_t> out;
  for_each(utf8, [&](char32_t c, size_t, size_t) { out.push_back(c); });
  return out;
}

std::string to_valid_utf8(std::string_view utf8) {
  // Valid input is copied unchanged, without decoding.
  if (json::is_valid_utf8(utf8)) return std::string(utf8);
  std::string out;
  for_each(utf8, [&](char32_t c, size_t, size_t) { append_utf8(out, c); });
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  uint8_t buffer[U8_MAX_LENGTH];
  int32_t length = 0;
  UBool error = false;
  // U8_APPEND reports an error for surrogates and for values above 0x10FFFF, and such a character
  // is then dropped without appending anything.
  U8_APPEND(buffer, length, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
  if (error) return;
  out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
}

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool is_alphanumeric(char32_t c) {
  if (is_alphabetic(c)) return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes at 0x80 and above are never in range, so multibyte UTF-8 sequences pass through
    // untouched.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string to_lower(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for_each(utf8, [&](char32_t c, size_t, size_t) {
    // One character at a time, so no context (final sigma, a locale) applies.
    UChar source[U16_MAX_LENGTH];
    int32_t source_length = 0;
    // The characters from for_each are valid scalars or U+FFFD, so at most two UTF-16 units are
    // written.
    U16_APPEND_UNSAFE(source, source_length, static_cast<UChar32>(c));
    UChar lowered[8];
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale gives root mappings; U+0130 becomes two characters, U+0069 U+0307. A result
    // longer than eight units fails with overflow, and the original character is kept.
    int32_t lowered_length = u_strToLower(lowered, 8, source, source_length, "", &status);
    if (U_FAILURE(status)) {
      append_utf8(out, c);
      return;
    }
    for (int32_t i = 0; i < lowered_length;) {
      UChar32 l;
      U16_NEXT(lowered, i, lowered_length, l);
      append_utf8(out, static_cast<char32_t>(l));
    }
  });
  return out;
}

std::string_view trim(std::string_view utf8) {
  // `first` starts at the size as a "nothing found" mark. Text that is empty or all White_Space
  // returns an empty view.
  size_t first = utf8.size();
  size_t last = 0;
  for_each(utf8, [&](char32_t c, size_t begin, size_t end) {
    if (is_white_space(c)) return;
    if (first == utf8.size()) first = begin;
    last = end;
  });
  if (first == utf8.size()) return {};
  return utf8.substr(first, last - first);
}

std::vector<std::string_view> split_white_space(std::string_view utf8) {
  std::vector<std::string_view> words;
  size_t start = 0;
  bool in_word = false;
  for_each(utf8, [&](char32_t c, size_t begin, size_t) {
    if (is_white_space(c)) {
      // A word ends at the first byte of the White_Space character that follows it.
      if (in_word) words.push_back(utf8.substr(start, begin - start));
      in_word = false;
    } else if (!in_word) {
      start = begin;
      in_word = true;
    }
  });
  // A word that runs to the end of the text is closed here.
  if (in_word) words.push_back(utf8.substr(start));
  return words;
}

}  // namespace text

#pragma once
// Unicode text helpers over UTF-8: character properties and case mapping as
// Unicode defines them (through ICU), not as the C locale does.

#include <string>
#include <string_view>
#include <vector>

namespace text {

// Unicode scalar values of `utf8`; each ill-formed byte sequence becomes U+FFFD.
std::vector<char32_t> code_points(std::string_view utf8);

// `utf8` itself when it is valid UTF-8; otherwise a copy in which each
// ill-formed byte sequence is U+FFFD.
std::string to_valid_utf8(std::string_view utf8);

// Appends `c` to `out` as UTF-8.
void append_utf8(std::string& out, char32_t c);

// Unicode properties: Alphabetic; White_Space; alphabetic or numeric (Nd, Nl, No).
bool is_alphabetic(char32_t c);
bool is_white_space(char32_t c);
bool is_alphanumeric(char32_t c);

// The full lower-case mapping of each character on its own (one may become
// several), without regard to language or neighbouring characters.
std::string to_lower(std::string_view utf8);

// `text` with A-Z made a-z and every other byte as it is: for names that are
// ASCII by their format (window classes, header values, key names).
std::string ascii_lower(std::string_view text);

// `utf8` without leading and trailing White_Space.
std::string_view trim(std::string_view utf8);

// The pieces of `utf8` between runs of White_Space, without empty ones.
std::vector<std::string_view> split_white_space(std::string_view utf8);

}  // namespace text

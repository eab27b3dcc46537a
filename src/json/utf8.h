#pragma once
// UTF-8 validation, for the writer's checks and for every caller that must
// know a text is UTF-8 before it is stored, shown or sent.

#include <string_view>

namespace json {

// Whether `text` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace json

#pragma once
// Where the Help page's links lead: the maker's privacy and terms pages and
// the support mail address (build settings of the program).

#include <string>
#include <string_view>

#include "result.h"

namespace support {

// "privacy", "terms" or "email", exactly; else
// "unknown support destination \"{which}\"" with the text quoted and escaped.
Result<std::string> support_url(std::string_view which);

// The support mail address, and the maker's web domain (the host of the
// privacy page), as the Help page shows them.
std::string_view email();
std::string_view web_domain();

// `text` as a double-quoted string literal with backslash escapes.
std::string quoted(std::string_view text);

}  // namespace support

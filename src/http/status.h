#pragma once
// HTTP status codes as people read them: "503 Service Unavailable".

#include <optional>
#include <string>
#include <string_view>

namespace http {

// The standard reason phrase of `code` (IANA's registry), or nothing for a
// code that has none.
std::optional<std::string_view> reason_phrase(long code);

// The code, a space and its reason phrase, or "<unknown status code>" in its
// place: "404 Not Found", "599 <unknown status code>".
std::string status_text(long code);

}  // namespace http

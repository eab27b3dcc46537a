#pragma once
// The JSON library's exception texts as the reader and the writer report them.

#include <string>

namespace json::detail {

// `what` without the library's "[json.exception.…] " prefix.
inline std::string without_prefix(const char* what) {
  std::string text = what;
  if (auto bracket = text.find("] "); text.rfind("[json.exception.", 0) == 0 && bracket != std::string::npos) {
    text.erase(0, bracket + 2);
  }
  return text;
}

}  // namespace json::detail

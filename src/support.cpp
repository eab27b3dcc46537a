/*
 * Builds the Help page's link targets from build-time constants and quotes arbitrary text for
 * error messages.
 */
#include "support.h"

#include <fmt/format.h>

namespace support {

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string_view email() { return OSTREL_SUPPORT_EMAIL; }

std::string_view web_domain() {
  std::string_view url = OSTREL_SUPPORT_PRIVACY_URL;
  // Everything through "://" is dropped, then the text is cut at the first '/', '?' or '#'.
  // Without a scheme, the text is cut the same way from its start.
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  return url.substr(0, url.find_first_of("/?#"));
}

Result<std::string> support_url(std::string_view which) {
  if (which == "privacy") return std::string(OSTREL_SUPPORT_PRIVACY_URL);
  if (which == "terms") return std::string(OSTREL_SUPPORT_TERMS_URL);
  if (which == "email") return std::string("mailto:") + OSTREL_SUPPORT_EMAIL;
  // The name is quoted so that empty or control-character input stays visible in the message.
  return fail("unknown support destination " + quoted(which));
}

}  // namespace support

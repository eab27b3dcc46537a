/*
 * Parses and orders semantic versions. Parsing peels off the build metadata after the first "+",
 * then the pre-release after the first "-", and requires exactly three numeric core parts. Numbers
 * stay as digit strings and are compared by length, then by text, so no size can overflow.
 */
#include "updater/version.h"

#include <algorithm>

namespace updater {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_ok(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Leading zeros are refused: "0" passes and "07" fails.
bool numeric_ok(std::string_view s) { return all_digits(s) && (s.size() == 1 || s.front() != '0'); }

// Empty pieces are kept: "1..2" gives "1", "", "2", and an empty text gives one empty piece, which
// the validators then refuse.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (size_t at; (at = text.find(sep)) != std::string_view::npos; text.remove_prefix(at + 1)) {
    parts.push_back(text.substr(0, at));
  }
  parts.push_back(text);
  return parts;
}

// Numbers of any length compared by value (neither has leading zeros).
int compare_numbers(std::string_view a, std::string_view b) {
  // Without leading zeros the longer number is the larger, so "10" follows "9" even though "9"
  // sorts after "1" as text.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  auto invalid = [&] { return fail("invalid version `" + std::string(text) + "`"); };
  std::string_view rest = text;
  // Build metadata is checked but not kept, so "1.0.0+a" and "1.0.0+b" parse to equal versions.
  if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
    for (auto id : split(rest.substr(plus + 1), '.')) {
      if (!identifier_ok(id)) return invalid();
    }
    rest = rest.substr(0, plus);
  }
  Version version;
  // The dash is searched only in the text before the "+", so a dash inside the metadata does not
  // start a pre-release; "1.0.0-rc.1" gives the identifiers "rc" and "1".
  if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto id : split(rest.substr(dash + 1), '.')) {
      // Numeric identifiers may not have leading zeros, while alphanumeric ones such as "0a" may.
      if (!identifier_ok(id) || (all_digits(id) && !numeric_ok(id))) return invalid();
      version.prerelease.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  auto core = split(rest, '.');
  if (core.size() != 3 || !std::all_of(core.begin(), core.end(), numeric_ok)) return invalid();
  version.major = core[0];
  version.minor = core[1];
  version.patch = core[2];
  return version;
}

int compare(const Version& a, const Version& b) {
  for (auto part : {&Version::major, &Version::minor, &Version::patch}) {
    if (int c = compare_numbers(a.*part, b.*part); c != 0) return c;
  }
  // A release follows every pre-release of the same version.
  if (a.prerelease.empty() || b.prerelease.empty()) {
    return static_cast<int>(a.prerelease.empty()) - static_cast<int>(b.prerelease.empty());
  }
  size_t common = std::min(a.prerelease.size(), b.prerelease.size());
  for (size_t i = 0; i < common; ++i) {
    const std::string& x = a.prerelease[i];
    const std::string& y = b.prerelease[i];
    bool x_num = all_digits(x), y_num = all_digits(y);
    int c;
    if (x_num && y_num) {
      c = compare_numbers(x, y);
    } else if (x_num != y_num) {
      c = x_num ? -1 : 1;  // numeric identifiers precede alphanumeric ones
    } else {
      c = x.compare(y);
    }
    // The text comparison can return any sign value, so the result is reduced to -1 or 1.
    if (c != 0) return c < 0 ? -1 : 1;
  }
  if (a.prerelease.size() == b.prerelease.size()) return 0;
  // When every shared identifier matches, the longer list follows: "1.0.0-a" precedes "1.0.0-a.1".
  return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

}  // namespace updater

#pragma once
// Semantic versions (MAJOR.MINOR.PATCH, an optional pre-release after "-" and
// optional build metadata after "+"), ordered by semantic-versioning precedence.

#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace updater {

struct Version {
  std::string major, minor, patch;     // decimal digits, no leading zeros
  std::vector<std::string> prerelease;  // dot-separated identifiers; empty for a release
};

// Fails with "invalid version `{text}`" on anything that is not a semantic version.
Result<Version> parse_version(std::string_view text);

// Negative, zero or positive as `a` precedes, equals or follows `b`. Build
// metadata takes no part; a pre-release precedes its release.
int compare(const Version& a, const Version& b);

}  // namespace updater

#pragma once
// What the program knows about itself before it reads any file: its name and
// version, the package name, the shell operations its pages may call, and
// the self-update facility's endpoint and public key.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace config {

// The program's own version; the configuration's version must agree with it.
inline constexpr std::string_view PACKAGE_VERSION = "1.0.3";
inline constexpr std::string_view PRODUCT_NAME = "Ostrel Voice";

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;  // after "-", empty when none
  std::string build;        // after "+", empty when none
  bool operator==(const SemVer&) const = default;
};

// Parses "MAJOR.MINOR.PATCH[-pre][+build]" with no leading zeros; fails with
// a text naming the version.
Result<SemVer> parse_semver(std::string_view text);

struct AppConfig {
  std::string product_name;
  std::string version_text;
  SemVer version;
  std::string identifier;
  std::string package_name;
  // The windows whose pages the permission list covers, and the list: shell
  // operations as "<area>:<operation>".
  std::vector<std::string> permission_windows;
  std::vector<std::string> page_permissions;
  std::vector<std::string> bundle_icons;
  std::vector<std::string> update_endpoints;
  std::string update_public_key;  // Base64 of the minisign key file
  // The hash of the pages' one inline script, "'sha256-…='".
  std::string inline_script_hash;
};

// Builds the configuration. Large: start-up builds it on a thread with an
// 8 MiB stack. Fails when the version is not a semantic version.
Result<AppConfig> build_config();

// Whether a page of window `label` may call the shell operation `op`.
bool permitted(const AppConfig& config, std::string_view label, std::string_view op);

}  // namespace config

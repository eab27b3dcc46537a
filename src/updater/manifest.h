#pragma once
// The release manifest served at the update endpoint:
//
//   {"version": "1.0.4", "notes": "…" or null (may be left out),
//    "pub_date": "2026-12-01T09:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…/package.tar.gz",
//                                   "signature": "<Base64 of the .minisig file>"}}}
//
// Keys the program does not know are skipped; a missing or wrongly typed
// field makes the whole manifest unreadable. Nothing in it is signed: the
// version and notes that count are those in the package's signature (see
// SignedRelease), and "notes" here is only read, never shown.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace updater {

struct PlatformPackage {
  std::string url;
  std::string signature;  // Base64 of the minisign signature file
};

struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::string pub_date;
  std::map<std::string, PlatformPackage, std::less<>> platforms;
};

// Reads the manifest strictly (see above). Fails with the reader's text.
Result<Manifest> parse_manifest(std::string_view text);

// What the release key's holder said about a package, in the trusted comment
// of its signature, which minisign signs together with the package:
//
//   {"version":"1.0.4","platform":"linux-x86_64","notes":"…" or null (may be left out)}
//
// on one line. Keys the program does not know are skipped.
struct SignedRelease {
  std::string version;
  std::string platform;
  std::optional<std::string> notes;
};

// Reads a trusted comment as above. Fails with a text naming what is wrong.
Result<SignedRelease> parse_signed_release(std::string_view trusted_comment);

// The platforms key of the machine the program was built for: "linux-x86_64", "linux-aarch64", ...
std::string_view platform_key();

}  // namespace updater

#pragma once
// The self-update facility: reads the release manifest, compares versions,
// downloads a package and checks its minisign signature, and installs it in
// place of the running application folder. Every operation blocks; the
// updater runs them on the blocking pool.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/root_certificates.h"
#include "result.h"
#include "updater/manifest.h"
#include "updater/minisign.h"
#include "updater/package.h"
#include "updater/version.h"

namespace platform {
class SelfUpdate;
}

namespace updater {

// What the facility is built from: the compiled-in configuration.
struct Config {
  std::string current_version;  // the running program's version
  std::string endpoint;         // address of the release manifest
  std::string public_key;       // Base64 of the minisign public key file (its two lines)
  // The certificates the servers' chains must end in (PEM).
  std::string trusted_roots = std::string(http::builtin_root_certificates());
};

// How much the facility takes in. The manifest is a few hundred bytes and is
// read before anything is verified, so a few kilobytes bound it; a package is
// held in memory until its signature is checked, and no release comes near a
// quarter of a gigabyte.
struct Limits {
  size_t manifest_bytes = 16 * 1024;
  size_t package_bytes = size_t{256} << 20;
  UnpackLimits unpacked;
};

// A newer release, as the manifest names it for this platform.
struct Release {
  std::string version;
  std::optional<std::string> notes;  // as signed
  std::string url;
  std::string signature;  // Base64 of the minisign signature file
};

// The application folder around an executable at "<folder>/Contents/MacOS/<name>",
// or none when the executable does not sit there or a level is missing.
std::optional<std::filesystem::path> app_folder_of(const std::filesystem::path& executable);

class Facility {
 public:
  // Checks the configuration (the running version, the endpoint, the public
  // key); `request_timeout` limits how long each request may go without a byte
  // arriving, connecting included, and the whole manifest request (not the
  // whole package download, which on a slow line takes longer). A manifest, a
  // package or an unpacked package past `limits` fails.
  static Result<Facility> build(const Config& config, platform::SelfUpdate& system,
                                std::chrono::milliseconds request_timeout, const Limits& limits = {});

  // The release the manifest names when it is newer than the running version;
  // none when it is not. Fails on a failed request, an HTTP status other than
  // 200, an unreadable manifest or one without a package for this platform,
  // and when the package's signature does not name the manifest's version for
  // this platform, newer than the running one: whoever serves the manifest
  // could otherwise offer any package ever signed, an old one among them, as
  // the newest. The notes are the signed ones.
  Result<std::optional<Release>> check() const;

  // The package's bytes, after its signature was checked against the
  // configured key and found to name `release`'s version. Fails on a failed
  // transfer or a signature that does not hold.
  Result<std::string> download(const Release& release) const;

  // Unpacks `package` into a new folder beside the application folder and
  // swaps it in. Any failure leaves the installed folder as it was.
  Status install(std::string_view package) const;

 private:
  Facility(const Config& config, platform::SelfUpdate& system, Version current, minisign::PublicKey key,
           std::chrono::milliseconds timeout, const Limits& limits)
      : config_(std::make_shared<const Config>(config)),
        system_(&system),
        current_(std::move(current)),
        key_(key),
        timeout_(timeout),
        limits_(limits) {}

  // What `trusted_comment` says of the release, once it names `offered` for
  // this platform and is newer than the running version.
  Result<SignedRelease> signed_as(std::string_view trusted_comment, std::string_view offered) const;

  std::shared_ptr<const Config> config_;
  platform::SelfUpdate* system_;
  Version current_;
  minisign::PublicKey key_;
  std::chrono::milliseconds timeout_;
  Limits limits_;
};

}  // namespace updater

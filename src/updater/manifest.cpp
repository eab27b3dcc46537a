/*
 * Reads the update JSON strictly into Manifest and SignedRelease, failing on the first missing or
 * mistyped field, and gives the platform key chosen at compile time from the architecture macros.
 */
#include "updater/manifest.h"

#include "json/json.h"

namespace updater {

Result<Manifest> parse_manifest(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return fail(value.error());
  if (!value->is_object()) return fail("the release manifest is not a JSON object");
  Manifest manifest;
  // first_failure reports the first failed read in list order; version and pub_date must be
  // present, notes may be left out.
  if (auto read = json::first_failure({json::require_field(*value, "version", manifest.version),
                                       json::read_field(*value, "notes", manifest.notes),
                                       json::require_field(*value, "pub_date", manifest.pub_date)});
      !read) {
    return fail(read.error());
  }
  if (!value->contains("platforms")) return fail("missing field `platforms`");
  const json::Value& platforms = (*value)["platforms"];
  if (!platforms.is_object()) return fail("field `platforms` is not an object");
  // One bad platform entry fails the whole manifest, even when it is not this machine's.
  for (const auto& [name, entry] : platforms.items()) {
    if (!entry.is_object()) return fail("platform `" + name + "` is not an object");
    PlatformPackage package;
    if (auto read = json::first_failure({json::require_field(entry, "url", package.url),
                                         json::require_field(entry, "signature", package.signature)});
        !read) {
      return fail("platform `" + name + "`: " + read.error());
    }
    manifest.platforms.emplace(name, std::move(package));
  }
  return manifest;
}

Result<SignedRelease> parse_signed_release(std::string_view trusted_comment) {
  auto value = json::parse(trusted_comment);
  // Text that is not JSON and JSON that is not an object both get this one message.
  if (!value || !value->is_object()) return fail("the signature's trusted comment names no release");
  SignedRelease release;
  if (auto read = json::first_failure({json::require_field(*value, "version", release.version),
                                       json::require_field(*value, "platform", release.platform),
                                       json::read_field(*value, "notes", release.notes)});
      !read) {
    return fail("the signature's trusted comment: " + read.error());
  }
  return release;
}

// An architecture not listed gets "linux-unknown", which a manifest would have to name for check
// to find a package.
std::string_view platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

}  // namespace updater

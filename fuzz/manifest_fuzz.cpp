// The release manifest reader on arbitrary text (the manifest is read before
// anything about it can be checked): no crash, hang or leak, and the version
// of a manifest it accepts reads as a version or fails with a text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updater/manifest.h"
#include "updater/version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto manifest = updater::parse_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!manifest) {
    if (manifest.error().empty()) __builtin_trap();
    return 0;
  }
  auto version = updater::parse_version(manifest->version);
  if (!version) {
    if (version.error().empty()) __builtin_trap();
    return 0;
  }
  if (updater::compare(*version, *version) != 0) __builtin_trap();
  return 0;
}

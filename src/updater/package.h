#pragma once
// An update package: a tar archive (optionally gzip-compressed) of the
// application folder's contents ("Contents/MacOS/…", "Contents/Frameworks/…").

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "result.h"

namespace updater {

// How much a package may unpack to. A real release is a few hundred files and
// a few hundred megabytes; these are far past that, and stop a small package
// that expands without end before it fills the disk.
struct UnpackLimits {
  uint64_t bytes = uint64_t{2} << 30;  // the files' contents together
  size_t members = 50'000;
};

// Unpacks `package` into the existing, empty folder `into`. Only directories,
// regular files, symbolic links and hard links are accepted, and every one
// must stay inside `into`: a member with an absolute name or a ".." component,
// a link whose target leaves the folder (a hard link to a symbolic link
// included, judged from where the new name stands), or a path through a
// symbolic link refuses the whole package, as does one past `limits`. Nothing
// is written outside `into`; on failure what was unpacked so far stays for the
// caller to remove. Fails with a text naming the member. Blocks.
Status unpack(std::string_view package, const std::filesystem::path& into, const UnpackLimits& limits = {});

}  // namespace updater

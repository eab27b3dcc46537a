#pragma once
// An update package: a tar archive (optionally gzip-compressed) of the
// application folder's contents ("Contents/MacOS/…", "Contents/Frameworks/…").

#include <filesystem>
#include <string_view>

#include "result.h"

namespace updater {

// Unpacks `package` into the existing, empty folder `into`. Only directories,
// regular files, symbolic links and hard links are accepted, and every one
// must stay inside `into`: a member with an absolute name or a ".." component,
// a link whose target leaves the folder, or a path through a symbolic link
// refuses the whole package. Nothing is written outside `into`; on failure
// what was unpacked so far stays for the caller to remove. Fails with a text
// naming the member. Blocks.
Status unpack(std::string_view package, const std::filesystem::path& into);

}  // namespace updater

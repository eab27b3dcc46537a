// The update package reader on arbitrary bytes, unpacking into a fresh folder
// each run: no crash, hang or leak; nothing lands beside the folder, and no
// symbolic link in it names a place outside it.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "updater/package.h"

namespace {

namespace fs = std::filesystem;

// Made once per process and never destroyed, so that the clean-up at exit can
// still name it.
const fs::path& scratch() {
  static const fs::path* const path = [] {
    std::string pattern = (fs::temp_directory_path() / "ostrel-package-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return new fs::path(pattern);
  }();
  static const int cleaned_at_exit = std::atexit([] {
    std::error_code ignored;
    fs::remove_all(*path, ignored);
  });
  (void)cleaned_at_exit;
  return *path;
}

bool inside(const fs::path& root, const fs::path& path) {
  const fs::path normal = path.lexically_normal();
  auto [end, _] = std::mismatch(root.begin(), root.end(), normal.begin(), normal.end());
  return end == root.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path into = scratch() / "into";
  std::error_code error;
  fs::remove_all(into, error);
  if (error || !fs::create_directory(into, error)) std::abort();
  // Small bounds keep each run cheap; the larger ones behave the same.
  const updater::UnpackLimits limits{.bytes = 1 << 20, .members = 1'000};
  auto unpacked = updater::unpack(std::string_view(reinterpret_cast<const char*>(data), size), into, limits);
  if (!unpacked && unpacked.error().empty()) __builtin_trap();

  for (const auto& entry : fs::directory_iterator(scratch())) {
    if (entry.path() != into) __builtin_trap();
  }
  for (auto it = fs::recursive_directory_iterator(into); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_symlink()) continue;
    if (!inside(into, it->path().parent_path() / fs::read_symlink(it->path()))) __builtin_trap();
  }
  fs::remove_all(into, error);
  return 0;
}

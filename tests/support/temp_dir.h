#pragma once
// Scratch folders and environment overrides for tests.

#include <filesystem>
#include <optional>
#include <string>

namespace testing_support {

// A fresh empty directory under the system's temporary folder, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable for the object's
// lifetime and restores the old value afterwards. Not thread-safe.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// While it lives, nothing can be made in `dir`, also by root: its write
// permission is taken away, or, where that does not stop this process (root),
// its immutable attribute is set. Where neither holds (a file system without
// the attribute), `unwritable` is false and `why` says so.
class UnwritableFolder {
 public:
  explicit UnwritableFolder(std::filesystem::path dir);
  ~UnwritableFolder();
  UnwritableFolder(const UnwritableFolder&) = delete;
  UnwritableFolder& operator=(const UnwritableFolder&) = delete;
  bool unwritable() const { return why_.empty(); }
  const std::string& why() const { return why_; }

 private:
  std::filesystem::path dir_;
  bool immutable_ = false;
  std::string why_;
};

// Reads a whole file as bytes (empty when it cannot be read).
std::string read_file(const std::filesystem::path& path);
// Writes `bytes` as the whole file, creating it.
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace testing_support

/*
 * Provides scratch folders, folders that cannot be written, scoped environment variables, and
 * whole-file reads and writes for tests. TempDir makes a unique folder with mkdtemp. On
 * destruction it gives the owner full permissions throughout before removing the folder, because
 * tests may have locked parts of it. UnwritableFolder takes away write permission and, if this
 * process can still create files, sets the immutable attribute, recording in `why_` any case where
 * neither works. Its destructor undoes both. ScopedEnv saves one variable's value and restores it
 * when it goes.
 */
#include "support/temp_dir.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
  // mkdtemp replaces the six trailing X characters in place, so the pattern must be a mutable
  // string whose buffer becomes the final path.
  std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests take permissions away to provoke failures; give them back first.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Only real directories need the owner bits back to be listed and emptied. Symlinks are
    // skipped so that nothing outside the folder has its permissions changed.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

namespace {

// Whether a file can be made in `dir` now (the one made is removed again).
bool can_create_in(const std::filesystem::path& dir) {
  const std::filesystem::path probe = dir / ".write-probe";
  // With O_EXCL the probe fails instead of reusing an existing file of that name, so a true result
  // means a new entry really was created.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

// Sets or clears the immutable attribute of `dir`; false with errno when the file system refuses.
bool set_immutable(const std::filesystem::path& dir, bool on) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  // The current flags are read first and only the immutable bit is changed, so every other
  // attribute is kept.
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  // close may overwrite errno, so it is saved and put back for the caller's strerror.
  const int error = errno;
  ::close(fd);
  errno = error;
  return done;
}

}  // namespace

UnwritableFolder::UnwritableFolder(std::filesystem::path dir) : dir_(std::move(dir)) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  fs::permissions(dir_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove, ignored);
  // For an ordinary user, removing the write bits is enough. A process that gets past them, such
  // as root, is caught by this probe.
  if (!can_create_in(dir_)) return;
  if (!set_immutable(dir_, true)) {
    why_ = "this process writes through the folder's permissions and its file system has no immutable attribute (" +
           std::string(std::strerror(errno)) + ")";
    return;
  }
  immutable_ = true;
  // If a create still succeeds even with the attribute set, that is recorded, which leaves
  // `unwritable()` false.
  if (can_create_in(dir_)) why_ = "the immutable attribute does not stop this process";
}

UnwritableFolder::~UnwritableFolder() {
  // The attribute is cleared first, because an immutable folder also refuses changes to its
  // permissions.
  if (immutable_) set_immutable(dir_, false);
  std::error_code ignored;
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_write, std::filesystem::perm_options::add, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // A variable that was set, even to an empty value, is restored as set. Only an unset variable is
  // unset again.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  // A stream that failed to open gives no bytes, so a missing file reads as an empty string.
  return buffer.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace testing_support

#include "folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "files.h"

namespace folder_lock {
namespace {

void close_if_open(int fd) {
  if (fd >= 0) ::close(fd);
}

struct Lock {
  enum { Got, Taken, Failed } outcome;
  int fd = -1;    // carries the lock when held
  int error = 0;  // why it could not be had
};

// Opens `path` with `flags` and takes its lock without waiting.
Lock lock(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return {Lock::Failed, -1, errno};
  // flock, not fcntl: a record lock is dropped as soon as this process closes
  // any descriptor of the file, which a library may well do.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd);
    return {error == EWOULDBLOCK ? Lock::Taken : Lock::Failed, -1, error};
  }
  return {Lock::Got, fd};
}

}  // namespace

Held::~Held() {
  close_if_open(folder_fd_);
  close_if_open(file_fd_);
}

Held::Held(Held&& other) noexcept
    : folder_fd_(std::exchange(other.folder_fd_, -1)), file_fd_(std::exchange(other.file_fd_, -1)) {}

Held& Held::operator=(Held&& other) noexcept {
  std::swap(folder_fd_, other.folder_fd_);
  std::swap(file_fd_, other.file_fd_);
  return *this;
}

Result<Held> hold(const std::filesystem::path& dir) {
  if (auto made = files::create_dirs(dir); !made) return fail(made.error());
  const Lock folder = lock(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder.outcome == Lock::Taken) return fail(kTaken);
  // A directory, a symbolic link or an unwritable folder where the file should
  // be leaves the folder's own lock to guard it.
  const Lock file = lock(dir / kFileName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW);
  Held held(folder.fd, file.fd);
  if (file.outcome == Lock::Taken) return fail(kTaken);
  if (folder.outcome == Lock::Failed && file.outcome == Lock::Failed) return fail(files::error_text(file.error));
  return held;
}

}  // namespace folder_lock

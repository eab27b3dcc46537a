#include "folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "files.h"

namespace folder_lock {

Held::~Held() {
  if (fd_ >= 0) ::close(fd_);
}

Held::Held(Held&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Held& Held::operator=(Held&& other) noexcept {
  std::swap(fd_, other.fd_);
  return *this;
}

Result<Held> hold(const std::filesystem::path& dir) {
  if (auto made = files::create_dirs(dir); !made) return fail(made.error());
  const std::filesystem::path path = dir / kFileName;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(files::error_text(errno));
  Held held(fd);
  // flock, not fcntl: a record lock is dropped as soon as this process closes
  // any descriptor of the file, which a library may well do.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return fail(kTaken);
    return fail(files::error_text(errno));
  }
  return held;
}

}  // namespace folder_lock

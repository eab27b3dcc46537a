#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

namespace files {
namespace {

// Closes on every path out of a function; close errors after a successful
// fsync cannot lose data, so they are not reported.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string last_error() { return error_text(errno); }

}  // namespace

std::string error_text(int error_number) { return std::system_category().message(error_number); }

bool entry_exists(const std::filesystem::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

Result<std::string> read_all(const std::filesystem::path& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) return fail(last_error());
  std::string text;
  struct stat st;
  if (::fstat(file.fd, &st) == 0 && st.st_size > 0) text.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(file.fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

Status create_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return fail(error.message());
  return {};
}

Status touch(const std::filesystem::path& path) {
  Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (file.fd < 0) return fail(last_error());
  return {};
}

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

Status replace_contents(const std::filesystem::path& path, std::string_view text) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp = path.parent_path() / fmt::format(".{}.tmp-{}-{}", path.filename().string(),
                                                                 ::getpid(), counter.fetch_add(1));
  Fd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (file.fd < 0) return fail(last_error());
  auto discard = [&](std::string error) {
    ::unlink(temp.c_str());
    return fail(std::move(error));
  };
  // Whoever narrowed the old file's permissions expects the new one to keep them.
  struct stat old;
  if (::stat(path.c_str(), &old) == 0 && ::fchmod(file.fd, old.st_mode & 07777) != 0) return discard(last_error());
  if (auto written = write_all(file.fd, text); !written) return discard(written.error());
  // Without the flush a crash soon after the rename can leave an empty file.
  if (::fsync(file.fd) != 0) return discard(last_error());
  if (::rename(temp.c_str(), path.c_str()) != 0) return discard(last_error());
  return {};
}

}  // namespace files

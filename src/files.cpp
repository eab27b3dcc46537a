#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "logging.h"

namespace files {
namespace {

std::string last_error() { return error_text(errno); }

}  // namespace

void Fd::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string error_text(int error_number) { return std::system_category().message(error_number); }

bool entry_exists(const std::filesystem::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

Result<std::string> read_all(const std::filesystem::path& path, size_t spare) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return fail(last_error());
  std::string text;
  struct stat st;
  if (::fstat(file.get(), &st) == 0 && st.st_size > 0) text.reserve(static_cast<size_t>(st.st_size) + spare);
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(file.get(), buffer, sizeof buffer);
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
  if (file.get() < 0) return fail(last_error());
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

namespace {

constexpr std::string_view kTempMark = ".tmp-";
constexpr int kMaxLinkHops = 40;

// The temporaries this process is writing right now. A file of our naming
// that carries our process id but is not listed here was left by an earlier
// process that had the same id (as happens in containers).
std::mutex live_temps_mutex;
std::set<std::string> live_temps;

struct LiveTemp {
  std::string name;
  explicit LiveTemp(std::string n) : name(std::move(n)) {
    std::lock_guard lock(live_temps_mutex);
    live_temps.insert(name);
  }
  ~LiveTemp() {
    std::lock_guard lock(live_temps_mutex);
    live_temps.erase(name);
  }
  LiveTemp(const LiveTemp&) = delete;
  LiveTemp& operator=(const LiveTemp&) = delete;
};

// The file a save of `path` must replace: `path` itself, or, while it is a
// symbolic link, what the link points to, so that the link stays a link.
Result<std::filesystem::path> link_target(std::filesystem::path path) {
  for (int hop = 0;; ++hop) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    if (hop == kMaxLinkHops) return fail(error_text(ELOOP));
    std::error_code error;
    std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (error) return fail(error.message());
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
}

// The process id in a name of our making, ".NAME.tmp-PID-N", or none.
std::optional<pid_t> temp_owner(std::string_view entry, std::string_view file_name) {
  std::string prefix = fmt::format(".{}{}", file_name, kTempMark);
  if (!entry.starts_with(prefix)) return std::nullopt;
  entry.remove_prefix(prefix.size());
  size_t dash = entry.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == entry.size()) return std::nullopt;
  auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(entry.substr(0, dash)) || !digits(entry.substr(dash + 1)) || dash > 9) return std::nullopt;
  return static_cast<pid_t>(std::stol(std::string(entry.substr(0, dash))));
}

bool is_stale(const std::string& name, pid_t owner) {
  if (owner == ::getpid()) {
    std::lock_guard lock(live_temps_mutex);
    return !live_temps.contains(name);
  }
  return owner <= 0 || (::kill(owner, 0) != 0 && errno == ESRCH);
}

}  // namespace

void remove_stale_temporaries(const std::filesystem::path& path) {
  auto target = link_target(path);
  if (!target) return;
  std::filesystem::path folder = target->parent_path();
  std::string file_name = target->filename().string();
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    auto owner = temp_owner(name, file_name);
    if (!owner || !is_stale((folder / name).string(), *owner)) continue;
    // Another process may have removed it first; nothing to report either way.
    (void)::unlinkat(::dirfd(dir), name.c_str(), 0);
  }
  ::closedir(dir);
}

void keep_if_unreadable(const std::filesystem::path& path, const std::function<bool(std::string_view)>& readable) {
  auto text = read_all(path);
  // An empty file holds nothing to lose.
  if (!text || text->find_first_not_of(" \t\r\n") == std::string::npos || readable(*text)) return;
  std::filesystem::path kept = path;
  kept += ".unreadable";
  if (auto held = read_all(kept); held && *held == *text) return;
  if (auto written = replace_contents(kept, *text); !written) {
    logging::line("{} could not be read, and what it held could not be kept: {}", path.filename().string(),
                  written.error());
    return;
  }
  logging::line("{} could not be read; what it held is kept in {}", path.filename().string(), kept.filename().string());
}

Status replace_contents(const std::filesystem::path& path, std::string_view text) {
  static std::atomic<unsigned> counter{0};
  auto resolved = link_target(path);
  if (!resolved) return fail(resolved.error());
  const std::filesystem::path& target = *resolved;
  // Renaming over a file does not need its write permission, only the
  // folder's; a file its owner made read-only must stay as it is.
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) return fail(last_error());
  remove_stale_temporaries(target);
  std::filesystem::path folder = target.parent_path();
  std::filesystem::path temp =
      folder / fmt::format(".{}{}{}-{}", target.filename().string(), kTempMark, ::getpid(), counter.fetch_add(1));
  LiveTemp live(temp.string());
  Fd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (file.get() < 0) return fail(last_error());
  auto discard = [&](std::string error) {
    ::unlink(temp.c_str());
    return fail(std::move(error));
  };
  // Whoever narrowed the old file's permissions expects the new one to keep them.
  struct stat old;
  if (::stat(target.c_str(), &old) == 0 && ::fchmod(file.get(), old.st_mode & 07777) != 0) return discard(last_error());
  if (auto written = write_all(file.get(), text); !written) return discard(written.error());
  // Without the flush a crash soon after the rename can leave an empty file.
  if (::fsync(file.get()) != 0) return discard(last_error());
  if (::rename(temp.c_str(), target.c_str()) != 0) return discard(last_error());
  // The rename itself lives in the folder; flush it too so that a power loss
  // cannot bring the old file back. File systems that cannot flush a folder
  // say EINVAL, and they have nothing to flush.
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(last_error());
  if (::fsync(dir.get()) != 0 && errno != EINVAL) return fail(last_error());
  return {};
}

}  // namespace files

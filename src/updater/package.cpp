#include "updater/package.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "files.h"

namespace updater {
namespace {

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

using Parts = std::vector<std::string>;

std::string member_error(std::string_view name, std::string_view what) {
  return "package member `" + std::string(name) + "` " + std::string(what);
}

// The member's name, a colon and what the system or the reader said.
std::string member_failed(std::string_view name, std::string_view detail) {
  return "package member `" + std::string(name) + "`: " + std::string(detail);
}

// The name's components without "." and empty ones; none for the folder itself.
Result<Parts> components_of(std::string_view name) {
  if (name.starts_with('/')) return fail(member_error(name, "has an absolute name"));
  Parts parts;
  while (true) {
    size_t slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    if (part == "..") return fail("..");
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return parts;
}

Result<Parts> member_parts(std::string_view name) {
  auto parts = components_of(name);
  if (!parts && parts.error() == "..") return fail(member_error(name, "leaves the folder"));
  return parts;
}

// A link target stays inside when it is relative and its ".." steps all come
// first and climb no higher than the folder holding the link. Members are never
// written through links, so every other step lands inside as well.
bool link_stays_inside(const Parts& link, std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  size_t climbs = 0;
  bool descended = false;
  while (true) {
    size_t slash = target.find('/');
    std::string_view part = target.substr(0, slash);
    if (part == "..") {
      if (descended) return false;
      ++climbs;
    } else if (!part.empty() && part != ".") {
      descended = true;
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return climbs + 1 <= link.size();
}

// Opens the folder `parts` under `root`, creating missing levels when asked,
// and never following a symbolic link on the way.
Result<Fd> open_folder(int root, std::span<const std::string> parts, bool create, std::string_view name) {
  Fd current(::dup(root));
  if (current.get() < 0) return fail(files::error_text(errno));
  for (const std::string& part : parts) {
    if (create && ::mkdirat(current.get(), part.c_str(), 0755) != 0 && errno != EEXIST) {
      return fail(member_failed(name, files::error_text(errno)));
    }
    Fd next(::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      if (errno == ELOOP || errno == ENOTDIR) return fail(member_error(name, "goes through a link or a file"));
      return fail(member_failed(name, files::error_text(errno)));
    }
    current = std::move(next);
  }
  return current;
}

Status write_file(archive* a, int folder, const std::string& leaf, mode_t mode, std::string_view name) {
  Fd out(::openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777));
  if (out.get() < 0) return fail(member_failed(name, files::error_text(errno)));
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    int rc = archive_read_data_block(a, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) return {};
    if (rc != ARCHIVE_OK) return fail(member_failed(name, archive_error_string(a)));
    if (::lseek(out.get(), offset, SEEK_SET) < 0) return fail(member_failed(name, files::error_text(errno)));
    if (auto written = files::write_all(out.get(), {static_cast<const char*>(block), size}); !written) {
      return fail(member_failed(name, written.error()));
    }
  }
}

Status unpack_member(archive* a, archive_entry* entry, int root) {
  const char* raw_name = archive_entry_pathname(entry);
  std::string name = raw_name != nullptr ? raw_name : "";
  auto parts = member_parts(name);
  if (!parts) return fail(parts.error());
  mode_t type = archive_entry_filetype(entry);
  const char* hardlink = archive_entry_hardlink(entry);

  if (type == AE_IFDIR && hardlink == nullptr) {
    auto folder = open_folder(root, *parts, true, name);
    if (!folder) return fail(folder.error());
    return {};
  }
  if (parts->empty()) return fail(member_error(name, "names the folder itself"));
  std::span<const std::string> parent(parts->data(), parts->size() - 1);
  const std::string& leaf = parts->back();
  auto folder = open_folder(root, parent, true, name);
  if (!folder) return fail(folder.error());

  if (hardlink != nullptr) {
    auto target = member_parts(hardlink);
    if (!target) return fail(member_error(name, "links to a name outside the folder"));
    if (target->empty()) return fail(member_error(name, "links to the folder itself"));
    auto target_folder = open_folder(root, std::span(target->data(), target->size() - 1), false, name);
    if (!target_folder) return fail(target_folder.error());
    if (::linkat(target_folder->get(), target->back().c_str(), folder->get(), leaf.c_str(), 0) != 0) {
      return fail(member_failed(name, files::error_text(errno)));
    }
    return {};
  }
  if (type == AE_IFLNK) {
    const char* target = archive_entry_symlink(entry);
    if (target == nullptr || !link_stays_inside(*parts, target)) {
      return fail(member_error(name, "links outside the folder"));
    }
    if (::symlinkat(target, folder->get(), leaf.c_str()) != 0) {
      return fail(member_failed(name, files::error_text(errno)));
    }
    return {};
  }
  if (type == AE_IFREG) return write_file(a, folder->get(), leaf, archive_entry_perm(entry), name);
  return fail(member_error(name, "is neither a file, a folder nor a link"));
}

}  // namespace

Status unpack(std::string_view package, const std::filesystem::path& into) {
  std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
  if (!a) return fail("could not read the package");
  archive_read_support_format_tar(a.get());
  archive_read_support_filter_gzip(a.get());
  if (archive_read_open_memory(a.get(), package.data(), package.size()) != ARCHIVE_OK) {
    return fail(std::string("unreadable package: ") + archive_error_string(a.get()));
  }
  Fd root(::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.get() < 0) return fail(files::error_text(errno));
  archive_entry* entry = nullptr;
  while (true) {
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) return {};
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      return fail(std::string("unreadable package: ") + archive_error_string(a.get()));
    }
    if (auto done = unpack_member(a.get(), entry, root.get()); !done) return done;
  }
}

}  // namespace updater

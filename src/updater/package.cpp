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

using files::Fd;

using Parts = std::vector<std::string>;

std::string member_error(std::string_view name, std::string_view what) {
  return "package member `" + std::string(name) + "` " + std::string(what);
}

// The member's name, a colon and what the system or the reader said.
std::string member_failed(std::string_view name, std::string_view detail) {
  return "package member `" + std::string(name) + "`: " + std::string(detail);
}

// What the reader said went wrong. It may say nothing (a corrupt compressed
// stream can leave the text unset), so the error number stands in.
std::string reader_error(archive* a) {
  if (const char* text = archive_error_string(a); text != nullptr) return text;
  int number = archive_errno(a);
  return number > 0 ? files::error_text(number) : "the archive is damaged";
}

// What the members have used of the limits so far.
struct Budget {
  const UnpackLimits& limits;
  size_t members = 0;
  uint64_t bytes = 0;
};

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

std::string too_large(std::string_view name, const UnpackLimits& limits) {
  return member_error(name, "takes the package past " + std::to_string(limits.bytes) + " unpacked bytes");
}

// Writes the member's bytes, counting them against the budget as they come:
// the size a member declares is refused at once when it cannot fit, and the
// file's size as the reader's blocks make it is counted too, whatever was
// declared. That size is where the furthest block ends, holes included: a
// sparse member's map may place a block terabytes past its declared size.
Status write_file(archive* a, archive_entry* entry, int folder, const std::string& leaf, std::string_view name,
                  Budget& budget) {
  const uint64_t left = budget.limits.bytes - budget.bytes;
  const la_int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
  if (declared > 0 && static_cast<uint64_t>(declared) > left) return fail(too_large(name, budget.limits));
  Fd out(::openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  archive_entry_perm(entry) & 0777));
  if (out.get() < 0) return fail(member_failed(name, files::error_text(errno)));
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  uint64_t reached = 0;  // the file's size so far, already counted
  while (true) {
    int rc = archive_read_data_block(a, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) return {};
    if (rc != ARCHIVE_OK) return fail(member_failed(name, reader_error(a)));
    if (offset < 0) return fail(member_error(name, "places its bytes before its start"));
    const uint64_t room = budget.limits.bytes - budget.bytes;
    const uint64_t start = static_cast<uint64_t>(offset);
    if (start > reached + room || size > reached + room - start) return fail(too_large(name, budget.limits));
    if (start + size > reached) {
      budget.bytes += start + size - reached;
      reached = start + size;
    }
    if (::lseek(out.get(), offset, SEEK_SET) < 0) return fail(member_failed(name, files::error_text(errno)));
    if (auto written = files::write_all(out.get(), {static_cast<const char*>(block), size}); !written) {
      return fail(member_failed(name, written.error()));
    }
  }
}

// A hard link to a symbolic link is a second symbolic link with the same
// target: it must stay inside from where the new name stands.
Status check_hard_link_target(int target_folder, const std::string& target_leaf, const Parts& parts,
                              std::string_view name) {
  struct stat info {};
  if (::fstatat(target_folder, target_leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(member_failed(name, files::error_text(errno)));
  }
  if (!S_ISLNK(info.st_mode)) return {};
  std::string target(static_cast<size_t>(info.st_size) + 1, '\0');
  ssize_t length = ::readlinkat(target_folder, target_leaf.c_str(), target.data(), target.size());
  if (length < 0) return fail(member_failed(name, files::error_text(errno)));
  // A target that grew since the stat is not the one checked.
  if (static_cast<size_t>(length) >= target.size()) return fail(member_error(name, "links outside the folder"));
  target.resize(static_cast<size_t>(length));
  if (!link_stays_inside(parts, target)) return fail(member_error(name, "links outside the folder"));
  return {};
}

Status unpack_member(archive* a, archive_entry* entry, int root, Budget& budget) {
  const char* raw_name = archive_entry_pathname(entry);
  std::string name = raw_name != nullptr ? raw_name : "";
  if (++budget.members > budget.limits.members) {
    return fail(member_error(name, "takes the package past " + std::to_string(budget.limits.members) + " members"));
  }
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
    if (auto checked = check_hard_link_target(target_folder->get(), target->back(), *parts, name); !checked) {
      return checked;
    }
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
  if (type == AE_IFREG) return write_file(a, entry, folder->get(), leaf, name, budget);
  return fail(member_error(name, "is neither a file, a folder nor a link"));
}

}  // namespace

Status unpack(std::string_view package, const std::filesystem::path& into, const UnpackLimits& limits) {
  std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
  if (!a) return fail("could not read the package");
  archive_read_support_format_tar(a.get());
  archive_read_support_filter_gzip(a.get());
  if (archive_read_open_memory(a.get(), package.data(), package.size()) != ARCHIVE_OK) {
    return fail("unreadable package: " + reader_error(a.get()));
  }
  Fd root(::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.get() < 0) return fail(files::error_text(errno));
  Budget budget{limits};
  archive_entry* entry = nullptr;
  while (true) {
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) return {};
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return fail("unreadable package: " + reader_error(a.get()));
    if (auto done = unpack_member(a.get(), entry, root.get(), budget); !done) return done;
  }
}

}  // namespace updater

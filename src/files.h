#pragma once
// File-system steps the stores share. Error texts are the system's own
// ("No such file or directory"), with nothing added.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "result.h"

namespace files {

// Owns a file descriptor and closes it on every path out; -1 holds none.
// Close errors are not reported: after a successful fsync they cannot lose data.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes the descriptor now; the Fd then holds none.
  void close();

 private:
  int fd_ = -1;
};

// The system's text for an errno value.
std::string error_text(int error_number);

// Whether any file-system entry exists at `path` (a dangling symbolic link counts).
bool entry_exists(const std::filesystem::path& path);

// Reads the whole file. Fails with the system's error text.
// With `spare`, the string has room for that many more bytes without growing.
Result<std::string> read_all(const std::filesystem::path& path, size_t spare = 0);

// Creates `dir` and any missing parents. The empty path names the current
// directory and needs nothing. Fails with the system's error text.
Status create_dirs(const std::filesystem::path& dir);

// Creates an empty file at `path` unless one is there; an existing file keeps its content.
Status touch(const std::filesystem::path& path);

// Replaces the content of `path` with `text` through a temporary file in the
// same directory renamed over it: readers see the old or the new content, and
// a failure leaves the old file as it was. Does not create the directory.
// Safe for concurrent use; of two concurrent replacements the last rename wins.
// A symbolic link is followed: its target is replaced and the link stays. A
// file that may not be written (read-only) fails with the system's text and
// is left alone. Temporaries that earlier saves left behind are removed first.
Status replace_contents(const std::filesystem::path& path, std::string_view text);

// Before a save replaces `path`: a file there whose text `readable` rejects (a hand edit gone wrong,
// a newer version's file) was read as empty or as the defaults, and the save would lose what it
// holds, so that text is kept beside it in "NAME.unreadable" (the latest such file only) and one
// line says so. A file that is readable, missing or cannot be read is left to the save.
void keep_if_unreadable(const std::filesystem::path& path, const std::function<bool(std::string_view)>& readable);

// Removes the temporaries that replace_contents of `path` left behind when its
// process died mid-way; those of saves still running are kept.
void remove_stale_temporaries(const std::filesystem::path& path);

// Writes all of `data` to `fd`, continuing after short writes and EINTR.
// Fails with the system's error text.
Status write_all(int fd, std::string_view data);

}  // namespace files

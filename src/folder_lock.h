#pragma once
// One program per data folder: advisory locks on the folder itself and on a
// file in it, held for as long as the process lives. Two copies on one folder
// would each record the same key press, write its history line twice and
// share a model download's ".part" file; the session bus's single-instance
// name cannot stop that, since a copy started without that bus never sees it.

#include <filesystem>

#include "result.h"

namespace folder_lock {

// The file in the folder that also carries the lock; it stays empty.
inline constexpr const char* kFileName = ".lock";

// Held while it lives; the system releases it when the process ends, however
// it ends. The descriptors are not inherited by programs the process starts,
// so a restart (exec) releases it too. Movable, not copyable.
class Held {
 public:
  Held(int folder_fd, int file_fd) : folder_fd_(folder_fd), file_fd_(file_fd) {}
  ~Held();
  Held(Held&& other) noexcept;
  Held& operator=(Held&& other) noexcept;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  int folder_fd_ = -1;
  int file_fd_ = -1;
};

// What `hold` fails with when another process holds the folder.
inline constexpr const char* kTaken = "another copy of Ostrel Voice uses this data folder";

// Takes the folder `dir` (made when missing) without waiting: the folder
// itself, which can be locked whatever lies in it and also when it cannot be
// written, and the lock file where it can be opened, which covers a file
// system that locks only files opened for writing (NFS). Fails with kTaken
// when another process holds either, or with the system's text when neither
// can be had.
Result<Held> hold(const std::filesystem::path& dir);

}  // namespace folder_lock

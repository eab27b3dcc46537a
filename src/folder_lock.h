#pragma once
// One program per data folder: an advisory lock on a file in the folder, held
// for as long as the process lives. Two copies on one folder would each
// record the same key press, write its history line twice and share a model
// download's ".part" file; the session bus's single-instance name cannot stop
// that, since a copy started without that bus never sees it.

#include <filesystem>

#include "result.h"

namespace folder_lock {

// The file in the folder that carries the lock; it stays empty.
inline constexpr const char* kFileName = ".lock";

// Held while it lives; the system releases it when the process ends, however
// it ends. The descriptor is not inherited by programs the process starts, so
// a restart (exec) releases it too. Movable, not copyable.
class Held {
 public:
  explicit Held(int fd) : fd_(fd) {}
  ~Held();
  Held(Held&& other) noexcept;
  Held& operator=(Held&& other) noexcept;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  int fd_ = -1;
};

// What `hold` fails with when another process holds the folder.
inline constexpr const char* kTaken = "another copy of Ostrel Voice uses this data folder";

// Takes the folder `dir` (made when missing) without waiting. Fails with
// kTaken when another process holds it, or with the system's text.
Result<Held> hold(const std::filesystem::path& dir);

}  // namespace folder_lock

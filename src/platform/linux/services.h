#pragma once
// The Linux desktop back end of every platform interface but the shell and
// the status-bar icon, which the shell fills in itself.

#include <filesystem>
#include <memory>

#include "platform/services.h"

namespace platform::linux_backend {

struct Options {
  // The program the login item starts; empty: the running program (/proc/self/exe).
  std::filesystem::path program;
};

// Owns one instance of each back end; destroy it after everything that uses them.
class Backends {
 public:
  explicit Backends(const Options& options);
  ~Backends();
  Backends(const Backends&) = delete;
  Backends& operator=(const Backends&) = delete;

  // Points every member of `services` this back end provides at its own
  // instance; `shell` and `engines` are left as they are.
  void fill(Services& services) const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// Builds the Linux back ends. Opening the display, the audio host and the
// accessibility bus is left to the first call that needs them, so this never fails.
std::unique_ptr<Backends> make_services(const Options& options = {});

}  // namespace platform::linux_backend

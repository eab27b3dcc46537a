// The Linux self-update swap: /proc/self/exe for the executable, an atomic
// exchange of the two folders (renameat2 with RENAME_EXCHANGE, and nothing
// less), execv to start again.

#include "platform/self_update.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "files.h"

namespace platform {
namespace {

class LinuxSelfUpdate final : public SelfUpdate {
 public:
  LinuxSelfUpdate(Result<std::filesystem::path> executable, std::vector<std::string> args)
      : executable_(std::move(executable)), args_(std::move(args)) {
    if (executable_) path_c_ = executable_->string();
    for (std::string& arg : args_) argv_.push_back(arg.data());
    if (argv_.empty()) argv_.push_back(path_c_.data());
    argv_.push_back(nullptr);
  }

  Result<std::filesystem::path> executable() const override { return executable_; }

  Status swap_in(const std::filesystem::path& staged, const std::filesystem::path& installed) override {
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) == 0) return {};
    const int error = errno;
    // Without the exchange (NFS and some FUSE file systems), any sequence of
    // plain renames passes through a moment with no application folder at
    // all, and a stop there leaves the user without the program: such a
    // folder is not updated in place.
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
      return fail("the application folder's file system cannot swap two folders in one step (" +
                  files::error_text(error) + "); install the new version by hand");
    }
    return fail(files::error_text(error));
  }

  Status relaunch() override {
    if (!executable_) return fail(executable_.error());
    ::execv(path_c_.c_str(), argv_.data());
    return fail(files::error_text(errno));
  }

 private:
  Result<std::filesystem::path> executable_;
  std::vector<std::string> args_;
  std::string path_c_;
  std::vector<char*> argv_;
};

Result<std::filesystem::path> own_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("the running executable is unknown: " + error.message());
  return path;
}

// The arguments this process started with, from /proc/self/cmdline.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') {
      args.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return args;
}

}  // namespace

std::unique_ptr<SelfUpdate> make_system_self_update() {
  return std::make_unique<LinuxSelfUpdate>(own_executable(), own_arguments());
}

std::unique_ptr<SelfUpdate> make_system_self_update(std::filesystem::path executable, std::vector<std::string> args) {
  return std::make_unique<LinuxSelfUpdate>(std::move(executable), std::move(args));
}

}  // namespace platform

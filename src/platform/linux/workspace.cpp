// The front application from the window manager's _NET_ACTIVE_WINDOW and that
// window's WM_CLASS; programs started with posix_spawn.
#include <spawn.h>
#include <sys/wait.h>

#include <mutex>
#include <thread>

#include "files.h"
#include "platform/linux/backends.h"
#include "platform/linux/x11.h"

extern char** environ;

namespace platform::linux_backend {
namespace {

class XWorkspace final : public Workspace {
 public:
  // The class name of the active window's application ("XTerm", "Gedit"), the
  // nearest X has to an application's display name. None without a window
  // manager that names the active window, or when that window has gone.
  std::optional<std::string> frontmost_app_name() override {
    std::lock_guard lock(mutex_);
    if (!display_) display_ = x11::open_display();
    if (!display_) return std::nullopt;
    Display* dpy = display_.get();
    const auto active = x11::active_window(dpy);
    if (!active) return std::nullopt;
    const Window window = *active;

    XClassHint hint{nullptr, nullptr};
    // A stale value may name a window that has closed: the call then fails.
    if (XGetClassHint(dpy, window, &hint) == 0) return std::nullopt;
    std::optional<std::string> name;
    if (hint.res_class != nullptr && hint.res_class[0] != '\0') {
      name = hint.res_class;
    } else if (hint.res_name != nullptr && hint.res_name[0] != '\0') {
      name = hint.res_name;
    }
    if (hint.res_class != nullptr) XFree(hint.res_class);
    if (hint.res_name != nullptr) XFree(hint.res_name);
    return name;
  }

  Status spawn(const std::string& program, const std::vector<std::string>& args) override {
    // The system's "open" command is xdg-open here.
    const std::string path = program == "open" ? "xdg-open" : program;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0) return fail(files::error_text(error));
    // Not waited for, but reaped once it ends.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return {};
  }

 private:
  std::mutex mutex_;
  x11::DisplayPtr display_;
};

}  // namespace

std::unique_ptr<Workspace> make_x_workspace() { return std::make_unique<XWorkspace>(); }

}  // namespace platform::linux_backend

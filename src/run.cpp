// The program's assembly on the Linux desktop: the shell over GTK and
// WebKitGTK, the platform back ends, the task runtime and the one App.

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <utility>

#include <glib-unix.h>
#include <glib.h>

#include "config/app_config.h"
#include "config/assets.h"
#include "folder_lock.h"
#include "inject.h"
#include "lib.h"
#include "logging.h"
#include "orchestrator/copy_last.h"
#include "pictures.h"
#include "platform/linux/desktop_shell.h"
#include "platform/linux/services.h"
#include "platform/linux/x11_shortcuts.h"
#include "platform/pasteboard.h"
#include "platform/self_update.h"
#include "platform/services.h"
#include "runtime/runtime.h"
#include "settings.h"
#include "updater/updater.h"

namespace lib {
namespace {

constexpr size_t kConfigStack = 8 * 1024 * 1024;

struct ConfigJob {
  Result<config::AppConfig> result = fail("not built");
};

void* build_config_thread(void* data) {
  static_cast<ConfigJob*>(data)->result = config::build_config();
  return nullptr;
}

// The configuration is one large value; it is built on a thread with a
// generous stack and joined at once.
Result<config::AppConfig> build_config_on_large_stack() {
  ConfigJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_config_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail("cannot start the configuration thread");
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

// A request to end the program (the session's kill, a task manager, Ctrl+C in
// a terminal) ends it the way its Quit does: what it holds on the clipboard
// goes to the desktop's clipboard manager, a download stops, the engines
// unload. Should that way hang, the next signal ends the process at once. A
// signal the program was started ignoring (nohup, a background job) stays
// ignored.
void quit_on_signals(platform::linux_desktop::DesktopShell& shell) {
  struct Quit {
    platform::linux_desktop::DesktopShell* shell;
    int signal;
    bool asked = false;
  };
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction inherited {};
    if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    auto* quit = new Quit{&shell, signal};  // lives as long as the process
    g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          auto* q = static_cast<Quit*>(data);
          if (std::exchange(q->asked, true)) _exit(128 + q->signal);
          q->shell->exit(0);
          return G_SOURCE_CONTINUE;
        },
        quit);
  }
}

[[noreturn]] void fatal(std::string_view message, std::string_view detail = {}) {
  if (detail.empty()) {
    logging::write_line(message);
  } else {
    logging::line("{}: {}", message, detail);
  }
  std::fflush(nullptr);
  _exit(1);
}

}  // namespace

int run() {
  g_set_prgname("ostrel-voice");
  g_set_application_name("Ostrel Voice");
  if (auto gtk = platform::linux_desktop::DesktopShell::init_gtk(); !gtk) {
    fatal("error while building Ostrel Voice", gtk.error());
  }
  auto config = build_config_on_large_stack();
  if (!config) fatal("error while building Ostrel Voice", config.error());

  platform::linux_desktop::DesktopShell shell(*config, assets::table());
  // A second start only brings the running copy's main window forward.
  if (!shell.claim_single_instance(config->identifier)) {
    std::fflush(nullptr);
    _exit(0);
  }
  // A copy that did not see the running one on the bus (started without the
  // session's bus, or from another login) stops here, before it touches the
  // folder. A legacy folder is moved into place first: the lock lives in it.
  settings::migrate_data_dir();
  const auto data_dir = settings::data_dir();
  auto data_folder = folder_lock::hold(data_dir);
  if (!data_folder && data_folder.error() == folder_lock::kTaken) fatal(folder_lock::kTaken, data_dir.string());
  if (!data_folder) logging::line("could not hold the data folder: {}", data_folder.error());
  auto backends = platform::linux_backend::make_services();
  platform::Services services;
  services.shell = &shell;
  backends->fill(services);
  runtime::Runtime runtime;
  orchestrator::App app;
  orchestrator::AppHandle handle{services, runtime, app};

  // Self-update: its system part is made now, before an install could move
  // the folder this executable runs from.
  auto self_update = platform::make_system_self_update();
  updater::UpdateState update_state;
  const updater::Config update_config{config->version_text, config->update_endpoints.front(),
                                      config->update_public_key};
  const updater::Handle updates{handle, update_state, update_config, *self_update};
  app.self_update = &updates;

  // The system-wide shortcuts report to the copy-last handler on the main thread.
  auto shortcuts = platform::linux_desktop::X11Shortcuts::open([&shell](std::function<void()> fn) {
    shell.run_on_main(std::move(fn));
  });
  if (shortcuts) {
    (*shortcuts)->set_handler([handle](const platform::Shortcut& shortcut, platform::ShortcutState state) {
      orchestrator::handle_copy_last_shortcut(handle, shortcut, state);
    });
    services.shortcuts = shortcuts->get();
  } else {
    logging::line("system-wide shortcuts unavailable: {}", shortcuts.error());
  }

  // The program's own icon, as an application bundle carries it: the dark
  // variant, which the icon choice then changes only when it differs.
  (void)shell.set_app_icon(pictures::icon_dark_png());
  shell.set_handlers(shell_handlers(handle));
  quit_on_signals(shell);
  if (auto setup = setup_app(handle); !setup) fatal("error while building Ostrel Voice", setup.error());
  const int code = shell.run_loop();
  // What the user copied outlives the program where a clipboard manager runs,
  // also when the program quits right after a paste.
  inject::restore_now(handle);
  services.pasteboard->keep_after_exit();
  std::fflush(nullptr);
  if (shell.restart_requested()) {
    // Starts the program from its installed folder, which holds the new
    // version after an update; returns only on failure.
    if (auto relaunched = self_update->relaunch(); !relaunched) {
      logging::line("restart failed: {}", relaunched.error());
    }
  }
  // Detached threads (the icon thread, the runtime's tasks) may still be
  // running; ending here spares them the static destructors.
  _exit(code);
}

}  // namespace lib

// The entry point the executable looks up in the program library.
extern "C" __attribute__((visibility("default"))) int ostrel_program_main() { return lib::run(); }


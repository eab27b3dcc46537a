/*
 * Picks a light or a dark dock icon from the appearance settings, the desktop's colour scheme and
 * the moon's phase. start applies the settings once, then runs a detached thread that re-evaluates
 * them every 20 seconds. refresh stores new settings under current_mutex and applies them at once.
 * apply records the variant and, only when it changes, passes set_dock_icon to the main thread,
 * since set_dock_icon refuses to run anywhere else.
 */
#include "app_icon.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include "logging.h"
#include "pictures.h"
#include "platform/services.h"
#include "platform/shell.h"

extern char** environ;

namespace app_icon {
namespace {

constexpr int64_t REFERENCE_NEW_MOON_MS = 947'182'440'000;
constexpr double SYNODIC_MONTH_MS = 2'551'442'876.8992;

std::mutex current_mutex;
std::optional<settings::Appearance> current;
// Holds the last applied Variant as a byte, and is 0 until the first apply.
std::atomic<uint8_t> applied_variant{0};

int64_t now_unix_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

Variant evaluate(const settings::Appearance& appearance) {
  const bool dark = system_is_dark();
  return choose(appearance, dark, moon_fraction(now_unix_ms()));
}

// The standard output of `argv`, run without a shell; empty on any failure.
std::string run_for_output(const char* const argv[]) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  pid_t pid = 0;
  // posix_spawnp searches PATH and runs no shell. In the child, stdout is the pipe's write end,
  // stderr goes to /dev/null, and the read end is closed.
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end so that read sees end of file once the child exits.
  close(pipe_fds[1]);
  std::string out;
  if (rc == 0) {
    char buffer[256];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, size_t(n));
    waitpid(pid, nullptr, 0);
  }
  close(pipe_fds[0]);
  return out;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    // Only the text is lowercased, so the suffix must be passed in lower case.
    if (std::tolower(static_cast<unsigned char>(text[text.size() - suffix.size() + i])) != suffix[i]) return false;
  }
  return true;
}

}  // namespace

double moon_fraction(int64_t unix_ms) {
  // Gives the fraction of a synodic month since REFERENCE_NEW_MOON_MS: 0 at that instant and 0.5
  // half a month later.
  const int64_t since_reference = unix_ms < 0 ? -REFERENCE_NEW_MOON_MS : unix_ms - REFERENCE_NEW_MOON_MS;
  const double cycles = static_cast<double>(since_reference) / SYNODIC_MONTH_MS;
  double fraction = cycles - std::trunc(cycles);
  // trunc keeps the sign, so times before the reference leave a negative remainder; adding 1
  // brings it into [0, 1).
  if (fraction < 0) fraction += 1;
  return fraction;
}

Variant choose(const settings::Appearance& appearance, bool system_dark, double moon) {
  using settings::IconMode;
  switch (appearance.icon) {
    case IconMode::Appearance:
      switch (appearance.mode) {
        case settings::AppearanceMode::Dark: return Variant::Dark;
        case settings::AppearanceMode::Light: return Variant::Light;
        case settings::AppearanceMode::System: return system_dark ? Variant::Dark : Variant::Light;
      }
      return Variant::Dark;
    // Light covers the middle half of the cycle: 0.5 gives Light, while 0.1 and 0.8 give Dark.
    case IconMode::Moon: return moon >= 0.25 && moon < 0.75 ? Variant::Light : Variant::Dark;
    case IconMode::NoMoon: return Variant::Dark;
    case IconMode::FullMoon: return Variant::Light;
  }
  return Variant::Dark;
}

// The desktop's counterpart of the system interface style: the GNOME colour
// scheme, and for desktops that only set a theme, a dark theme's name.
bool system_is_dark() {
  const char* scheme[] = {"gsettings", "get", "org.gnome.desktop.interface", "color-scheme", nullptr};
  std::string value = run_for_output(scheme);
  if (value.find("prefer-dark") != std::string::npos) return true;
  // A light scheme the user chose holds over the theme's name.
  if (value.find("prefer-light") != std::string::npos) return false;
  const char* theme[] = {"gsettings", "get", "org.gnome.desktop.interface", "gtk-theme", nullptr};
  value = run_for_output(theme);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\'')) value.pop_back();
  return ends_with_ignoring_case(value, "-dark");
}

Variant applied() { return static_cast<Variant>(applied_variant.load()); }

void apply(const orchestrator::AppHandle& handle, Variant variant) {
  const auto wanted = static_cast<uint8_t>(variant);
  const uint8_t before = applied_variant.load();
  if (before == wanted) return;
  applied_variant.store(wanted);
  // A first apply of Dark only records the variant and leaves the current icon alone.
  if (before == 0 && variant == Variant::Dark) return;
  const bool light = variant == Variant::Light;
  handle.shell().run_on_main([handle, light] { set_dock_icon(handle, light); });
}

void set_dock_icon(const orchestrator::AppHandle& handle, bool light) {
  auto& shell = handle.shell();
  if (!shell.on_main_thread()) {
    logging::write_line("app icon: set_dock_icon called off the main thread");
    return;
  }
  (void)shell.set_app_icon(light ? pictures::icon_light_png() : pictures::icon_dark_png());
}

void refresh(const orchestrator::AppHandle& handle, const settings::Appearance& appearance) {
  {
    std::lock_guard lock(current_mutex);
    current = appearance;
  }
  apply(handle, evaluate(appearance));
}

void start(const orchestrator::AppHandle& handle, const settings::Appearance& appearance) {
  refresh(handle, appearance);
  try {
    // The thread copies the settings under the lock and evaluates outside it, so refresh never
    // waits on the gsettings processes that evaluate spawns.
    std::thread([handle] {
      pthread_setname_np(pthread_self(), "app-icon");
      while (true) {
        std::this_thread::sleep_for(std::chrono::seconds(20));
        std::optional<settings::Appearance> copy;
        {
          std::lock_guard lock(current_mutex);
          copy = current;
        }
        if (!copy) continue;
        apply(handle, evaluate(*copy));
      }
    }).detach();
  } catch (const std::system_error&) {
    logging::write_line("spawn app-icon thread");
    std::abort();
  }
}

}  // namespace app_icon

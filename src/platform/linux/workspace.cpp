// The front application from the window manager's _NET_ACTIVE_WINDOW: that
// window's WM_CLASS, named as the desktop names it by the application's
// desktop entry; programs started with posix_spawn.
#include <gio/gdesktopappinfo.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>

#include "files.h"
#include "platform/linux/backends.h"
#include "platform/linux/x11.h"
#include "text.h"

extern char** environ;

namespace platform::linux_backend {
namespace {

// What X tells of the active window: WM_CLASS's instance and class names and
// the process that says it owns the window.
struct FrontWindow {
  std::string instance;
  std::string class_name;
  std::optional<long> pid;
};

// Window classes (lowercased) of the applications that take Shift+Insert for
// paste and Control+V for something else: terminals, which pass Control+V to
// the program they run, and Emacs, which scrolls with it.
constexpr std::string_view SHIFT_INSERT_CLASSES[] = {
    "xterm",         "uxterm",          "urxvt",         "rxvt",           "st",          "st-256color",
    "gnome-terminal", "gnome-terminal-server", "kgx",    "org.gnome.console", "mate-terminal", "xfce4-terminal",
    "lxterminal",    "sakura",          "terminator",    "tilix",          "guake",       "tilda",
    "roxterm",       "qterminal",       "konsole",       "yakuake",        "kitty",       "alacritty",
    "terminology",   "org.wezfurlong.wezterm", "wezterm", "foot",          "cool-retro-term", "x-terminal-emulator",
    "emacs",
};

// The program a process runs: its executable's file name and full path, or
// what the kernel calls it when the executable cannot be read (another
// user's process).
struct Program {
  std::string name;
  std::filesystem::path path;  // empty when unknown
};

std::optional<Program> program_of(long pid) {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (!error) return Program{exe.filename().string(), exe};
  auto comm = files::read_all("/proc/" + std::to_string(pid) + "/comm");
  if (!comm || comm->empty()) return std::nullopt;
  if (comm->back() == '\n') comm->pop_back();
  return Program{*comm, {}};
}

// Whether the entry starts `program`: by name, or by the file its command
// leads to, as /usr/bin/emacs leads through the alternatives to emacs-gtk.
bool starts_program(GDesktopAppInfo* entry, const Program& program) {
  const char* executable = g_app_info_get_executable(G_APP_INFO(entry));
  if (executable == nullptr) return false;
  if (std::filesystem::path(executable).filename() == program.name) return true;
  if (program.path.empty()) return false;
  gchar* found = g_find_program_in_path(executable);
  if (found == nullptr) return false;
  std::error_code error;
  const auto resolved = std::filesystem::canonical(found, error);
  g_free(found);
  return !error && resolved == program.path;
}

struct AppInfoList {
  GList* list = g_app_info_get_all();
  ~AppInfoList() { g_list_free_full(list, g_object_unref); }
};

// Whether every argument after the program is a field code ("%U"), which the
// launcher fills with files: the entry starts the application as it is.
bool starts_plainly(GDesktopAppInfo* entry) {
  const char* line = g_app_info_get_commandline(G_APP_INFO(entry));
  if (line == nullptr) return false;
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(line, nullptr, &argv, nullptr)) return false;
  bool plain = true;
  for (gchar** arg = argv + 1; *arg != nullptr && plain; ++arg) {
    const std::string_view a(*arg);
    plain = a.size() == 2 && a[0] == '%';
  }
  g_strfreev(argv);
  return plain;
}

// How much an entry that starts the window's program looks like the
// application itself, rather than one of its dialogs: shown in menus, not a
// settings entry, started without options, named after the window's class.
int application_rank(GDesktopAppInfo* entry, const FrontWindow& window) {
  int rank = 0;
  if (!g_desktop_app_info_get_nodisplay(entry)) rank += 8;
  const char* categories = g_desktop_app_info_get_categories(entry);
  // Appended, not concatenated: GCC 12 at -O3 takes `";" + std::string(...)`
  // for an overlapping copy (-Werror=restrict).
  std::string list = ";";
  if (categories != nullptr) list += categories;
  if (!list.ends_with(';')) list += ';';
  if (list.find(";Settings;") == std::string::npos) rank += 4;
  if (starts_plainly(entry)) rank += 2;
  const char* name = g_app_info_get_name(G_APP_INFO(entry));
  if (name != nullptr && !window.class_name.empty() && text::ascii_lower(name) == text::ascii_lower(window.class_name)) {
    rank += 1;
  }
  return rank;
}

// Of `candidates`, the one a user calls the application: among those that
// start the window's program when any does, the best ranked, the first of
// equals. Null for none.
GDesktopAppInfo* application_entry(const std::vector<GDesktopAppInfo*>& candidates, const FrontWindow& window,
                                   const std::optional<Program>& program) {
  const bool any_starts =
      program && std::ranges::any_of(candidates, [&](GDesktopAppInfo* e) { return starts_program(e, *program); });
  GDesktopAppInfo* best = nullptr;
  int best_rank = -1;
  for (auto* entry : candidates) {
    if (any_starts && !starts_program(entry, *program)) continue;
    if (const int rank = application_rank(entry, window); rank > best_rank) {
      best = entry;
      best_rank = rank;
    }
  }
  return best;
}

// The desktop entry of the window's application, as desktops match them: by
// the entry's StartupWMClass, then by its file name against the window's
// class, then by the program it starts against the window's process. Several
// entries may match one way (Emacs's own and its client's share the class
// "Emacs"; Mousepad's own and its settings dialog's, "mousepad --preferences",
// start one program): application_entry decides. Null when none matches; a
// reference the caller releases.
GDesktopAppInfo* desktop_entry_of(const FrontWindow& window) {
  AppInfoList all;
  std::vector<GDesktopAppInfo*> entries;
  for (GList* item = all.list; item != nullptr; item = item->next) {
    if (G_IS_DESKTOP_APP_INFO(item->data)) entries.push_back(G_DESKTOP_APP_INFO(item->data));
  }
  auto found = [](GDesktopAppInfo* entry) { return G_DESKTOP_APP_INFO(g_object_ref(entry)); };
  const auto program = window.pid ? program_of(*window.pid) : std::nullopt;

  std::vector<GDesktopAppInfo*> by_wm_class;
  for (auto* entry : entries) {
    const char* wm_class = g_desktop_app_info_get_startup_wm_class(entry);
    if (wm_class != nullptr && (window.class_name == wm_class || window.instance == wm_class)) {
      by_wm_class.push_back(entry);
    }
  }
  if (auto* entry = application_entry(by_wm_class, window, program)) return found(entry);
  const std::string by_class = text::ascii_lower(window.class_name) + ".desktop";
  const std::string by_instance = text::ascii_lower(window.instance) + ".desktop";
  for (auto* entry : entries) {
    const char* id = g_app_info_get_id(G_APP_INFO(entry));
    if (id == nullptr) continue;
    const std::string lower = text::ascii_lower(id);
    if (lower == by_class || lower == by_instance) return found(entry);
  }
  if (!program) return nullptr;
  std::vector<GDesktopAppInfo*> by_program;
  for (auto* entry : entries) {
    if (starts_program(entry, *program)) by_program.push_back(entry);
  }
  auto* entry = application_entry(by_program, window, program);
  return entry != nullptr ? found(entry) : nullptr;
}

// What a System Settings address's section stands for, for the texts.
std::string_view settings_subject(std::string_view url) {
  if (url.ends_with("Privacy_Microphone")) return "the microphone";
  if (url.ends_with("Privacy_Accessibility")) return "Accessibility";
  if (url.ends_with("Privacy_ListenEvent")) return "Input Monitoring";
  return "it";
}

// The desktops' own settings for what the microphone hears: its sound panel,
// where the input device is chosen. X has nothing to grant for Accessibility
// or Input Monitoring, so no desktop has a pane for them.
struct SoundSettings {
  std::string_view desktop;  // as named in XDG_CURRENT_DESKTOP
  std::vector<std::string> argv;
};

const std::vector<SoundSettings>& sound_settings() {
  static const std::vector<SoundSettings> table = {
      {"GNOME", {"gnome-control-center", "sound"}},
      {"KDE", {"systemsettings", "kcm_pulseaudio"}},
      {"MATE", {"mate-volume-control"}},
      {"X-Cinnamon", {"cinnamon-settings", "sound"}},
      {"Cinnamon", {"cinnamon-settings", "sound"}},
  };
  return table;
}

// The non-empty parts of a colon-separated list, in order.
std::vector<std::string> colon_list(std::string_view rest) {
  std::vector<std::string> out;
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    if (colon != 0) out.emplace_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

// The desktops named by XDG_CURRENT_DESKTOP, in its order, lowercased.
std::vector<std::string> current_desktops() {
  const char* value = std::getenv("XDG_CURRENT_DESKTOP");
  std::vector<std::string> out = colon_list(value != nullptr ? value : "");
  for (auto& desktop : out) desktop = text::ascii_lower(desktop);
  return out;
}

// How long after a change of the entry folders GIO may still answer from before it.
constexpr auto ENTRIES_SETTLE = std::chrono::seconds(5);

// The folders that hold desktop entries ($XDG_DATA_HOME and each of
// $XDG_DATA_DIRS, "applications"), each with its modification time.
std::vector<std::pair<std::string, std::filesystem::file_time_type>> entry_folders() {
  std::vector<std::string> roots;
  if (const char* home = std::getenv("XDG_DATA_HOME"); home != nullptr && home[0] != '\0') {
    roots.emplace_back(home);
  } else if (const char* user = std::getenv("HOME"); user != nullptr) {
    roots.push_back(std::string(user) + "/.local/share");
  }
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  for (auto& dir : colon_list(dirs != nullptr && dirs[0] != '\0' ? dirs : "/usr/local/share:/usr/share")) {
    roots.push_back(std::move(dir));
  }
  std::vector<std::pair<std::string, std::filesystem::file_time_type>> out;
  for (const auto& root : roots) {
    std::error_code error;
    const std::string folder = root + "/applications";
    const auto changed = std::filesystem::last_write_time(folder, error);
    out.emplace_back(folder, error ? std::filesystem::file_time_type::min() : changed);
  }
  return out;
}

class XWorkspace final : public Workspace {
 public:
  // The name of the front application's desktop entry ("XTerm", "Firefox
  // ESR"), else its window's class name ("XTerm"). None without a window
  // manager that names the active window, or when that window has gone.
  std::optional<std::string> frontmost_app_name() override {
    const auto window = front_window();
    if (!window) return std::nullopt;
    if (auto name = entry_of(*window).name) return name;
    if (!window->class_name.empty()) return window->class_name;
    if (!window->instance.empty()) return window->instance;
    return std::nullopt;
  }

  // Shift+Insert for the applications of SHIFT_INSERT_CLASSES and for any
  // whose desktop entry calls it a terminal emulator.
  PasteChord front_paste_chord() override {
    const auto window = front_window();
    if (!window) return PasteChord::CommandV;
    for (const auto& name : {text::ascii_lower(window->class_name), text::ascii_lower(window->instance)}) {
      if (std::find(std::begin(SHIFT_INSERT_CLASSES), std::end(SHIFT_INSERT_CLASSES), name) !=
          std::end(SHIFT_INSERT_CLASSES)) {
        return PasteChord::ShiftInsert;
      }
    }
    return entry_of(*window).terminal ? PasteChord::ShiftInsert : PasteChord::CommandV;
  }

  // The address is Apple's: given to xdg-open it would open a web browser.
  // Only the desktop's own settings are started, and nothing where there are none.
  Status open_settings_pane(const std::string& url) override {
    const std::string no_pane = "this desktop has no settings pane for " + std::string(settings_subject(url));
    if (!url.ends_with("Privacy_Microphone")) return fail(no_pane);
    for (const auto& desktop : current_desktops()) {
      for (const auto& settings : sound_settings()) {
        if (text::ascii_lower(settings.desktop) != desktop) continue;
        const std::vector<std::string> args(settings.argv.begin() + 1, settings.argv.end());
        if (spawn(settings.argv.front(), args)) return {};
      }
    }
    return fail(no_pane);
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
  std::optional<FrontWindow> front_window() {
    std::lock_guard lock(mutex_);
    if (!display_) display_ = x11::open_display();
    if (!display_) return std::nullopt;
    Display* dpy = display_.get();
    const auto active = x11::active_window(dpy);
    if (!active) return std::nullopt;

    XClassHint hint{nullptr, nullptr};
    // A stale value may name a window that has closed: the call then fails.
    if (XGetClassHint(dpy, *active, &hint) == 0) return std::nullopt;
    FrontWindow out;
    if (hint.res_name != nullptr) out.instance = hint.res_name;
    if (hint.res_class != nullptr) out.class_name = hint.res_class;
    if (hint.res_class != nullptr) XFree(hint.res_class);
    if (hint.res_name != nullptr) XFree(hint.res_name);
    out.pid = x11::window_pid(dpy, *active);
    return out;
  }

  // What a window's desktop entry says. Reading every entry takes longer
  // than a paste may wait, so what was found is kept until an entry folder
  // changes (an entry added, removed or replaced). GIO notices such a change
  // through a file monitor of its own, a moment later: until then nothing is
  // kept, so that an answer from before the change does not stay.
  struct Entry {
    std::optional<std::string> name;
    bool terminal = false;
  };

  Entry entry_of(const FrontWindow& window) {
    const auto program = window.pid ? program_of(*window.pid) : std::nullopt;
    const std::string key = window.class_name + '\n' + window.instance + '\n' +
                            (program ? program->name + '\n' + program->path.string() : "");
    auto folders = entry_folders();
    std::lock_guard lock(entries_mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (folders != folders_) {
      entries_.clear();
      if (!folders_.empty()) folders_changed_ = now;
      folders_ = std::move(folders);
    }
    if (auto found = entries_.find(key); found != entries_.end()) return found->second;
    Entry out;
    if (GDesktopAppInfo* entry = desktop_entry_of(window)) {
      if (const char* shown = g_app_info_get_name(G_APP_INFO(entry)); shown != nullptr && shown[0] != '\0') {
        out.name = shown;
      }
      const char* categories = g_desktop_app_info_get_categories(entry);
      out.terminal = categories != nullptr && std::string_view(categories).find("TerminalEmulator") !=
                                                  std::string_view::npos;
      g_object_unref(entry);
    }
    if (now - folders_changed_ > ENTRIES_SETTLE) entries_.emplace(key, out);
    return out;
  }

  std::mutex mutex_;
  x11::DisplayPtr display_;
  std::mutex entries_mutex_;
  std::map<std::string, Entry> entries_;  // by the window's class, instance and program
  std::vector<std::pair<std::string, std::filesystem::file_time_type>> folders_;
  std::chrono::steady_clock::time_point folders_changed_{};
};

}  // namespace

std::unique_ptr<Workspace> make_x_workspace() { return std::make_unique<XWorkspace>(); }

}  // namespace platform::linux_backend

#pragma once
// The desktop web-view shell, as far as the program's logic needs it: events
// to the pages, windows by label, the application menu, the status-bar icon,
// the activation policy, the application's exit, and the main
// (user-interface) thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "platform/tray.h"
#include "result.h"

namespace platform {

// A window position: logical (points) or physical (whole device pixels).
struct WindowPosition {
  enum class Unit { Logical, Physical };
  Unit unit = Unit::Logical;
  double x = 0;
  double y = 0;
  bool operator==(const WindowPosition&) const = default;
};

// A monitor's area in physical pixels and its scale factor.
struct Monitor {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  double scale = 1;
};

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

// Everything a web-view window can be created with. Sizes are logical points.
struct WindowOptions {
  std::string label{};
  std::string url{};  // relative to the compiled-in assets ("index.html?window=main")
  std::string title{};
  double width = 800;
  double height = 600;
  std::optional<std::pair<double, double>> min_size{};
  bool visible = false;
  bool decorations = true;
  bool transparent = false;  // window and web view
  bool always_on_top = false;
  bool focusable = true;
  bool all_workspaces = false;
  bool shadow = true;
  // Title bar drawn by the page over the content, its text hidden.
  bool title_bar_overlay = false;
  std::optional<Rgba> background{};
  // Where the page's own window buttons sit, from the left and the top.
  std::optional<std::pair<double, double>> traffic_lights{};
  // Created hidden, its page is loaded when it is first shown rather than now.
  bool load_on_first_show = false;
  // A window that is not focusable (the HUD) is drawn from its first show on; with this, from its
  // creation, so that its first show finds the graphics driver's shaders compiled.
  bool draw_before_first_show = false;
  bool operator==(const WindowOptions&) const = default;
};

// Regular: the program shows in the task bar / switcher while a window is up.
// Accessory: it lives only in the status bar.
enum class ActivationPolicy { Regular, Accessory };

// The About panel's texts; the panel takes the program's own name and icon.
struct AboutMetadata {
  std::string version{};
  std::string notice{};  // the maker's line
  std::string credits{};
  bool operator==(const AboutMetadata&) const = default;
};

// One entry of the application menu: a platform-standard item (its own caption,
// action and shortcut), a custom item reported by id, a separator or the About item.
struct AppMenuItem {
  enum class Kind { Standard, Custom, Separator, About };
  enum class Standard { None, Services, Hide, HideOthers, ShowAll, Undo, Redo, Cut, Copy, Paste, SelectAll,
                        Minimize, CloseWindow };
  Kind kind = Kind::Custom;
  Standard standard = Standard::None;
  std::string id{};
  std::string caption{};
  std::string accelerator{};  // accelerator text ("CmdOrCtrl+Q"), empty for none
  bool enabled = true;
  AboutMetadata about{};
  bool operator==(const AppMenuItem&) const = default;
};

struct AppSubmenu {
  std::string caption{};
  std::vector<AppMenuItem> items{};
  bool operator==(const AppSubmenu&) const = default;
};

// A click on the status-bar icon.
struct TrayClick {
  enum class Button { Left, Right, Middle };
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  bool pressed = true;  // press or release
};

// What the shell tells the program about the application's life.
struct RunEvent {
  enum class Kind { Exit, ExitRequested, Reopen };
  Kind kind = Kind::Exit;
  std::optional<int> exit_code{};  // ExitRequested: set when the program itself asked to exit
};

// The answer to a command: the result's JSON text, or the error text.
using CommandReply = std::function<void(Result<std::string>)>;

// The program's side of the shell's events. Every handler runs on the main thread.
struct ShellHandlers {
  // A command of a page with its arguments as the message held them (an
  // object unless the page sent something else); false when the name is not a
  // command (the shell then answers its own error). `reply` may be called
  // later, from any thread.
  std::function<bool(std::string_view name, const json::Value& args, CommandReply reply)> command;
  std::function<void(std::string_view id)> app_menu;
  std::function<void(std::string_view id)> tray_menu;
  std::function<void(const TrayClick& click)> tray_click;
  // The window asks to close; answer true to keep it open.
  std::function<bool(std::string_view label)> close_requested;
  // For ExitRequested, answer true to prevent the exit.
  std::function<bool(const RunEvent& event)> run_event;
};

struct TrayIconOptions {
  std::string id{};
  std::string_view png{};   // compiled-in picture bytes
  std::string_view warning_png{};
  bool template_image = true;
  std::string tooltip{};
};

class Shell {
 public:
  Shell() = default;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  virtual ~Shell() = default;

  // Delivers the event `name` with the compact JSON text `payload` to every
  // page of every window. Safe from any thread; does not wait for the pages.
  virtual Status emit(std::string_view name, std::string_view payload) = 0;

  // Shows or hides the window with this label ("hud", "main"). Safe from any
  // thread; fails when no such window exists.
  virtual Status show_window(std::string_view label) = 0;
  virtual Status hide_window(std::string_view label) = 0;

  // Runs `fn` on the main thread later (run_on_main) or now and waits for it
  // (run_on_main_sync; runs inline when called on the main thread).
  virtual void run_on_main(std::function<void()> fn) = 0;
  virtual void run_on_main_sync(std::function<void()> fn) = 0;

  // Window geometry, for placing the HUD. Safe from any thread. The defaults
  // suit a shell without windows.
  virtual bool has_window(std::string_view /*label*/) { return false; }
  virtual Status set_window_position(std::string_view /*label*/, WindowPosition /*position*/) {
    return fail("window not found");
  }
  // The primary monitor; none when the shell knows of none.
  virtual Result<std::optional<Monitor>> primary_monitor() { return std::optional<Monitor>(); }

  // The rest is used by start-up and the main-thread handlers. The defaults
  // suit a shell without a desktop (tests of the logic).

  // Whether the calling thread is the main thread.
  virtual bool on_main_thread() { return true; }
  virtual Status create_window(const WindowOptions& /*options*/) { return fail("windows are not supported"); }
  virtual Status set_ignore_cursor_events(std::string_view /*label*/, bool /*ignore*/) { return {}; }
  // Gives the window the keyboard focus.
  virtual Status focus_window(std::string_view /*label*/) { return {}; }
  virtual Status set_activation_policy(ActivationPolicy /*policy*/) { return {}; }
  virtual Status set_app_menu(const std::vector<AppSubmenu>& /*menu*/) { return {}; }
  // The picture of the program's windows and switcher entry (PNG bytes).
  virtual Status set_app_icon(std::string_view /*png*/) { return {}; }

  // Status-bar parts. Items are created first, then put into a menu, which
  // is attached to the icon.
  virtual Result<std::shared_ptr<MenuItem>> create_menu_item(std::string_view /*id*/, std::string_view /*caption*/,
                                                             bool /*enabled*/) {
    return fail("menus are not supported");
  }
  virtual Result<std::shared_ptr<MenuItem>> create_separator() { return fail("menus are not supported"); }
  virtual Result<std::shared_ptr<MenuItem>> create_about_item(std::string_view /*caption*/,
                                                              const AboutMetadata& /*about*/) {
    return fail("menus are not supported");
  }
  virtual Result<std::shared_ptr<Menu>> create_menu(const std::vector<std::shared_ptr<MenuItem>>& /*items*/) {
    return fail("menus are not supported");
  }
  virtual Result<std::shared_ptr<TrayIcon>> create_tray_icon(const TrayIconOptions& /*options*/,
                                                             std::shared_ptr<Menu> /*menu*/) {
    return fail("status-bar icons are not supported");
  }

  // Ends the event loop: the run handler sees ExitRequested with this code,
  // then Exit, and the process ends with `code`. Safe from any thread.
  virtual void exit(int /*code*/) {}
  // Ends the process and starts the program again from its installed files.
  virtual void restart() {}
};

// The shell's own error texts for commands it cannot hand to the program.
std::string unknown_command_error(std::string_view name);
std::string argument_error(std::string_view command, std::string_view key, std::string_view detail);

}  // namespace platform

#pragma once
// The desktop web-view shell, as far as the program's logic needs it: events
// to the pages, windows by label, and the main (user-interface) thread.
// Later slices (menus, the status-bar item, lifecycle) extend this interface.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
};

}  // namespace platform

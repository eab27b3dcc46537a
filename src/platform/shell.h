#pragma once
// The desktop web-view shell, as far as the program's logic needs it: events
// to the pages, windows by label, and the main (user-interface) thread.
// Later slices (menus, the status-bar item, lifecycle) extend this interface.

#include <functional>
#include <string>
#include <string_view>

#include "result.h"

namespace platform {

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
};

}  // namespace platform

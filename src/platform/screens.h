#pragma once
// The screens and the mouse pointer, in top-left global points.

#include <optional>
#include <vector>

#include "platform/geometry.h"

namespace platform {

struct Screen {
  Rect frame;          // the whole screen
  Rect visible_frame;  // without the menu bar, the Dock and panels
  bool operator==(const Screen&) const = default;
};

class Screens {
 public:
  Screens() = default;
  Screens(const Screens&) = delete;
  Screens& operator=(const Screens&) = delete;
  virtual ~Screens() = default;

  // Every screen, the primary one first. REQUIRES: the main thread.
  virtual std::vector<Screen> screens() = 0;
  // The screen that holds the window with keyboard focus; none without
  // screens. REQUIRES: the main thread.
  virtual std::optional<Screen> main_screen() = 0;
  // Where the mouse pointer is, read through a fresh event of the HID
  // state; none when the event cannot be made. Safe from any thread.
  virtual std::optional<Point> pointer_location() = 0;
};

}  // namespace platform

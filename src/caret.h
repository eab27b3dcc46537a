#pragma once
// Where the user is typing: the text caret of the focused element, or the
// mouse pointer in its place, and the work area of the screen that holds it.
// All in top-left global points.

#include <optional>

#include "platform/accessibility.h"
#include "platform/geometry.h"
#include "platform/screens.h"
#include "platform/shell.h"

namespace caret {

// Bounds every Accessibility query of one placement, so an unresponsive
// application delays the HUD by at most three of them.
inline constexpr double MESSAGING_TIMEOUT_S = 0.25;

enum class AnchorSource { Caret, Mouse };

struct Anchor {
  platform::Point point;
  AnchorSource source = AnchorSource::Caret;
  bool operator==(const Anchor&) const = default;
};

// The caret's rectangle (at the start of any selection) in the focused
// element; none when any step fails or the rectangle is all zeros.
std::optional<platform::Rect> caret_bounds(platform::Accessibility& accessibility);

// The caret's bottom-left corner, else the mouse pointer, else none.
std::optional<Anchor> anchor_point(platform::Accessibility& accessibility, platform::Screens& screens);

// The visible frame of the first screen that holds `point`, else of the main
// screen; none without screens. Its body runs on the main thread, the caller waiting.
std::optional<platform::Rect> work_area_containing(platform::Shell& shell, platform::Screens& screens,
                                                   std::optional<platform::Point> point);

}  // namespace caret

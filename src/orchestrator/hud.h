#pragma once
// Placing the HUD window near the text caret before it is shown.

#include <optional>

#include "orchestrator/app.h"
#include "platform/geometry.h"
#include "platform/shell.h"

namespace orchestrator {

// Moves the window "hud" next to where the user is typing: below the caret
// (or the mouse), above it when there is no room below, inside the work
// area; bottom centre without an anchor; bottom centre of the primary
// monitor without a work area; unchanged when even that is unknown. Does
// nothing when there is no such window. Called before every show of the HUD.
void position_hud(const AppHandle& handle);

// The logical window position for an anchor and a work area; none without an area.
std::optional<platform::WindowPosition> hud_position(std::optional<platform::Point> anchor,
                                                     std::optional<platform::Rect> area);

// The physical window position at the bottom centre of `monitor`.
platform::WindowPosition hud_position_on_monitor(const platform::Monitor& monitor);

}  // namespace orchestrator

#pragma once
// Placing the HUD window near the text caret before it is shown.

#include "orchestrator/app.h"

namespace orchestrator {

// Moves the window "hud" next to where the user is typing. Does nothing when
// there is no such window. Called before every show of the HUD.
void position_hud(const AppHandle& handle);

}  // namespace orchestrator

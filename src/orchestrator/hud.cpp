#include "orchestrator/hud.h"

namespace orchestrator {

// Placement near the caret needs the caret and screen interfaces, which do not
// exist yet; until they do the HUD stays where the shell last put it.
void position_hud(const AppHandle& /*handle*/) {}

}  // namespace orchestrator

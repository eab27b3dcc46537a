#pragma once
// Constructors of the single Linux back ends, each in a file of its own.

#include <filesystem>
#include <memory>

#include "platform/accessibility.h"
#include "platform/audio_input.h"
#include "platform/credential_store.h"
#include "platform/key_synth.h"
#include "platform/keyboard_tap.h"
#include "platform/login_item.h"
#include "platform/pasteboard.h"
#include "platform/permissions.h"
#include "platform/screens.h"
#include "platform/workspace.h"

namespace platform::linux_backend {

// An XDG autostart entry that starts `program`, under $XDG_CONFIG_HOME (or ~/.config).
std::unique_ptr<LoginItem> make_autostart_login_item(std::filesystem::path program);

}  // namespace platform::linux_backend

#pragma once
// Constructors of the single Linux back ends, each in a file of its own.

#include <filesystem>
#include <memory>

#include "platform/audio_input.h"
#include "platform/credential_store.h"
#include "platform/key_synth.h"
#include "platform/keyboard_tap.h"
#include "platform/linux/accessibility.h"
#include "platform/login_item.h"
#include "platform/pasteboard.h"
#include "platform/permissions.h"
#include "platform/screens.h"
#include "platform/workspace.h"

namespace platform::linux_backend {

// The sound server's sources (PulseAudio, or PipeWire's PulseAudio interface).
std::unique_ptr<AudioInput> make_pulse_input();
// The CLIPBOARD selection through GTK.
std::unique_ptr<Pasteboard> make_gtk_pasteboard();
// The PRIMARY selection through GTK, in the same way.
std::unique_ptr<Pasteboard> make_gtk_primary_selection();
// XTest key strokes.
std::unique_ptr<KeySynth> make_xtest_key_synth();
// The active window's application; programs started without a shell.
std::unique_ptr<Workspace> make_x_workspace();
// What stands in for each permission here; the microphone's is an input device of `audio`.
std::unique_ptr<Permissions> make_linux_permissions(AudioInput& audio);
// Monitors and the pointer through GDK.
std::unique_ptr<Screens> make_gdk_screens();
// The program's points have their origin at the primary monitor's top-left
// corner; X places windows and AT-SPI reports extents from the X screen's.
// This is that corner on the X screen (0, 0 without a display). Any thread.
std::pair<int, int> primary_origin();
// The keyboard tap over XInput2 and XKB.
std::unique_ptr<Keyboard> make_x_keyboard();
// An XDG autostart entry that starts `program`, under $XDG_CONFIG_HOME (or ~/.config).
std::unique_ptr<LoginItem> make_autostart_login_item(std::filesystem::path program);

}  // namespace platform::linux_backend

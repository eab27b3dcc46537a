#pragma once
// The caret through AT-SPI 2, asked over a connection to the accessibility
// bus that is this back end's own (GDBus, opened on first use and kept).
//
// Called on the thread that places the HUD: the hotkey's dispatch thread for
// a press, a runtime worker for a notice, GTK's main thread for the tray's
// retry. It shares nothing with GTK's accessibility bridge, which answers for
// this process's own windows on the main thread over libatspi's connection:
// that connection is the main loop's, and a wait on it from another thread
// races the bridge (which re-attaches it to the loop on a key event of our
// own window). This one is not libatspi's and no main loop drives it; GDBus
// lets any thread call on it, several at once. Each question waits at most
// the messaging time-out, on the main thread too, where it holds up the loop.
#include <memory>
#include <optional>
#include <vector>

#include "platform/accessibility.h"

namespace platform::linux_backend {

std::unique_ptr<Accessibility> make_atspi_accessibility();

// Of the applications on the accessibility bus, by process id (none where the
// bus did not say), the indexes of those to ask for the focused object: the
// front window's process alone where one of them is it, else every one; never
// this process (`self`), nor any when the front window is this process's.
std::vector<size_t> applications_to_ask(const std::vector<std::optional<long>>& pids, std::optional<long> front,
                                        long self);

// True when the session's accessibility bus answers.
bool accessibility_bus_answers();

}  // namespace platform::linux_backend

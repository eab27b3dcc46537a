#pragma once
// The caret through AT-SPI 2, asked over a connection to the accessibility
// bus that is this back end's own (GDBus, opened on first use and kept).
//
// Called on the thread that places the HUD (the hotkey's dispatch thread, or
// the runtime's for a retry), never on GTK's main thread. It shares nothing
// with GTK's accessibility bridge: the bridge answers for this process's own
// windows over libatspi's connection, which the main loop drives, and that
// connection is not safe to wait on from another thread; this one is not
// libatspi's and is attached to no main loop. GDBus lets several threads call
// on it at once; each question waits at most the messaging time-out.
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

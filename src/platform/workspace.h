#pragma once
// The running applications and starting programs.

#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace platform {

// The key stroke that pastes in an application.
enum class PasteChord {
  // Command+V; on X, Control+V, as Control stands for Command there.
  CommandV,
  // Shift+Insert, which terminals (and Emacs) take for paste: most of them
  // paste the PRIMARY selection with it, so the text goes there as well.
  ShiftInsert,
};

// Safe from any thread.
class Workspace {
 public:
  Workspace() = default;
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  virtual ~Workspace() = default;

  // The localized name of the front application; none when there is no front
  // application or it has no name.
  virtual std::optional<std::string> frontmost_app_name() = 0;
  // The key stroke that pastes in the front application.
  virtual PasteChord front_paste_chord() { return PasteChord::CommandV; }
  // Starts `program` with `args` (no shell; not waited for). Fails when it
  // cannot be started.
  virtual Status spawn(const std::string& program, const std::vector<std::string>& args) = 0;
  // Opens the system settings at `url`, a System Settings address
  // ("x-apple.systempreferences:…"), with the system's `open` command; a
  // failure to start it is ignored. Fails where the system has no such pane.
  virtual Status open_settings_pane(const std::string& url) {
    (void)spawn("open", {url});
    return {};
  }
};

}  // namespace platform

#pragma once
// System-wide shortcuts over key grabs on the X server's root window, on a
// connection and thread of their own. Presses and releases are handed to the
// handler through `post` (the shell's main thread).

#include <functional>
#include <memory>

#include "platform/global_shortcut.h"

namespace platform::linux_desktop {

// Whether another client holds a grab of the key with X key code `keycode`
// pressed with no modifier (the window manager's Print Screen): found by
// trying the grab for a moment on a connection of its own. False when the
// display cannot be reached.
bool key_grabbed_elsewhere(unsigned keycode);

class X11Shortcuts final : public GlobalShortcuts {
 public:
  using Post = std::function<void(std::function<void()>)>;
  // Fails when the display cannot be reached.
  static Result<std::unique_ptr<X11Shortcuts>> open(Post post);
  ~X11Shortcuts() override;

  void set_handler(Handler handler) override;
  Status register_shortcut(const Shortcut& shortcut) override;
  Status unregister_shortcut(const Shortcut& shortcut) override;
  bool is_registered(const Shortcut& shortcut) override;

  struct Impl;

 private:
  explicit X11Shortcuts(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::linux_desktop

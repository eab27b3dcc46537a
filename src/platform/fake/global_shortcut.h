#pragma once
// Shortcuts registered in memory; combinations can be marked as held by
// another client, and presses are delivered by the test.

#include <mutex>
#include <vector>

#include "platform/global_shortcut.h"

namespace platform::fake {

class FakeGlobalShortcuts final : public GlobalShortcuts {
 public:
  void set_handler(Handler handler) override;
  Status register_shortcut(const Shortcut& shortcut) override;
  Status unregister_shortcut(const Shortcut& shortcut) override;
  bool is_registered(const Shortcut& shortcut) override;

  // Registration of this combination fails as if another client held it.
  void hold_elsewhere(const Shortcut& shortcut);
  // Calls the handler as the desktop would for a key event.
  void fire(const Shortcut& shortcut, ShortcutState state);
  std::vector<Shortcut> registered() const;
  // "register X", "unregister X", in order.
  std::vector<std::string> log() const;

 private:
  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<Shortcut> registered_, held_;
  std::vector<std::string> log_;
};

}  // namespace platform::fake

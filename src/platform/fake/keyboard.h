#pragma once
// A scriptable keyboard: taps that a test feeds events into. Each event is
// delivered on the tap's own thread, as a system tap would.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/keyboard_tap.h"

namespace platform::fake {

class FakeKeyboard final : public Keyboard {
 public:
  FakeKeyboard();
  Result<std::unique_ptr<KeyboardTap>> create_tap(TapCallback on_event) override;
  KeyFacts key_facts(uint16_t keycode) override;
  // What key_facts answers for `keycode` from now on.
  void set_key_facts(uint16_t keycode, KeyFacts facts);

  // Makes later taps fail to be created (refused) or to attach to their loop.
  void refuse_taps(bool refuse);
  void fail_attach(bool fail);
  // Queues `event` for the running tap; false when no tap is running.
  bool deliver(const TapEvent& event);
  // How many times a tap was switched on (including re-enables).
  int enables() const;
  bool running() const;
  // Every event delivered so far has been through the tap's callback.
  bool idle() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform::fake

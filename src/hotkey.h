#pragma once
// The handle of a running hotkey listener, as far as the rest of the program
// reaches into it: values shared with the listener's tap callback.

#include <atomic>
#include <cstdint>
#include <memory>

namespace hotkey {

struct HotkeyHandle {
  // The dictation key the tap compares against.
  std::shared_ptr<std::atomic<uint16_t>> keycode = std::make_shared<std::atomic<uint16_t>>(61);
  // While set, the next key down is captured as the new dictation key.
  std::shared_ptr<std::atomic<bool>> capturing = std::make_shared<std::atomic<bool>>(false);
  // While set, Escape cancels the dictation.
  std::shared_ptr<std::atomic<bool>> cancellable = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace hotkey

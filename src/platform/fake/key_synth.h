#pragma once
// Records every posted key event; each step of making one can be made to fail.

#include <chrono>
#include <mutex>
#include <vector>

#include "platform/key_synth.h"

namespace platform::fake {

class FakeKeySynth final : public KeySynth {
 public:
  struct Posted {
    KeyEvent event;
    std::chrono::steady_clock::time_point at;
  };

  std::unique_ptr<KeyEventSource> create_source() override;
  void post(const KeyEvent& event) override;
  bool secure_input_enabled() override;
  void post_mask_key() override;

  void set_secure_input(bool on);
  // Modifiers "held" while events are made; they appear in each new event's flags.
  void set_held_flags(uint64_t flags);
  void fail_source(bool fail);
  void fail_key_down(bool fail);
  void fail_key_up(bool fail);

  std::vector<Posted> posted() const;
  int mask_keys() const;

 private:
  friend class FakeKeySource;
  mutable std::mutex mutex_;
  std::vector<Posted> posted_;
  uint64_t held_flags_ = 0;
  int mask_keys_ = 0;
  bool secure_ = false, fail_source_ = false, fail_down_ = false, fail_up_ = false;
};

}  // namespace platform::fake

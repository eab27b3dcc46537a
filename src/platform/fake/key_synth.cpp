/*
 * Records posted key events with the time they were posted, counts mask keys, and has flags that
 * make source creation or event making fail. A source keeps a reference to the synth and reads the
 * failure flags and held modifiers under the synth's mutex each time it makes an event, so
 * settings changed after create_source still apply, and the synth must outlive every source it
 * hands out.
 */
#include "platform/fake/key_synth.h"

namespace platform::fake {

class FakeKeySource final : public KeyEventSource {
 public:
  explicit FakeKeySource(FakeKeySynth& synth) : synth_(synth) {}
  std::optional<KeyEvent> keyboard_event(uint16_t keycode, bool key_down) override {
    std::lock_guard lock(synth_.mutex_);
    // Key-down and key-up failures are switched separately, and a failure comes back as no event.
    if (key_down ? synth_.fail_down_ : synth_.fail_up_) return std::nullopt;
    return KeyEvent{keycode, key_down, synth_.held_flags_};
  }

 private:
  FakeKeySynth& synth_;
};

std::unique_ptr<KeyEventSource> FakeKeySynth::create_source() {
  std::lock_guard lock(mutex_);
  if (fail_source_) return nullptr;
  return std::make_unique<FakeKeySource>(*this);
}

void FakeKeySynth::post(const KeyEvent& event) {
  std::lock_guard lock(mutex_);
  posted_.push_back({event, std::chrono::steady_clock::now()});
}

void FakeKeySynth::post_mask_key() {
  std::lock_guard lock(mutex_);
  ++mask_keys_;
}

int FakeKeySynth::mask_keys() const {
  std::lock_guard lock(mutex_);
  return mask_keys_;
}

bool FakeKeySynth::secure_input_enabled() {
  std::lock_guard lock(mutex_);
  return secure_;
}

void FakeKeySynth::set_secure_input(bool on) {
  std::lock_guard lock(mutex_);
  secure_ = on;
}

void FakeKeySynth::set_held_flags(uint64_t flags) {
  std::lock_guard lock(mutex_);
  held_flags_ = flags;
}

void FakeKeySynth::fail_source(bool fail) {
  std::lock_guard lock(mutex_);
  fail_source_ = fail;
}

void FakeKeySynth::fail_key_down(bool fail) {
  std::lock_guard lock(mutex_);
  fail_down_ = fail;
}

void FakeKeySynth::fail_key_up(bool fail) {
  std::lock_guard lock(mutex_);
  fail_up_ = fail;
}

std::vector<FakeKeySynth::Posted> FakeKeySynth::posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

}  // namespace platform::fake

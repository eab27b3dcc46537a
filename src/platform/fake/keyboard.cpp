/*
 * Lets a test feed key events to a tap whose run loop is a thread waiting on a condition variable.
 * FakeKeyboard, each tap and each stopper share one State through shared_ptr, so deliver pushes
 * onto the queue and wakes run, which hands each event to the tap's callback. Because the stopper
 * holds the State too, stop works from any thread even after the tap is gone. deliver accepts
 * events only while a tap is running.
 */
#include "platform/fake/keyboard.h"

#include <map>

namespace platform::fake {

struct FakeKeyboard::State {
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<TapEvent> queue;
  bool refuse = false;
  bool fail_attach = false;
  bool running = false;
  bool stopping = false;
  int enables = 0;
  std::map<uint16_t, KeyFacts> facts;
  bool handling = false;  // the callback runs for an event taken from the queue
};

namespace {

class Stopper final : public TapStopper {
 public:
  explicit Stopper(std::shared_ptr<FakeKeyboard::State> state) : state_(std::move(state)) {}
  void stop() override {
    std::lock_guard lock(state_->mutex);
    // This only sets the flag; run sees it when it wakes, leaves its loop and drops any events
    // still queued.
    state_->stopping = true;
    state_->wake.notify_all();
  }

 private:
  std::shared_ptr<FakeKeyboard::State> state_;
};

class FakeTap final : public KeyboardTap {
 public:
  FakeTap(std::shared_ptr<FakeKeyboard::State> state, TapCallback on_event)
      : state_(std::move(state)), on_event_(std::move(on_event)), stopper_(std::make_shared<Stopper>(state_)) {}

  Status attach_to_loop() override {
    std::lock_guard lock(state_->mutex);
    if (state_->fail_attach) return fail("no loop source");
    return {};
  }
  void enable() override {
    std::lock_guard lock(state_->mutex);
    ++state_->enables;
  }
  void run() override {
    std::unique_lock lock(state_->mutex);
    state_->running = true;
    // Clearing stopping here lets a tap run again after an earlier stop.
    state_->stopping = false;
    for (;;) {
      state_->wake.wait(lock, [&] { return state_->stopping || !state_->queue.empty(); });
      if (state_->stopping) break;
      TapEvent event = state_->queue.front();
      state_->queue.pop_front();
      state_->handling = true;
      // The lock is released around the callback so that deliver, stop and the queries can proceed
      // while it runs, and so the callback may call them itself.
      lock.unlock();
      on_event_(event);
      lock.lock();
      // handling stays true until the callback returns, so idle() reports false between popping an
      // event and finishing it, even though the queue is already empty.
      state_->handling = false;
    }
    state_->running = false;
    state_->queue.clear();
  }
  std::shared_ptr<TapStopper> stopper() override { return stopper_; }

 private:
  std::shared_ptr<FakeKeyboard::State> state_;
  TapCallback on_event_;
  std::shared_ptr<TapStopper> stopper_;
};

}  // namespace

FakeKeyboard::FakeKeyboard() : state_(std::make_shared<State>()) {}

Result<std::unique_ptr<KeyboardTap>> FakeKeyboard::create_tap(TapCallback on_event) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->refuse) return fail("listening refused");
  }
  return std::make_unique<FakeTap>(state_, std::move(on_event));
}

void FakeKeyboard::refuse_taps(bool refuse) {
  std::lock_guard lock(state_->mutex);
  state_->refuse = refuse;
}

void FakeKeyboard::fail_attach(bool fail) {
  std::lock_guard lock(state_->mutex);
  state_->fail_attach = fail;
}

bool FakeKeyboard::deliver(const TapEvent& event) {
  std::lock_guard lock(state_->mutex);
  // Refused while stopping, even if run has not yet woken, because run would discard the event.
  if (!state_->running || state_->stopping) return false;
  state_->queue.push_back(event);
  state_->wake.notify_all();
  return true;
}

int FakeKeyboard::enables() const {
  std::lock_guard lock(state_->mutex);
  return state_->enables;
}

bool FakeKeyboard::idle() const {
  std::lock_guard lock(state_->mutex);
  return state_->queue.empty() && !state_->handling;
}

bool FakeKeyboard::running() const {
  std::lock_guard lock(state_->mutex);
  return state_->running && !state_->stopping;
}

KeyFacts FakeKeyboard::key_facts(uint16_t keycode) {
  std::lock_guard lock(state_->mutex);
  auto found = state_->facts.find(keycode);
  return found != state_->facts.end() ? found->second : KeyFacts{};
}

void FakeKeyboard::set_key_facts(uint16_t keycode, KeyFacts facts) {
  std::lock_guard lock(state_->mutex);
  state_->facts[keycode] = std::move(facts);
}

}  // namespace platform::fake

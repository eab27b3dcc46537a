#include "hotkey.h"

#include <pthread.h>

#include <future>
#include <thread>

#include "logging.h"
#include "platform/key_synth.h"

namespace hotkey {
namespace {

constexpr uint16_t ESCAPE = platform::VK_ESCAPE;
constexpr uint64_t SECONDARY_FN = 0x800000;
constexpr std::string_view UNCODED_KEY = "hotkey capture cancelled: that key has no key code, choose another";

// The flag that tells whether a modifier key is held; 0 for other keys
// (Caps Lock, 57, is not a modifier here). Both keys of a kind share one flag.
uint64_t modifier_mask(uint16_t keycode);

// A key going down: a key-down, or a modifier whose flag is now set. A key
// or modifier coming up never makes a chord (it was held before the press).
bool goes_down(const platform::TapEvent& event) {
  if (event.type == platform::TapEventType::KeyDown) return true;
  const uint64_t mask = modifier_mask(event.keycode);
  return event.type == platform::TapEventType::FlagsChanged && mask != 0 && (event.flags & mask) != 0;
}

uint64_t modifier_mask(uint16_t keycode) {
  switch (keycode) {
    case 54:
    case 55: return platform::EVENT_FLAG_MASK_COMMAND;
    case 56:
    case 60: return platform::EVENT_FLAG_MASK_SHIFT;
    case 58:
    case 61: return platform::EVENT_FLAG_MASK_ALTERNATE;
    case 59:
    case 62: return platform::EVENT_FLAG_MASK_CONTROL;
    case 63: return SECONDARY_FN;
    default: return 0;
  }
}

}  // namespace

bool is_modifier(uint16_t keycode) { return modifier_mask(keycode) != 0; }

bool EventChannel::send(HotkeyEvent event) {
  {
    std::lock_guard lock(mutex_);
    if (receiver_closed_) return false;
    queue_.push_back(std::move(event));
  }
  ready_.notify_one();
  return true;
}

std::optional<HotkeyEvent> EventChannel::recv() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return !queue_.empty() || sender_closed_; });
  if (queue_.empty()) return std::nullopt;
  HotkeyEvent out = std::move(queue_.front());
  queue_.pop_front();
  return out;
}

std::optional<HotkeyEvent> EventChannel::recv_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, limit, [&] { return !queue_.empty() || sender_closed_; });
  if (queue_.empty()) return std::nullopt;
  HotkeyEvent out = std::move(queue_.front());
  queue_.pop_front();
  return out;
}

void EventChannel::close_sender() {
  {
    std::lock_guard lock(mutex_);
    sender_closed_ = true;
  }
  ready_.notify_all();
}

void EventChannel::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_closed_ = true;
  queue_.clear();
}

uint64_t now_ms() {
  static const auto origin = std::chrono::steady_clock::now();
  const auto elapsed = std::chrono::steady_clock::now() - origin;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// A press made while another modifier is held is a shortcut (Ctrl+Alt+T,
// Shift+Insert, Alt+Shift to switch layouts): typing, as a key that joins.
void TapDecoder::report_held_shortcut(uint64_t other_flags) {
  constexpr uint64_t SHORTCUT_FLAGS = platform::EVENT_FLAG_MASK_SHIFT | platform::EVENT_FLAG_MASK_CONTROL |
                                      platform::EVENT_FLAG_MASK_ALTERNATE | platform::EVENT_FLAG_MASK_COMMAND;
  if ((other_flags & SHORTCUT_FLAGS) == 0) return;
  joined_ = true;
  send(HotkeyEvent::Joined{});
}

void TapDecoder::send(HotkeyEvent event) { (void)events_->send(std::move(event)); }  // receiver gone: ignored

void TapDecoder::on_event(const platform::TapEvent& event, const std::function<void()>& reenable) {
  using Type = platform::TapEventType;
  if (event.type == Type::TapDisabledByTimeout || event.type == Type::TapDisabledByUserInput) {
    reenable();
    return;
  }
  if (event.type == Type::LayoutChanged) {
    send(HotkeyEvent::LayoutChanged{});
    return;
  }
  const uint16_t keycode = event.keycode;
  const uint16_t key = shared_.keycode->load();

  if (shared_.capturing->load()) {
    const uint64_t mask = modifier_mask(keycode);
    if (event.type == Type::KeyDown && keycode == platform::NO_VIRTUAL_KEY) {
      // Left armed, capture would take whatever listed key came next, even
      // one pressed much later in another application.
      shared_.capturing->store(false);
      logging::write_line(UNCODED_KEY);
      send(HotkeyEvent::CaptureCancelled{});
    } else if (event.type == Type::KeyDown && keycode == ESCAPE) {
      shared_.capturing->store(false);
      send(HotkeyEvent::CaptureCancelled{});
    } else if (event.type == Type::KeyDown ||
               (event.type == Type::FlagsChanged && mask != 0 && (event.flags & mask) != 0)) {
      shared_.capturing->store(false);
      send(HotkeyEvent::Captured{keycode});
    }
    return;
  }

  // Escape cancels before it is compared with the dictation key, so that
  // Escape as the dictation key still cancels while a dictation runs.
  if (event.type == Type::KeyDown && keycode == ESCAPE && shared_.cancellable->load()) {
    send(HotkeyEvent::Escape{});
    return;
  }
  if (keycode != key || keycode == platform::NO_VIRTUAL_KEY) {
    if (down_ && !joined_ && goes_down(event)) {
      joined_ = true;
      send(HotkeyEvent::Joined{});
    }
    return;
  }

  if (const uint64_t mask = modifier_mask(key); mask != 0) {
    if (event.type != Type::FlagsChanged) return;
    const bool held = (event.flags & mask) != 0;
    if (held == down_) return;
    down_ = held;
    joined_ = false;
    if (held) {
      send(HotkeyEvent::Pressed{now_ms()});
      report_held_shortcut(event.flags & ~mask);
    } else {
      send(HotkeyEvent::Released{now_ms()});
    }
    return;
  }
  if (event.type == Type::KeyDown && !down_) {
    down_ = true;
    joined_ = false;
    send(HotkeyEvent::Pressed{now_ms()});
    report_held_shortcut(event.flags);
  } else if (event.type == Type::KeyUp && down_) {
    down_ = false;
    send(HotkeyEvent::Released{now_ms()});
  }
}

Result<Listener> spawn_listener(platform::Keyboard& keyboard, uint16_t keycode) {
  HotkeyHandle shared;
  shared.keycode->store(keycode);
  auto channel = std::make_shared<EventChannel>();
  std::promise<Result<std::shared_ptr<platform::TapStopper>>> report;
  auto reported = report.get_future();

  std::thread([&keyboard, shared, channel, report = std::move(report)]() mutable {
    pthread_setname_np(pthread_self(), "hotkey-listener");
    // However the thread ends, the channel closes behind the last event.
    struct CloseOnExit {
      std::shared_ptr<EventChannel> channel;
      ~CloseOnExit() { channel->close_sender(); }
    } close_on_exit{channel};

    TapDecoder decoder(shared, channel);
    platform::KeyboardTap* running = nullptr;
    auto tap = keyboard.create_tap([&](const platform::TapEvent& event) {
      decoder.on_event(event, [&] {
        if (running != nullptr) running->enable();
      });
    });
    if (!tap) {
      report.set_value(fail(TAP_FAILED));
      return;
    }
    running = tap->get();
    if (!(*tap)->attach_to_loop()) {
      report.set_value(fail(SOURCE_FAILED));
      return;
    }
    (*tap)->enable();
    report.set_value((*tap)->stopper());
    (*tap)->run();
    running = nullptr;
    tap->reset();
  }).detach();

  Result<std::shared_ptr<platform::TapStopper>> outcome = fail(THREAD_EXITED);
  try {
    outcome = reported.get();
  } catch (const std::future_error&) {
    // The thread ended without a word: THREAD_EXITED stands.
  }
  if (!outcome) return fail(outcome.error());
  shared.run_loop = std::move(*outcome);
  return Listener{std::move(shared), EventReceiver(channel)};
}

}  // namespace hotkey

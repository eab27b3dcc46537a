#pragma once
// The hotkey listener: watches the keyboard system-wide for the one dictation
// key (a virtual key code, by default 61, the right Option/Alt key) and turns
// what it sees into HotkeyEvents on a thread of its own. It never consumes an
// event and knows nothing of dictation. Also the program's monotonic clock.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/keyboard_tap.h"
#include "result.h"
#include "state_machine.h"

namespace hotkey {

namespace detail {
struct Pressed {
  uint64_t at_ms = 0;  // now_ms() when the event was handled
  bool operator==(const Pressed&) const = default;
};
struct Released {
  uint64_t at_ms = 0;
  bool operator==(const Released&) const = default;
};
struct Captured {
  uint16_t keycode = 0;
  bool operator==(const Captured&) const = default;
};
struct CaptureCancelled {
  bool operator==(const CaptureCancelled&) const = default;
};
struct Escape {
  bool operator==(const Escape&) const = default;
};
// Another key went down while the dictation key was held, or the key went
// down while another modifier was held: the user is typing a chord (AltGr+Q
// for "@", Alt+F, Shift+Insert), not dictating. Sent once per press.
struct Joined {
  bool operator==(const Joined&) const = default;
};
// The keyboard's layout or group changed (platform::TapEventType::LayoutChanged).
struct LayoutChanged {
  bool operator==(const LayoutChanged&) const = default;
};
}  // namespace detail

struct HotkeyEvent : state_machine::OneOf<detail::Pressed, detail::Released, detail::Captured,
                                          detail::CaptureCancelled, detail::Escape, detail::Joined,
                                          detail::LayoutChanged> {
  using OneOf::OneOf;
  using Pressed = detail::Pressed;
  using Released = detail::Released;
  using Captured = detail::Captured;
  using CaptureCancelled = detail::CaptureCancelled;
  using Escape = detail::Escape;
  using Joined = detail::Joined;
  using LayoutChanged = detail::LayoutChanged;
};

// An unbounded channel from the listener to one consumer. It closes when the
// sending side is dropped (the listener has ended).
class EventChannel {
 public:
  // Never blocks. False once the receiver is gone.
  bool send(HotkeyEvent event);
  // Waits for the next event; none once the channel is closed and drained.
  std::optional<HotkeyEvent> recv();
  // Waits at most `limit`; none on time-out or once closed and drained.
  std::optional<HotkeyEvent> recv_for(std::chrono::milliseconds limit);
  void close_sender();
  void close_receiver();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<HotkeyEvent> queue_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

// The receiving end; dropping it makes later sends fail (they are ignored).
class EventReceiver {
 public:
  explicit EventReceiver(std::shared_ptr<EventChannel> channel) : channel_(std::move(channel)) {}
  EventReceiver(EventReceiver&&) noexcept = default;
  EventReceiver& operator=(EventReceiver&&) noexcept = default;
  ~EventReceiver() {
    if (channel_) channel_->close_receiver();
  }

  std::optional<HotkeyEvent> recv() { return channel_->recv(); }
  std::optional<HotkeyEvent> recv_for(std::chrono::milliseconds limit) { return channel_->recv_for(limit); }

 private:
  std::shared_ptr<EventChannel> channel_;
};

// The handle of one running listener; everything in it is shared with the
// listener's tap callback. Dropping a handle does not stop the listener.
struct HotkeyHandle {
  // The dictation key; a store changes the key from the next event on.
  std::shared_ptr<std::atomic<uint16_t>> keycode = std::make_shared<std::atomic<uint16_t>>(61);
  // While set, the next key pressed is captured instead of being the dictation key.
  std::shared_ptr<std::atomic<bool>> capturing = std::make_shared<std::atomic<bool>>(false);
  // While set, Escape sends HotkeyEvent::Escape.
  std::shared_ptr<std::atomic<bool>> cancellable = std::make_shared<std::atomic<bool>>(false);
  // Ends the listener's loop from any thread; its thread then ends and the
  // event channel closes.
  std::shared_ptr<platform::TapStopper> run_loop;
};

inline constexpr const char* TAP_FAILED = "failed to create CGEventTap, grant Input Monitoring permission";
inline constexpr const char* SOURCE_FAILED = "failed to create runloop source";
inline constexpr const char* THREAD_EXITED = "hotkey listener thread exited before starting";

struct Listener {
  HotkeyHandle handle;
  EventReceiver events;
};

// Starts the listener thread "hotkey-listener" over `keyboard` and waits until
// its tap runs (the handle and the receiver) or has failed (the error text).
// `keyboard` must outlive the listener.
Result<Listener> spawn_listener(platform::Keyboard& keyboard, uint16_t keycode);

// Milliseconds of a monotonic clock since its first call in the process.
uint64_t now_ms();

// The decoding of one tap event, as the listener thread runs it: the callback's
// own state (the dictation key is held) and the values shared with the handle.
class TapDecoder {
 public:
  TapDecoder(HotkeyHandle shared, std::shared_ptr<EventChannel> events) : shared_(std::move(shared)), events_(std::move(events)) {}
  // Handles one event; a disabled notice calls `reenable`.
  void on_event(const platform::TapEvent& event, const std::function<void()>& reenable);

 private:
  void send(HotkeyEvent event);
  void report_held_shortcut(uint64_t other_flags);

  HotkeyHandle shared_;
  std::shared_ptr<EventChannel> events_;
  bool down_ = false;
  bool joined_ = false;  // this press has already been reported as a chord
};

// Whether `keycode` is a modifier key of the listener (its state comes as
// flags-changed events); Caps Lock is not one.
bool is_modifier(uint16_t keycode);

}  // namespace hotkey

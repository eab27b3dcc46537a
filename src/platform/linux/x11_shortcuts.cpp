/*
 * Turns shortcuts into passive key grabs on the root window, over an XCB connection that one
 * background thread per instance reads. open connects, finds the root of the screen that $DISPLAY
 * names, makes an eventfd and starts the thread in loop. register_shortcut and unregister_shortcut
 * send grab and ungrab requests under the same mutex that deliver takes, so the connection and the
 * grab list are never used by two threads at once. loop hands each key event to deliver, which
 * matches it against the grabs and posts a hit to the handler.
 */
#include "platform/linux/x11_shortcuts.h"

#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

namespace platform::linux_desktop {
namespace {

// NumLock and CapsLock must not change whether a shortcut matches, so every
// grab is made four times, with each combination of the two.
constexpr uint16_t kNumLock = XCB_MOD_MASK_2;
// For a Control+Shift shortcut the server gets four grabs: Control|Shift, plus Lock, plus Mod2,
// plus both.
constexpr uint16_t kLockVariants[] = {0, XCB_MOD_MASK_LOCK, kNumLock, XCB_MOD_MASK_LOCK | kNumLock};

// Program modifier bits to the X core mask. Alt is taken as Mod1 and Super as Mod4; other bits are
// dropped.
uint16_t x_modifiers(uint32_t modifiers) {
  uint16_t out = 0;
  if (modifiers & kShift) out |= XCB_MOD_MASK_SHIFT;
  if (modifiers & kControl) out |= XCB_MOD_MASK_CONTROL;
  if (modifiers & kAlt) out |= XCB_MOD_MASK_1;
  if (modifiers & kSuper) out |= XCB_MOD_MASK_4;
  return out;
}

// The X key symbol of a key's code name.
uint32_t keysym_of(const std::string& key) {
  // Names that fit none of the patterns below. An unknown name gives 0, which register_shortcut
  // reports as a key missing from this keyboard.
  static const std::map<std::string, uint32_t> named = {
      {"Space", XK_space},          {"Enter", XK_Return},         {"Tab", XK_Tab},
      {"Escape", XK_Escape},        {"Backspace", XK_BackSpace},  {"Delete", XK_Delete},
      {"Insert", XK_Insert},        {"Home", XK_Home},            {"End", XK_End},
      {"PageUp", XK_Page_Up},       {"PageDown", XK_Page_Down},   {"ArrowUp", XK_Up},
      {"ArrowDown", XK_Down},       {"ArrowLeft", XK_Left},       {"ArrowRight", XK_Right},
      {"Minus", XK_minus},          {"Equal", XK_equal},          {"BracketLeft", XK_bracketleft},
      {"BracketRight", XK_bracketright}, {"Backslash", XK_backslash}, {"Semicolon", XK_semicolon},
      {"Quote", XK_apostrophe},     {"Backquote", XK_grave},      {"Comma", XK_comma},
      {"Period", XK_period},        {"Slash", XK_slash},          {"CapsLock", XK_Caps_Lock},
      {"PrintScreen", XK_Print},    {"ScrollLock", XK_Scroll_Lock}, {"Pause", XK_Pause},
      {"NumpadAdd", XK_KP_Add},     {"NumpadSubtract", XK_KP_Subtract}, {"NumpadMultiply", XK_KP_Multiply},
      {"NumpadDivide", XK_KP_Divide}, {"NumpadDecimal", XK_KP_Decimal}, {"NumpadEnter", XK_KP_Enter},
      {"NumpadEqual", XK_KP_Equal},
  };
  // "KeyQ" gives XK_a + ('q' - 'a') = XK_q. The letter is lowered because the unshifted symbol of
  // a letter key is the lowercase one.
  if (key.size() == 4 && key.starts_with("Key")) return XK_a + static_cast<uint32_t>(std::tolower(key[3]) - 'a');
  if (key.size() == 6 && key.starts_with("Digit")) return XK_0 + static_cast<uint32_t>(key[5] - '0');
  if (key.size() == 7 && key.starts_with("Numpad")) return XK_KP_0 + static_cast<uint32_t>(key[6] - '0');
  // "F12": atoi reads 12, giving XK_F1 + 11 = XK_F12, because the function key symbols are
  // numbered consecutively.
  if (key.size() >= 2 && key[0] == 'F' && std::isdigit(static_cast<unsigned char>(key[1]))) {
    return XK_F1 + static_cast<uint32_t>(std::atoi(key.c_str() + 1) - 1);
  }
  auto it = named.find(key);
  return it == named.end() ? 0 : it->second;
}

// The key code is resolved once, at registration. mods holds the X mask without the lock bits.
struct Grab {
  Shortcut shortcut;
  xcb_keycode_t keycode;
  uint16_t mods;
};

}  // namespace

struct X11Shortcuts::Impl {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  // An eventfd that the destructor writes so that a blocked poll in loop returns.
  int wake = -1;
  Post post;
  std::thread thread;
  std::mutex mutex;  // guards grabs, handler and requests to the connection
  std::vector<Grab> grabs;
  Handler handler;
  // Read by loop at the top of each turn.
  bool stopping = false;

  // stopping is set before the wake-up is written, so the turn that follows it ends the loop. The
  // thread is joined before the descriptor and the connection are closed, because loop uses both.
  // When open fails early there is no thread, and wake may still be -1.
  ~Impl() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    uint64_t one = 1;
    if (wake >= 0) (void)!write(wake, &one, sizeof one);
    if (thread.joinable()) thread.join();
    if (wake >= 0) close(wake);
    if (connection) xcb_disconnect(connection);
  }

  // The key code that produces `keysym` on this keyboard (without modifiers
  // beyond Shift); 0 when none does.
  xcb_keycode_t keycode_of(uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const xcb_keycode_t first = setup->min_keycode;
    // Key codes run from 8 to 255 at most, so count is at most 248 and fits in a byte.
    const uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    auto cookie = xcb_get_keyboard_mapping(connection, first, count);
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(connection, cookie, nullptr);
    if (!reply) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int per = reply->keysyms_per_keycode;
    xcb_keycode_t found = 0;
    // Only levels 0 and 1 (unshifted and shifted) are searched, and the lowest matching code wins.
    for (int code = 0; code < count && !found; ++code) {
      for (int level = 0; level < std::min(per, 2); ++level) {
        if (syms[code * per + level] == keysym) {
          found = static_cast<xcb_keycode_t>(first + code);
          break;
        }
      }
    }
    free(reply);
    return found;
  }

  void loop() {
    pthread_setname_np(pthread_self(), "global-shortcut");
    pollfd fds[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {wake, POLLIN, 0}};
    while (true) {
      {
        std::lock_guard lock(mutex);
        if (stopping) return;
      }
      // A failed poll, such as one interrupted by a signal, is simply retried.
      if (poll(fds, 2, -1) < 0) continue;
      // The read resets the eventfd's counter; without it the descriptor would stay readable and
      // poll would spin.
      if (fds[1].revents & POLLIN) {
        uint64_t n;
        (void)!read(wake, &n, sizeof n);
      }
      // Empties every event already queued without blocking, then goes back to poll.
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
        // The top bit marks events sent through SendEvent; masking it lets those match too.
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
          auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
          deliver(key->detail, key->state, type == XCB_KEY_PRESS ? ShortcutState::Pressed : ShortcutState::Released);
        }
        free(event);
      }
      // When the connection breaks, the thread ends and no more shortcuts are delivered.
      if (xcb_connection_has_error(connection)) return;
    }
  }

  // Finds the grab and copies the handler under the lock, then calls post after the lock is
  // released. A handler set later does not change a delivery already posted.
  void deliver(xcb_keycode_t keycode, uint16_t state, ShortcutState what) {
    std::optional<Shortcut> hit;
    Handler to_call;
    {
      std::lock_guard lock(mutex);
      // With NumLock on, a Control+Shift press arrives as Control|Shift|Mod2. Stripping the lock
      // bits leaves Control|Shift, which matches the grab.
      const uint16_t relevant = state & ~(XCB_MOD_MASK_LOCK | kNumLock);
      for (const auto& grab : grabs) {
        // While grabbed, the release of every key of the chord comes here:
        // only the grabbed key's release counts.
        if (grab.keycode != keycode) continue;
        // A press must carry exactly the grabbed modifiers.
        if (what == ShortcutState::Pressed && relevant != grab.mods) continue;
        hit = grab.shortcut;
        break;
      }
      to_call = handler;
    }
    // When no handler is set, the event is dropped.
    if (hit && to_call) post([to_call, shortcut = *hit, what] { to_call(shortcut, what); });
  }
};

bool key_grabbed_elsewhere(unsigned keycode) {
  // X key codes lie in 8..255; anything outside that range is reported as free.
  if (keycode < 8 || keycode > 255) return false;
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return false;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // Walks the roots to the screen that $DISPLAY names.
  for (int i = 0; i < screen_number; ++i) xcb_screen_next(&it);
  const xcb_window_t root = it.data->root;
  const auto code = static_cast<xcb_keycode_t>(keycode);
  // A desktop binds its keys with every combination of Num Lock and Caps
  // Lock; the plain one is the press the user makes.
  xcb_void_cookie_t cookie = xcb_grab_key_checked(connection, 1, root, 0, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  bool taken = false;
  if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
    // Only BadAccess means another client holds the grab; any other error counts as free.
    taken = error->error_code == XCB_ACCESS;
    free(error);
  } else {
    // The trial grab succeeded, so it is released at once and the key is left as it was.
    xcb_ungrab_key(connection, code, root, 0);
    xcb_flush(connection);
  }
  xcb_disconnect(connection);
  return taken;
}

X11Shortcuts::X11Shortcuts(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Shortcuts::~X11Shortcuts() = default;

// A failure returns before the thread starts; the Impl destructor then disconnects and closes
// whatever was already made.
Result<std::unique_ptr<X11Shortcuts>> X11Shortcuts::open(Post post) {
  auto impl = std::make_unique<Impl>();
  int screen_number = 0;
  impl->connection = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(impl->connection)) return fail("cannot connect to the X server");
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(impl->connection));
  for (int i = 0; i < screen_number; ++i) xcb_screen_next(&it);
  impl->root = it.data->root;
  impl->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake < 0) return fail("cannot create the shortcut thread's wake-up");
  impl->post = std::move(post);
  Impl* raw = impl.get();
  // The raw pointer stays valid for the thread's whole life, because the destructor joins the
  // thread before Impl is freed.
  impl->thread = std::thread([raw] { raw->loop(); });
  return std::unique_ptr<X11Shortcuts>(new X11Shortcuts(std::move(impl)));
}

void X11Shortcuts::set_handler(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

Status X11Shortcuts::register_shortcut(const Shortcut& shortcut) {
  std::lock_guard lock(impl_->mutex);
  // Registering the same shortcut twice is refused.
  if (std::ranges::any_of(impl_->grabs, [&](const Grab& g) { return g.shortcut == shortcut; }))
    return fail("shortcut " + shortcut_text(shortcut) + " is already registered");
  const uint32_t keysym = keysym_of(shortcut.key);
  const xcb_keycode_t keycode = keysym ? impl_->keycode_of(keysym) : 0;
  if (!keycode) return fail("shortcut " + shortcut_text(shortcut) + ": the key is not on this keyboard");
  const uint16_t mods = x_modifiers(shortcut.modifiers);
  std::vector<xcb_void_cookie_t> cookies;
  // All four requests are sent first. xcb_request_check then flushes them and waits for each
  // answer in turn.
  for (uint16_t variant : kLockVariants) {
    cookies.push_back(xcb_grab_key_checked(impl_->connection, 1, impl_->root, mods | variant, keycode,
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  }
  bool refused = false;
  for (auto cookie : cookies) {
    if (xcb_generic_error_t* error = xcb_request_check(impl_->connection, cookie)) {
      refused = true;
      free(error);
    }
  }
  // One refusal undoes all four grabs, so a shortcut is either fully grabbed or not grabbed at
  // all.
  if (refused) {
    for (uint16_t variant : kLockVariants) xcb_ungrab_key(impl_->connection, keycode, impl_->root, mods | variant);
    xcb_flush(impl_->connection);
    return fail("shortcut " + shortcut_text(shortcut) + " is already taken by another application");
  }
  // A shortcut is recorded only after all four grabs are held.
  impl_->grabs.push_back({shortcut, keycode, mods});
  return {};
}

Status X11Shortcuts::unregister_shortcut(const Shortcut& shortcut) {
  std::lock_guard lock(impl_->mutex);
  auto it = std::ranges::find_if(impl_->grabs, [&](const Grab& g) { return g.shortcut == shortcut; });
  if (it == impl_->grabs.end()) return fail("shortcut " + shortcut_text(shortcut) + " is not registered");
  // Ungrabs with the key code and mask stored at registration rather than looking the key name up
  // again.
  for (uint16_t variant : kLockVariants) xcb_ungrab_key(impl_->connection, it->keycode, impl_->root, it->mods | variant);
  xcb_flush(impl_->connection);
  impl_->grabs.erase(it);
  return {};
}

bool X11Shortcuts::is_registered(const Shortcut& shortcut) {
  std::lock_guard lock(impl_->mutex);
  return std::ranges::any_of(impl_->grabs, [&](const Grab& g) { return g.shortcut == shortcut; });
}

}  // namespace platform::linux_desktop

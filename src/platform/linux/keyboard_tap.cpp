// The keyboard tap over XInput2 raw key events and XKB state notifications,
// on a connection that belongs to the listener thread. Raw events reach every
// client that asks, do not auto-repeat and keep coming while another client
// grabs the keyboard; they carry no modifier state, so modifier keys are
// reported from XKB's state notifications instead, one per change of the
// modifiers with the key that caused it: the flags-changed events.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "files.h"
#include "platform/linux/backends.h"
#include "platform/linux/x11.h"
#include "platform/linux/x11_shortcuts.h"

namespace platform::linux_backend {
namespace {

bool is_modifier_key(uint16_t virtual_key) { return virtual_key >= 54 && virtual_key <= 63; }

// What the layout makes of every key now: the symbols of its first two levels in the group in use,
// read from the server. The server announces a new keyboard also when only the device that types
// changes (the XTest device after a real keyboard), with the same layout: that is no change.
std::vector<KeySym> layout_now(Display* dpy) {
  std::vector<KeySym> symbols;
  XkbStateRec state{};
  if (XkbGetState(dpy, XkbUseCoreKbd, &state) != Success) return symbols;
  XkbDescPtr desc = XkbGetMap(dpy, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  if (desc == nullptr) return symbols;
  for (int code = desc->min_key_code; code <= desc->max_key_code; ++code) {
    const int groups = XkbKeyNumGroups(desc, code);
    // A group past the key's own wraps around, as the server takes it.
    const int group = groups > 0 ? state.group % groups : 0;
    for (int level = 0; level < 2; ++level) {
      symbols.push_back(groups > 0 && level < XkbKeyGroupWidth(desc, code, group)
                            ? XkbKeySymEntry(desc, code, level, group)
                            : NoSymbol);
    }
  }
  XkbFreeKeyboard(desc, 0, True);
  return symbols;
}

// A pipe whose write end wakes the loop; it outlives the tap for as long as
// a stopper holds it, so that a late stop() writes into a pipe that still exists.
class Wakeup final : public TapStopper {
 public:
  Wakeup(int read_fd, int write_fd) : read_fd_(read_fd), write_fd_(write_fd) {}
  ~Wakeup() override {
    close(read_fd_);
    close(write_fd_);
  }
  void stop() override {
    const char byte = 1;
    (void)!write(write_fd_, &byte, 1);  // a full pipe already holds a wake-up
  }
  int read_fd() const { return read_fd_; }
  bool stopped() const {
    char byte = 0;
    return read(read_fd_, &byte, 1) == 1;
  }

 private:
  int read_fd_;
  int write_fd_;
};

class XKeyboardTap final : public KeyboardTap {
 public:
  XKeyboardTap(x11::DisplayPtr display, int xi_opcode, int xkb_event_base, TapCallback on_event)
      : display_(std::move(display)),
        xi_opcode_(xi_opcode),
        xkb_event_base_(xkb_event_base),
        on_event_(std::move(on_event)),
        modifiers_(display_.get()),
        iso_section_(x11::iso_section_keycode(display_.get())),
        mask_(x11::mask_keycode(display_.get())) {}

  Status attach_to_loop() override {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return fail(files::error_text(errno));
    wakeup_ = std::make_shared<Wakeup>(fds[0], fds[1]);
    return {};
  }

  void enable() override {
    Display* dpy = display_.get();
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
    // The group too: a switch to another layout of the keyboard's (Alt+Shift with
    // grp:alt_shift_toggle) changes what the keys type as a new map does.
    XkbSelectEventDetails(dpy, XkbUseCoreKbd, XkbStateNotify, XkbModifierStateMask | XkbGroupStateMask,
                          XkbModifierStateMask | XkbGroupStateMask);
    // A changed keyboard map (another layout, xmodmap) is read again.
    XkbSelectEvents(dpy, XkbUseCoreKbd, XkbMapNotifyMask | XkbNewKeyboardNotifyMask,
                    XkbMapNotifyMask | XkbNewKeyboardNotifyMask);
    layout_ = layout_now(dpy);
    // Keys pressed once the listener says it runs are seen: the server has
    // taken the selection before any other client's next request.
    XSync(dpy, False);
  }

  void run() override {
    Display* dpy = display_.get();
    pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wakeup_->read_fd(), POLLIN, 0}};
    for (;;) {
      while (XPending(dpy) > 0) {
        XEvent event;
        XNextEvent(dpy, &event);
        handle(event);
      }
      if (wakeup_->stopped()) return;
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) return;  // the display went away
    }
  }

  std::shared_ptr<TapStopper> stopper() override { return wakeup_; }

 private:
  void handle(XEvent& event) {
    Display* dpy = display_.get();
    if (event.type == GenericEvent && event.xcookie.extension == xi_opcode_ && XGetEventData(dpy, &event.xcookie)) {
      const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
      const bool down = event.xcookie.evtype == XI_RawKeyPress;
      const auto code = static_cast<unsigned>(raw->detail);
      const auto key = code == iso_section_ ? std::optional<uint16_t>(x11::VK_ISO_SECTION) : x11::virtual_key_of(dpy, code);
      XFreeEventData(dpy, &event.xcookie);
      // The program's own mask key is no key the user pressed.
      if (mask_ && code == *mask_) return;
      // Modifier keys come as flags-changed events from the state notifications.
      // A key without a code is still told, so that a capture can end on it.
      if (!key || !is_modifier_key(*key)) {
        on_event_(TapEvent{down ? TapEventType::KeyDown : TapEventType::KeyUp, key.value_or(NO_VIRTUAL_KEY),
                           held_flags()});
      }
      return;
    }
    if (event.type == xkb_event_base_) {
      auto& xkb = reinterpret_cast<XkbEvent&>(event);
      if (xkb.any.xkb_type == XkbMapNotify || xkb.any.xkb_type == XkbNewKeyboardNotify) {
        if (xkb.any.xkb_type == XkbMapNotify) XkbRefreshKeyboardMapping(&xkb.map);
        modifiers_ = x11::Modifiers(dpy);
        iso_section_ = x11::iso_section_keycode(dpy);
        mask_ = x11::mask_keycode(dpy);
        layout_may_have_changed();
        return;
      }
      if (xkb.any.xkb_type != XkbStateNotify) return;
      if ((xkb.state.changed & XkbGroupStateMask) != 0) layout_may_have_changed();
      if ((xkb.state.changed & XkbModifierStateMask) == 0) return;
      flags_ = modifiers_.flags(xkb.state.mods);
      const auto key = x11::virtual_key_of(dpy, xkb.state.keycode);
      if (key && is_modifier_key(*key)) on_event_(TapEvent{TapEventType::FlagsChanged, *key, flags_});
    }
  }

  uint64_t held_flags() const { return flags_; }

  // Told before any key that follows the change on this connection, so that the key is taken
  // with the new layout.
  void layout_may_have_changed() {
    auto now = layout_now(display_.get());
    if (now == layout_) return;
    layout_ = std::move(now);
    on_event_(TapEvent{TapEventType::LayoutChanged, 0, 0});
  }

  x11::DisplayPtr display_;
  int xi_opcode_;
  int xkb_event_base_;
  TapCallback on_event_;
  x11::Modifiers modifiers_;
  std::optional<unsigned> iso_section_;
  std::optional<unsigned> mask_;
  std::shared_ptr<Wakeup> wakeup_;
  uint64_t flags_ = 0;
  std::vector<KeySym> layout_;
};

class XKeyboard final : public Keyboard {
 public:
  Result<std::unique_ptr<KeyboardTap>> create_tap(TapCallback on_event) override {
    auto display = x11::open_display();
    if (!display) return fail("no X display");
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(display.get(), "XInputExtension", &opcode, &event, &error)) {
      return fail("the X server has no XInput extension");
    }
    int major = 2, minor = 2;
    if (XIQueryVersion(display.get(), &major, &minor) != Success) return fail("the X server has no XInput 2.2");
    int xkb_opcode = 0, xkb_event = 0, xkb_error = 0, xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
    if (!XkbQueryExtension(display.get(), &xkb_opcode, &xkb_event, &xkb_error, &xkb_major, &xkb_minor)) {
      return fail("the X server has no XKB extension");
    }
    return std::make_unique<XKeyboardTap>(std::move(display), opcode, xkb_event, std::move(on_event));
  }

  KeyFacts key_facts(uint16_t keycode) override {
    KeyFacts facts;
    each_keysym(keycode, [&](unsigned code, KeySym sym) {
      if (sym == XK_ISO_Level3_Shift) facts.level3_shift = true;
      if (facts.symbol.empty()) facts.symbol = x11::character_of(sym);
      if (!facts.taken && linux_desktop::key_grabbed_elsewhere(code)) facts.taken = true;
    });
    return facts;
  }

  bool level3_shift(uint16_t keycode) override {
    bool level3 = false;
    each_keysym(keycode, [&](unsigned, KeySym sym) { level3 = level3 || sym == XK_ISO_Level3_Shift; });
    return level3;
  }

 private:
  // Calls `visit(code, keysym)` for each X key code of the virtual key code,
  // with the symbol the layout's current group gives it unshifted.
  template <typename Visit>
  static void each_keysym(uint16_t keycode, Visit visit) {
    auto display = x11::open_display();
    if (!display) return;
    Display* dpy = display.get();
    XkbStateRec state{};
    XkbGetState(dpy, XkbUseCoreKbd, &state);
    for (const unsigned code : x11::keycodes_with(dpy, keycode)) {
      visit(code, XkbKeycodeToKeysym(dpy, static_cast<::KeyCode>(code), state.group, 0));
    }
  }
};

}  // namespace

std::unique_ptr<Keyboard> make_x_keyboard() { return std::make_unique<XKeyboard>(); }

}  // namespace platform::linux_backend

// The HUD benchmark's probe: presses the dictation key (right Alt, by its key
// code, whatever the layout makes of it: Alt or AltGr) through XTest as a
// keyboard would, waits for the program's HUD window to come on
// screen (mapped there, or moved there from off-screen) and watches that
// window through XDamage until a frame with the pill on it has been painted:
// a frame drawn by the program (its corner see-through) in which at least a
// given number of pixels are not fully transparent, and which is not the
// last frame of the show before (a window shown again may hold that a
// moment). Prints, per show, the wall-clock times in microseconds of the key
// press, of the show and of that frame (0 when none came in time), and 1 when
// the old frame was seen first, else 0.
//
// Each show holds the key HOLD_MS more while the frames are followed (the
// last one then shows a timer past 0:00, where a new recording starts from
// 0:00), then presses Escape with the key still down, which cancels the
// dictation and hides the HUD, lets the key go, waits for the window to leave
// the screen and GAP_MS more before the next show. With DUMP_DIR, the first
// new frame and the last frame of each show are kept there as PAM pictures.
//
//   hud_paint_probe [WIDTH HEIGHT [MIN_PIXELS [TIMEOUT_MS [SHOWS [GAP_MS [HOLD_MS [DUMP_DIR]]]]]]]
//
// Needs a compositing manager: the window's contents are read back from its
// own (redirected) pixmap.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Frame = std::vector<uint32_t>;

long long unix_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The window's pixels (ARGB), or none when it cannot be read.
Frame grab(Display* dpy, ::Window window, int width, int height) {
  Frame out;
  XImage* image = XGetImage(dpy, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) return out;
  out.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) out.push_back(static_cast<uint32_t>(XGetPixel(image, x, y)));
  }
  XDestroyImage(image);
  return out;
}

// The pixels whose alpha is above zero, once the program has drawn the
// window: until then a newly mapped window holds whatever the X server put
// there (an opaque copy of what lies below it), so a window whose corner is
// not see-through counts as not drawn yet.
long painted_pixels(const Frame& frame) {
  if (frame.empty() || (frame[0] >> 24) != 0) return 0;
  long count = 0;
  for (uint32_t p : frame) count += (p >> 24) != 0;
  return count;
}

// Whether two frames differ in more than a few pixels.
bool differ(const Frame& a, const Frame& b) {
  if (a.size() != b.size()) return true;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n > 50;
}

// Writes the frame as a PAM picture with its alpha channel (ImageMagick reads it).
void dump(const Frame& frame, int width, int height, const std::string& path) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return;
  std::fprintf(out, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", width, height);
  for (uint32_t p : frame) {
    const unsigned char rgba[4] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                   static_cast<unsigned char>(p), static_cast<unsigned char>(p >> 24)};
    std::fwrite(rgba, 1, 4, out);
  }
  std::fclose(out);
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

// The HUD window as the X server sees it: found by its size among the
// override-redirect windows, already there or created later.
struct Hud {
  int width, height;
  ::Window id = 0;
  bool mapped = false;
  int x = 0, y = 0;

  bool on_screen(Display* dpy) const {
    return id != 0 && mapped && x + width > 0 && y + height > 0 && x < DisplayWidth(dpy, DefaultScreen(dpy)) &&
           y < DisplayHeight(dpy, DefaultScreen(dpy));
  }
  // Takes the window `w` if it is the HUD; true when it is.
  bool adopt(Display* dpy, ::Window w) {
    if (id != 0) return w == id;
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a) || !a.override_redirect || a.width != width || a.height != height) {
      return false;
    }
    id = w;
    mapped = a.map_state != IsUnmapped;
    x = a.x;
    y = a.y;
    XDamageCreate(dpy, id, XDamageReportNonEmpty);
    return true;
  }
  // Follows the window's map state and position.
  void follow(Display* dpy, const XEvent& e) {
    if (e.type == MapNotify && adopt(dpy, e.xmap.window)) mapped = true;
    if (e.type == UnmapNotify && e.xunmap.window == id && id != 0) mapped = false;
    if (e.type == ConfigureNotify && e.xconfigure.window == id && id != 0) {
      x = e.xconfigure.x;
      y = e.xconfigure.y;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int want_width = argc > 1 ? std::atoi(argv[1]) : 412;
  const int want_height = argc > 2 ? std::atoi(argv[2]) : 116;
  const long min_pixels = argc > 3 ? std::atol(argv[3]) : 500;
  const auto timeout = std::chrono::milliseconds(argc > 4 ? std::atoi(argv[4]) : 10000);
  const int shows = argc > 5 ? std::atoi(argv[5]) : 1;
  const auto gap = std::chrono::milliseconds(argc > 6 ? std::atoi(argv[6]) : 500);
  const auto hold = std::chrono::milliseconds(argc > 7 ? std::atoi(argv[7]) : 1500);
  const std::string dump_dir = argc > 8 ? argv[8] : "";

  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    std::fprintf(stderr, "hud_paint_probe: cannot open the display\n");
    return 1;
  }
  int damage_event = 0, damage_error = 0;
  if (!XDamageQueryExtension(dpy, &damage_event, &damage_error)) {
    std::fprintf(stderr, "hud_paint_probe: the X server has no DAMAGE extension\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);  // a window may go away while it is looked at
  const ::Window root = DefaultRootWindow(dpy);
  XSelectInput(dpy, root, SubstructureNotifyMask);
  // The keys by their codes on the server's (evdev) keyboard: a layout may make
  // right Alt AltGr, and then no key carries the symbol Alt_R.
  constexpr KeyCode key = 108, escape = 9;
  Hud hud{want_width, want_height};
  ::Window unused_root = 0, unused_parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(dpy, root, &unused_root, &unused_parent, &children, &count)) {
    for (unsigned i = 0; i < count && hud.id == 0; ++i) hud.adopt(dpy, children[i]);
    XFree(children);
  }
  XSync(dpy, False);

  // Takes the next event within the deadline; false when none came.
  auto next_event = [&](XEvent& event, Clock::time_point deadline) {
    while (XPending(dpy) == 0) {
      if (Clock::now() >= deadline) return false;
      pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
      poll(&fd, 1, 20);
    }
    XNextEvent(dpy, &event);
    hud.follow(dpy, event);
    // Damage is reported again only once it has been taken away.
    if (event.type == damage_event + XDamageNotify) {
      XDamageSubtract(dpy, reinterpret_cast<const XDamageNotifyEvent&>(event).damage, None, None);
    }
    return true;
  };
  auto is_damage = [&](const XEvent& event) {
    return event.type == damage_event + XDamageNotify &&
           reinterpret_cast<const XDamageNotifyEvent&>(event).drawable == hud.id;
  };

  Frame last;  // the last frame seen of the show before
  auto look = [&] {
    Frame frame = grab(dpy, hud.id, want_width, want_height);
    if (!frame.empty()) last = frame;
    return frame;
  };
  auto keep = [&](const Frame& frame, int show, const char* what) {
    if (!dump_dir.empty() && !frame.empty()) {
      dump(frame, want_width, want_height, dump_dir + "/show-" + std::to_string(show) + what + ".pam");
    }
  };
  int missed = 0;
  for (int show = 1; show <= shows; ++show) {
    const Frame previous = last;
    XTestFakeKeyEvent(dpy, key, True, CurrentTime);
    XFlush(dpy);
    const long long pressed = unix_us();
    const auto deadline = Clock::now() + timeout;
    long long shown = 0, painted = 0;
    bool stale = false;
    auto check = [&] {
      const Frame frame = look();
      if (painted_pixels(frame) < min_pixels) return;
      if (!previous.empty() && !differ(frame, previous)) {
        stale = true;
        return;
      }
      painted = unix_us();
      keep(frame, show, "");
    };
    XEvent event;
    while (painted == 0 && next_event(event, deadline)) {
      if (shown == 0) {
        if (!hud.on_screen(dpy)) continue;
        shown = unix_us();
        check();  // in case a frame came before the damage event
      } else if (is_damage(event)) {
        check();
      }
    }
    if (shown == 0) {
      std::fprintf(stderr, "hud_paint_probe: no HUD window was shown\n");
      XCloseDisplay(dpy);
      return 1;
    }
    if (painted == 0) {
      ++missed;
      keep(look(), show, "-missed");
    }
    std::printf("%lld %lld %lld %d\n", pressed, shown, painted, stale ? 1 : 0);
    std::fflush(stdout);
    if (show == shows) {
      XTestFakeKeyEvent(dpy, key, False, CurrentTime);
      XSync(dpy, False);
      break;
    }

    const auto held = Clock::now() + hold;
    while (next_event(event, held)) {
      if (is_damage(event)) look();
    }
    look();
    keep(last, show, "-last");
    XTestFakeKeyEvent(dpy, escape, True, CurrentTime);
    XTestFakeKeyEvent(dpy, escape, False, CurrentTime);
    XTestFakeKeyEvent(dpy, key, False, CurrentTime);
    XFlush(dpy);
    const auto hidden_by = Clock::now() + std::chrono::seconds(5);
    while (hud.on_screen(dpy) && next_event(event, hidden_by)) {
    }
    if (hud.on_screen(dpy)) {
      std::fprintf(stderr, "hud_paint_probe: the HUD stayed shown after Escape\n");
      XCloseDisplay(dpy);
      return 1;
    }
    const auto resume = Clock::now() + gap;
    while (next_event(event, resume)) {
    }
  }
  XCloseDisplay(dpy);
  if (missed == shows) {
    std::fprintf(stderr, "hud_paint_probe: the HUD was never painted\n");
    return 1;
  }
  return 0;
}

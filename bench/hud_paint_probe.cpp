// The HUD benchmark's probe: holds the dictation key (right Alt) through
// XTest as a keyboard would, waits for the program's HUD window to be mapped,
// and watches that window through XDamage until a frame with the pill on it
// has been painted: a frame in which at least a given number of the window's
// pixels are no longer fully transparent. Prints the wall-clock times in
// microseconds of the key press, of the map and of that frame; then lets the
// key go.
//
//   hud_paint_probe [WIDTH HEIGHT [MIN_PIXELS [TIMEOUT_MS]]]
//
// Needs a compositing manager: the window's contents are read back from its
// own (redirected) pixmap.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

long long unix_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The pixels of the window whose alpha is above zero.
long painted_pixels(Display* dpy, ::Window window, int width, int height) {
  XImage* image = XGetImage(dpy, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  long count = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if ((XGetPixel(image, x, y) >> 24) != 0) ++count;
    }
  }
  XDestroyImage(image);
  return count;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  const int want_width = argc > 1 ? std::atoi(argv[1]) : 412;
  const int want_height = argc > 2 ? std::atoi(argv[2]) : 116;
  const long min_pixels = argc > 3 ? std::atol(argv[3]) : 500;
  const auto timeout = std::chrono::milliseconds(argc > 4 ? std::atoi(argv[4]) : 10000);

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
  const KeyCode key = XKeysymToKeycode(dpy, XK_Alt_R);
  if (key == 0) {
    std::fprintf(stderr, "hud_paint_probe: no key for Alt_R\n");
    return 1;
  }
  XSync(dpy, False);
  XTestFakeKeyEvent(dpy, key, True, CurrentTime);
  XFlush(dpy);
  const long long pressed = unix_us();

  const auto deadline = Clock::now() + timeout;
  ::Window hud = 0;
  long long mapped = 0, painted = 0;
  auto check = [&] {
    if (painted_pixels(dpy, hud, want_width, want_height) >= min_pixels) painted = unix_us();
  };
  while (painted == 0 && Clock::now() < deadline) {
    if (XPending(dpy) == 0) {
      pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
      poll(&fd, 1, 20);
      continue;
    }
    XEvent event;
    XNextEvent(dpy, &event);
    if (event.type == MapNotify && hud == 0) {
      const long long at = unix_us();
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(dpy, event.xmap.window, &attributes)) continue;
      if (attributes.width != want_width || attributes.height != want_height) continue;
      hud = event.xmap.window;
      mapped = at;
      XDamageCreate(dpy, hud, XDamageReportNonEmpty);
      check();  // in case a frame came before the damage object
    } else if (hud != 0 && event.type == damage_event + XDamageNotify) {
      const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
      if (notify.drawable != hud) continue;
      XDamageSubtract(dpy, notify.damage, None, None);
      check();
    }
  }
  XTestFakeKeyEvent(dpy, key, False, CurrentTime);
  XSync(dpy, False);
  XCloseDisplay(dpy);
  if (painted == 0) {
    std::fprintf(stderr, "hud_paint_probe: %s\n", hud == 0 ? "no HUD window was shown" : "the HUD was never painted");
    return 1;
  }
  std::printf("%lld %lld %lld\n", pressed, mapped, painted);
  return 0;
}

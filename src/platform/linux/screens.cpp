// Monitors through GDK, on the GTK main thread. GDK gives monitor geometry
// and work areas (panels' struts taken off) with the origin at the top-left
// of the whole X screen; they are moved so that the primary monitor's
// top-left corner is the origin.
#include <gtk/gtk.h>

#include "platform/linux/backends.h"
#include "platform/linux/gtk_main.h"

namespace platform::linux_backend {
namespace {

Rect rect(const GdkRectangle& r, const GdkRectangle& origin) {
  return Rect{static_cast<double>(r.x - origin.x), static_cast<double>(r.y - origin.y), static_cast<double>(r.width),
              static_cast<double>(r.height)};
}

Screen screen_of(GdkMonitor* monitor, const GdkRectangle& origin) {
  GdkRectangle frame, work;
  gdk_monitor_get_geometry(monitor, &frame);
  gdk_monitor_get_workarea(monitor, &work);
  return Screen{rect(frame, origin), rect(work, origin)};
}

GdkMonitor* primary(GdkDisplay* display) {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  return monitor != nullptr ? monitor : gdk_display_get_monitor(display, 0);
}

GdkRectangle origin_of(GdkDisplay* display) {
  GdkRectangle origin{0, 0, 0, 0};
  if (GdkMonitor* first = primary(display)) gdk_monitor_get_geometry(first, &origin);
  return origin;
}

class GdkScreens final : public Screens {
 public:
  std::vector<Screen> screens() override {
    std::vector<Screen> out;
    gtk_main::run_on_main_sync([&] {
      GdkDisplay* display = gtk_main::available() ? gdk_display_get_default() : nullptr;
      if (display == nullptr) return;
      GdkMonitor* first = primary(display);
      if (first == nullptr) return;
      const GdkRectangle origin = origin_of(display);
      out.push_back(screen_of(first, origin));
      const int count = gdk_display_get_n_monitors(display);
      for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (monitor != first) out.push_back(screen_of(monitor, origin));
      }
    });
    return out;
  }

  // The monitor of the active window (the one with keyboard focus), else the primary one.
  std::optional<Screen> main_screen() override {
    std::optional<Screen> out;
    gtk_main::run_on_main_sync([&] {
      GdkDisplay* display = gtk_main::available() ? gdk_display_get_default() : nullptr;
      if (display == nullptr) return;
      GdkMonitor* monitor = nullptr;
      // Deprecated, yet GDK's only reading of the window manager's active
      // window, which may belong to another client.
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      GdkWindow* active = gdk_screen_get_active_window(gdk_display_get_default_screen(display));
      G_GNUC_END_IGNORE_DEPRECATIONS
      if (active != nullptr) {
        monitor = gdk_display_get_monitor_at_window(display, active);
        g_object_unref(active);
      }
      if (monitor == nullptr) monitor = primary(display);
      if (monitor != nullptr) out = screen_of(monitor, origin_of(display));
    });
    return out;
  }

  std::optional<Point> pointer_location() override {
    std::optional<Point> out;
    gtk_main::run_on_main_sync([&] {
      GdkDisplay* display = gtk_main::available() ? gdk_display_get_default() : nullptr;
      if (display == nullptr) return;
      GdkSeat* seat = gdk_display_get_default_seat(display);
      GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
      if (pointer == nullptr) return;
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      const GdkRectangle origin = origin_of(display);
      out = Point{static_cast<double>(x - origin.x), static_cast<double>(y - origin.y)};
    });
    return out;
  }
};

}  // namespace

std::unique_ptr<Screens> make_gdk_screens() { return std::make_unique<GdkScreens>(); }

std::pair<int, int> primary_origin() {
  GdkRectangle origin{0, 0, 0, 0};
  gtk_main::run_on_main_sync([&] {
    GdkDisplay* display = gtk_main::available() ? gdk_display_get_default() : nullptr;
    if (display != nullptr) origin = origin_of(display);
  });
  return {origin.x, origin.y};
}

}  // namespace platform::linux_backend

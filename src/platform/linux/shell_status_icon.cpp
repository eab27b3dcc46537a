// The status-bar icon over libayatana-appindicator, with the work-around for
// the library's lost registration, and the folder of its pictures.

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "logging.h"
#include "platform/linux/shell_impl.h"

namespace platform::linux_desktop {

// The status-bar icon. libayatana-appindicator asks for the session bus and
// for the watcher's name at once; when the answer about the watcher comes
// first, it builds its proxy to the watcher over the connection it does not
// have yet, fails, and the icon is never registered, for the life of the
// process, while a watcher is there. So after it is made, an indicator that
// has no watcher while a watcher owns its name is made anew, a few times at
// most. (Without a watcher the library shows its XEmbed icon instead, and a
// watcher that comes later is met once the bus is there.)
//
// Under an XEmbed tray (tint2) every start prints one Gdk-CRITICAL about
// gdk_window_thaw_toplevel_updates. It is the library's, not ours: its
// fallback names the GtkStatusIcon after the icon has shown its tray window,
// GTK unrealizes and remakes that window to rename it while the window's first
// size request is pending, and the answer to that request then thaws the new
// window, which was never frozen. The remaking above happens only while a
// watcher is there, so never under such a tray.
class StatusIndicator : public std::enable_shared_from_this<StatusIndicator> {
 public:
  // Holds the menu too: an indicator made anew takes it after the old one let it go.
  StatusIndicator(std::string id, std::filesystem::path icon_dir, std::string title, GtkWidget* menu)
      : id_(std::move(id)), icon_dir_(std::move(icon_dir)), title_(std::move(title)),
        menu_(GTK_WIDGET(g_object_ref(menu))) {}
  ~StatusIndicator() {
    queue_on_main([menu = menu_] { g_object_unref(menu); });
  }

  // Main thread.
  bool build() {
    if (indicator_) {
      // Its pending calls hold it: disposing it now takes its objects off the
      // bus so that the new one can export them under the same path.
      g_object_run_dispose(G_OBJECT(indicator_));
      g_object_unref(indicator_);
    }
    indicator_ = app_indicator_new_with_path(id_.c_str(), icon_.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                             icon_dir_.c_str());
    if (!indicator_) return false;
    app_indicator_set_title(indicator_, title_.c_str());
    if (icon_ != "ov-tray") app_indicator_set_icon_full(indicator_, icon_.c_str(), "Ostrel Voice");
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return true;
  }

  void set_title(std::string title) {
    title_ = std::move(title);
    app_indicator_set_title(indicator_, title_.c_str());
  }
  void set_icon(std::string name) {
    icon_ = std::move(name);
    app_indicator_set_icon_full(indicator_, icon_.c_str(), "Ostrel Voice");
  }

  bool connected() const {
    gboolean out = FALSE;
    g_object_get(indicator_, "connected", &out, nullptr);
    return out;
  }

  // Checks after `delay_ms`, then again at doubling delays while it rebuilds.
  void watch(guint delay_ms) {
    auto* self = new std::shared_ptr<StatusIndicator>(shared_from_this());
    g_timeout_add_full(G_PRIORITY_DEFAULT, delay_ms, check, self, delete_self);
    next_delay_ = delay_ms * 2;
  }

 private:
  static constexpr int kMaxRebuilds = 5;

  static void delete_self(gpointer data) { delete static_cast<std::shared_ptr<StatusIndicator>*>(data); }

  static gboolean check(gpointer data) {
    auto& self = *static_cast<std::shared_ptr<StatusIndicator>*>(data);
    if (self->connected()) return G_SOURCE_REMOVE;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return G_SOURCE_REMOVE;
    g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                           G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_owner,
                           new std::shared_ptr<StatusIndicator>(self));
    g_object_unref(bus);
    return G_SOURCE_REMOVE;
  }

  static void on_owner(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<StatusIndicator>> held(static_cast<std::shared_ptr<StatusIndicator>*>(data));
    auto& self = *held;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    if (!reply) return;  // no watcher
    g_variant_unref(reply);
    if (self->connected() || self->rebuilds_ >= kMaxRebuilds) return;
    ++self->rebuilds_;
    logging::write_line("status-bar icon was not registered with the watcher; making it again");
    if (self->build()) self->watch(self->next_delay_);
  }

  std::string id_;
  std::filesystem::path icon_dir_;
  std::string title_;
  std::string icon_ = "ov-tray";
  GtkWidget* menu_;
  AppIndicator* indicator_ = nullptr;
  int rebuilds_ = 0;
  guint next_delay_ = 0;
};


namespace {

class IndicatorIcon final : public TrayIcon {
 public:
  explicit IndicatorIcon(std::shared_ptr<StatusIndicator> indicator) : indicator_(std::move(indicator)) {}
  // The indicator's title is what status-bar hosts show as its tooltip.
  Status set_tooltip(std::string_view text) override {
    queue_on_main([indicator = indicator_, t = std::string(text)] { indicator->set_title(t); });
    return {};
  }
  Status set_picture(TrayPicture picture) override {
    queue_on_main([indicator = indicator_, picture] {
      indicator->set_icon(picture == TrayPicture::Warning ? "ov-tray-warning" : "ov-tray");
    });
    return {};
  }

 private:
  std::shared_ptr<StatusIndicator> indicator_;
};

// The status-bar pictures live in a folder named by the process; the program
// ends without unwinding, so the folders of copies that have ended are
// removed by the next one.
constexpr std::string_view kIconDirPrefix = "ostrel-voice-tray-";

void remove_stale_icon_dirs(const std::filesystem::path& runtime_dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(runtime_dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kIconDirPrefix)) continue;
    const std::string digits = name.substr(kIconDirPrefix.size());
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) continue;
    const long pid = std::strtol(digits.c_str(), nullptr, 10);
    if (pid <= 0 || pid == getpid() || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}


// A template picture is a shape whose colour the status bar chooses; the
// hosts here take pictures as they are, so it is drawn in a light grey that
// reads on the dark panels most desktops use.
bool write_template_png(std::string_view png, const std::filesystem::path& path) {
  GdkPixbuf* source = pixbuf_from_png(png);
  if (!source) return false;
  GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(source, FALSE, 0, 0, 0);
  g_object_unref(source);
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      guchar* p = pixels + y * stride + x * 4;
      // Only the shape (black) takes the colour; coloured marks keep theirs.
      if (p[0] < 40 && p[1] < 40 && p[2] < 40) p[0] = 0xe8, p[1] = 0xe6, p[2] = 0xe1;
    }
  }
  const gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return saved;
}


}  // namespace

Result<std::shared_ptr<TrayIcon>> DesktopShell::create_tray_icon(const TrayIconOptions& options,
                                                                 std::shared_ptr<Menu> menu) {
  GtkWidget* menu_gtk = menu_widget(menu.get());
  if (!menu_gtk) return fail("not a menu of this shell");
  const std::filesystem::path runtime_dir = g_get_user_runtime_dir();
  remove_stale_icon_dirs(runtime_dir);
  impl_->icon_dir = runtime_dir / (std::string(kIconDirPrefix) + std::to_string(getpid()));
  std::error_code ec;
  std::filesystem::create_directories(impl_->icon_dir, ec);
  if (ec) return fail("cannot create the status-bar icon's folder: " + ec.message());
  if (!write_template_png(options.png, impl_->icon_dir / "ov-tray.png") ||
      !write_template_png(options.warning_png, impl_->icon_dir / "ov-tray-warning.png")) {
    return fail("cannot write the status-bar icon's pictures");
  }
  auto indicator = std::make_shared<StatusIndicator>(options.id, impl_->icon_dir, options.tooltip, menu_gtk);
  if (!indicator->build()) return fail("cannot create the status-bar icon");
  indicator->watch(1000);
  impl_->indicator = indicator;
  // The menu stays alive as long as the icon: the App keeps both.
  return std::shared_ptr<TrayIcon>(std::make_shared<IndicatorIcon>(indicator));
}

}  // namespace platform::linux_desktop

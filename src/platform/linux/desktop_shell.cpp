#include "platform/linux/desktop_shell.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>

#include "json/json.h"
#include "logging.h"
#include "platform/global_shortcut.h"
#include "platform/linux/backends.h"
#include "platform/linux/gtk_main.h"

namespace platform::linux_desktop {
namespace {

constexpr const char* SCHEME = "ostrel";
constexpr const char* ORIGIN = "ostrel://localhost/";
constexpr const char* HANDLER = "ostrel";

namespace gtk_main = linux_backend::gtk_main;

void queue_on_main(std::function<void()> fn) { gtk_main::run_on_main(std::move(fn)); }

std::string json_string(std::string_view text) { return json::Value(std::string(text)).dump(); }

std::string error_reply(std::string_view text) { return "{\"error\":" + json_string(text) + "}"; }

// The GDK modifiers and key of an accelerator text, for the window's accelerators.
bool gdk_accelerator(std::string_view text, guint& key, GdkModifierType& mods) {
  auto parsed = parse_shortcut(text);
  if (!parsed) return false;
  mods = GdkModifierType(0);
  if (parsed->modifiers & kShift) mods = GdkModifierType(mods | GDK_SHIFT_MASK);
  if (parsed->modifiers & kControl) mods = GdkModifierType(mods | GDK_CONTROL_MASK);
  if (parsed->modifiers & kAlt) mods = GdkModifierType(mods | GDK_MOD1_MASK);
  if (parsed->modifiers & kSuper) mods = GdkModifierType(mods | GDK_SUPER_MASK);
  const std::string& k = parsed->key;
  if (k.starts_with("Key")) {
    key = gdk_unicode_to_keyval(static_cast<guint32>(std::tolower(static_cast<unsigned char>(k[3]))));
  } else if (k.starts_with("Digit")) {
    key = gdk_unicode_to_keyval(static_cast<guint32>(k[5]));
  } else {
    key = gdk_keyval_from_name(k.c_str());
  }
  return key != 0 && key != GDK_KEY_VoidSymbol;
}

GdkPixbuf* pixbuf_from_png(std::string_view png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* out = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    out = gdk_pixbuf_loader_get_pixbuf(loader);
    if (out) g_object_ref(out);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return out;
}

class StatusIndicator;

}  // namespace

struct Window {
  std::string label;
  WindowOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::set<std::pair<std::string, int64_t>> listeners;
  bool ignore_cursor = false;
  // A popup is parked off-screen, still mapped, rather than unmapped while it
  // is hidden (see park()); `position` is where it goes when shown.
  bool parked = false;
  std::pair<int, int> position{0, 0};
  DesktopShell::Impl* impl = nullptr;

  // Whether the window is hidden by parking rather than unmapping.
  bool parks() const { return !options.focusable; }
  bool visible() const { return gtk_widget_get_visible(window) && !parked; }
};

struct DesktopShell::Impl {
  DesktopShell* self = nullptr;
  const config::AppConfig& config;
  std::span<const assets::Asset> assets;
  ShellHandlers handlers;
  std::mutex windows_mutex;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;  // never shrinks
  int64_t next_listener = 1;
  int exit_code = 0;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::vector<AppSubmenu> app_menu;
  GtkAccelGroup* accelerators = nullptr;
  GdkPixbuf* app_icon = nullptr;
  std::filesystem::path icon_dir;
  std::shared_ptr<StatusIndicator> indicator;
  GApplication* application = nullptr;
  GtkWidget* about_dialog = nullptr;
  // Kept for a main window made after it was set.
  ActivationPolicy policy = ActivationPolicy::Regular;

  Impl(const config::AppConfig& c, std::span<const assets::Asset> a) : config(c), assets(a) {}
  ~Impl() {
    g_main_loop_unref(loop);
    if (!icon_dir.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(icon_dir, ignored);
    }
  }

  Window* find(std::string_view label) {
    std::lock_guard lock(windows_mutex);
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  bool on_main() const { return gtk_main::is_main_thread(); }

  // Runs `fn` now on the main thread, or queues it there.
  void now_or_queued(std::function<void()> fn) {
    if (on_main()) {
      fn();
    } else {
      queue_on_main(std::move(fn));
    }
  }

  void handle_message(Window* w, const std::string& text, std::function<void(const std::string&)> answer);
  void handle_shell_op(Window* w, const std::string& op, const json::Value& args,
                       const std::function<void(const std::string&)>& answer);
  void install_accelerators(Window* w);
  void request_close(Window* w);
};

// ---------------------------------------------------------------- showing and hiding

// A web view that is unmapped stops rendering, and once mapped again it shows
// its last frame from before the hide until the page has drawn anew: tens of
// milliseconds of the old content, and far longer for the first frames of
// content it has not drawn before (its shaders are compiled then, which in
// software rendering takes seconds). A popup that must appear at once (the
// HUD) is therefore never unmapped after it is created: hidden, it is moved
// off every screen, where it is invisible (and lets clicks through as
// always), and its page goes on drawing what it shows while hidden.
static void park(Window* w) {
  w->parked = true;
  // Monitors lie at or right of and below the root window's origin.
  gtk_window_move(GTK_WINDOW(w->window), -static_cast<gint>(w->options.width) - 100,
                  -static_cast<gint>(w->options.height) - 100);
  if (!gtk_widget_get_visible(w->window)) gtk_widget_show_all(w->window);
}

static void show(Window* w) {
  if (w->parked) {
    w->parked = false;
    gtk_window_move(GTK_WINDOW(w->window), w->position.first, w->position.second);
  }
  gtk_widget_show_all(w->window);
  // Override-redirect windows are not kept above by the window manager.
  if (w->options.always_on_top) {
    if (GdkWindow* g = gtk_widget_get_window(w->window)) gdk_window_raise(g);
  }
}

static void hide(Window* w) {
  if (w->parks()) {
    park(w);
  } else {
    gtk_widget_hide(w->window);
  }
}

// ---------------------------------------------------------------- assets

static void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<DesktopShell::Impl*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path ? raw_path : "";
  std::optional<std::string> body;
  if (uri.starts_with(ORIGIN) || uri == "ostrel://localhost") {
    auto loaded = assets::load(impl->assets, path);
    if (loaded) body = std::move(*loaded);
  }
  const bool found = body.has_value();
  std::string text = found ? std::move(*body) : std::string("not found");
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(text.size()));
  webkit_uri_scheme_response_set_status(response, found ? 200 : 404, found ? "OK" : "Not Found");
  const std::string type = found ? std::string(assets::content_type(path)) : "text/plain";
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // Also as a header, which is what the page's fetch() sees.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ---------------------------------------------------------------- messages

void DesktopShell::Impl::handle_message(Window* w, const std::string& text, std::function<void(const std::string&)> answer) {
  auto message = json::parse(text);
  if (!message || !message->is_object()) return answer(error_reply("malformed message"));
  const auto& m = *message;
  const std::string kind = m.contains("kind") && m["kind"].is_string() ? m["kind"].get<std::string>() : "";
  const json::Value args = m.contains("args") ? m["args"] : json::Value::object();
  if (kind == "command") {
    if (!m.contains("name") || !m["name"].is_string()) return answer(error_reply("malformed message"));
    const std::string name = m["name"].get<std::string>();
    const std::string args_text = args.dump();
    CommandReply reply = [this, answer](Result<std::string> result) {
      std::string out;
      if (result) {
        // The answer may be megabytes (a long history): wrapped where it lies, within the
        // room its writer left when it can, rather than copied into a new string.
        out = std::move(*result);
        out.insert(0, "{\"ok\":");
        out.push_back('}');
      } else {
        out = error_reply(result.error());
      }
      now_or_queued([answer, out = std::move(out)] { answer(out); });
    };
    if (!handlers.command || !handlers.command(name, args_text, reply)) {
      answer(error_reply(unknown_command_error(name)));
    }
    return;
  }
  if (kind == "shell") {
    if (!m.contains("op") || !m["op"].is_string()) return answer(error_reply("malformed message"));
    const std::string op = m["op"].get<std::string>();
    if (!config::permitted(config, w->label, op)) return answer(error_reply("operation not allowed: " + op));
    return handle_shell_op(w, op, args, answer);
  }
  answer(error_reply("malformed message"));
}

void DesktopShell::Impl::handle_shell_op(Window* w, const std::string& op, const json::Value& args,
                                         const std::function<void(const std::string&)>& answer) {
  auto event_name = [&]() -> std::optional<std::string> {
    if (args.is_object() && args.contains("event") && args["event"].is_string()) return args["event"].get<std::string>();
    return std::nullopt;
  };
  if (op == "event:listen") {
    auto event = event_name();
    if (!event) return answer(error_reply("event:listen needs an event name"));
    const int64_t id = next_listener++;
    w->listeners.insert({*event, id});
    return answer("{\"ok\":{\"id\":" + std::to_string(id) + "}}");
  }
  if (op == "event:unlisten") {
    auto event = event_name();
    if (!event || !args.contains("id") || !args["id"].is_number_integer())
      return answer(error_reply("event:unlisten needs an event name and an id"));
    w->listeners.erase({*event, args["id"].get<int64_t>()});
    return answer("{\"ok\":null}");
  }
  if (op == "event:emit" || op == "event:emit_to") {
    auto event = event_name();
    if (!event) return answer(error_reply(op + " needs an event name"));
    const std::string payload = args.contains("payload") ? args["payload"].dump() : "null";
    (void)self->emit(*event, payload);
    return answer("{\"ok\":null}");
  }
  if (op == "window:start_dragging") {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    gint x = 0, y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, x, y, gtk_get_current_event_time());
    return answer("{\"ok\":null}");
  }
  if (op == "window:toggle_maximize") {
    if (gtk_window_is_maximized(GTK_WINDOW(w->window))) {
      gtk_window_unmaximize(GTK_WINDOW(w->window));
    } else {
      gtk_window_maximize(GTK_WINDOW(w->window));
    }
    return answer("{\"ok\":null}");
  }
  if (op == "window:show") {
    show(w);
    return answer("{\"ok\":null}");
  }
  if (op == "window:hide") {
    hide(w);
    return answer("{\"ok\":null}");
  }
  if (op == "window:close") {
    request_close(w);
    return answer("{\"ok\":null}");
  }
  if (op == "window:is_visible") return answer(std::string("{\"ok\":") + (w->visible() ? "true}" : "false}"));
  if (op == "window:is_maximized")
    return answer(std::string("{\"ok\":") + (gtk_window_is_maximized(GTK_WINDOW(w->window)) ? "true}" : "false}"));
  if (op == "app:version") return answer("{\"ok\":" + json_string(config.version_text) + "}");
  if (op == "app:name") return answer("{\"ok\":" + json_string(config.product_name) + "}");
  if (op == "app:identifier") return answer("{\"ok\":" + json_string(config.identifier) + "}");
  answer(error_reply("operation not supported: " + op));
}

static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) {
  auto* w = static_cast<Window*>(data);
  char* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  g_free(raw);
  JSCContext* context = jsc_value_get_context(value);
  g_object_ref(context);
  webkit_script_message_reply_ref(reply);
  // Answered once, on the main thread, possibly after this returns.
  auto answered = std::make_shared<bool>(false);
  w->impl->handle_message(w, text, [reply, context, answered](const std::string& out) {
    if (*answered) return;
    *answered = true;
    // Handed over with its length: the engine's sized reader takes megabytes of ASCII far faster
    // than the NUL-terminated one. The bytes are only borrowed for the call.
    GBytes* bytes = g_bytes_new_static(out.data(), out.size());
    JSCValue* result = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
  return TRUE;
}

// With OSTREL_VOICE_TRACE_STARTUP set, the first frame painted after the
// first page of a shown window has loaded is reported on standard output
// (wall-clock milliseconds), for the start-up benchmark.
static void report_first_frame(GdkFrameClock* clock, gpointer) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  std::printf("first-frame-unix-ms %lld\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
  std::fflush(stdout);
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(report_first_frame), nullptr);
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // A new page starts with no listeners.
  if (event == WEBKIT_LOAD_STARTED) static_cast<Window*>(data)->listeners.clear();
  // A parked window is drawn but seen by nobody: its page may draw there once
  // what it will show, so that the first show finds it warm.
  if (event == WEBKIT_LOAD_FINISHED && static_cast<Window*>(data)->parked) {
    webkit_web_view_evaluate_javascript(view, "window.__ostrel_prepaint && window.__ostrel_prepaint()", -1, nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
  static bool traced = false;
  if (event == WEBKIT_LOAD_FINISHED && !traced && gtk_widget_get_mapped(GTK_WIDGET(view)) &&
      !static_cast<Window*>(data)->parked && g_getenv("OSTREL_VOICE_TRACE_STARTUP")) {
    traced = true;
    g_signal_connect(gtk_widget_get_frame_clock(GTK_WIDGET(view)), "after-paint", G_CALLBACK(report_first_frame),
                     nullptr);
    gtk_widget_queue_draw(GTK_WIDGET(view));
  }
}

// ---------------------------------------------------------------- windows

static gboolean draw_clear(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  return FALSE;
}

static void apply_input_shape(GtkWidget* widget, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->ignore_cursor) {
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(widget, empty);
    cairo_region_destroy(empty);
  } else {
    gtk_widget_input_shape_combine_region(widget, nullptr);
  }
}

static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  auto& handlers = w->impl->handlers;
  return handlers.close_requested && handlers.close_requested(w->label) ? TRUE : FALSE;
}

void DesktopShell::Impl::request_close(Window* w) {
  if (handlers.close_requested && handlers.close_requested(w->label)) return;
  hide(w);
}

static gboolean on_accelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return TRUE;
}

static void delete_action(gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }

// The application menu has no menu bar on this desktop; its items with a
// shortcut act through the window's accelerators (the Edit items are the
// web view's own keys).
void DesktopShell::Impl::install_accelerators(Window* w) {
  if (app_menu.empty() || !w->options.focusable) return;
  if (!accelerators) accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(w->window), accelerators);
  auto connect = [&](std::string_view accelerator, std::function<void()> action) {
    guint key = 0;
    GdkModifierType mods{};
    if (!gdk_accelerator(accelerator, key, mods)) return;
    GClosure* closure = g_cclosure_new(G_CALLBACK(on_accelerator), new std::function<void()>(std::move(action)),
                                       delete_action);
    gtk_accel_group_connect(accelerators, key, mods, GTK_ACCEL_VISIBLE, closure);
  };
  for (const auto& submenu : app_menu) {
    for (const auto& item : submenu.items) {
      using K = AppMenuItem::Kind;
      using S = AppMenuItem::Standard;
      if (item.kind == K::Custom && !item.accelerator.empty() && item.enabled) {
        connect(item.accelerator, [this, id = item.id] {
          if (handlers.app_menu) handlers.app_menu(id);
        });
      } else if (item.kind == K::Standard && item.standard == S::CloseWindow) {
        connect("CmdOrCtrl+W", [this, w] { request_close(w); });
      } else if (item.kind == K::Standard && item.standard == S::Minimize) {
        connect("CmdOrCtrl+M", [w] { gtk_window_iconify(GTK_WINDOW(w->window)); });
      }
    }
  }
}

// ---------------------------------------------------------------- menus

namespace {

class GtkItem final : public MenuItem {
 public:
  explicit GtkItem(GtkWidget* widget) : widget_(GTK_WIDGET(g_object_ref_sink(widget))) {}
  ~GtkItem() override {
    GtkWidget* widget = widget_;
    queue_on_main([widget] { g_object_unref(widget); });
  }
  Status set_text(std::string_view caption) override {
    if (!GTK_IS_MENU_ITEM(widget_) || GTK_IS_SEPARATOR_MENU_ITEM(widget_)) return {};
    queue_on_main([widget = widget_, text = std::string(caption)] {
      gtk_menu_item_set_label(GTK_MENU_ITEM(widget), text.c_str());
    });
    return {};
  }
  Status set_enabled(bool enabled) override {
    queue_on_main([widget = widget_, enabled] { gtk_widget_set_sensitive(widget, enabled); });
    return {};
  }
  GtkWidget* widget() const { return widget_; }

 private:
  GtkWidget* widget_;
};

class GtkMenuHolder final : public Menu {
 public:
  GtkMenuHolder() : menu_(GTK_WIDGET(g_object_ref_sink(gtk_menu_new()))) {}
  ~GtkMenuHolder() override {
    GtkWidget* menu = menu_;
    queue_on_main([menu] { g_object_unref(menu); });
  }
  Status insert(std::shared_ptr<MenuItem> item, size_t position) override {
    auto* gtk_item = dynamic_cast<GtkItem*>(item.get());
    if (!gtk_item) return fail("not a menu item of this menu's kind");
    {
      std::lock_guard lock(mutex_);
      if (std::ranges::find(items_, item) != items_.end()) return fail("the item is already in the menu");
      items_.insert(items_.begin() + static_cast<ptrdiff_t>(std::min(position, items_.size())), item);
    }
    queue_on_main([menu = menu_, item, position] {
      GtkWidget* widget = static_cast<GtkItem*>(item.get())->widget();
      gtk_menu_shell_insert(GTK_MENU_SHELL(menu), widget, static_cast<gint>(position));
      gtk_widget_show(widget);
    });
    return {};
  }
  Status remove(const MenuItem& item) override {
    std::shared_ptr<MenuItem> held;
    {
      std::lock_guard lock(mutex_);
      auto it = std::ranges::find_if(items_, [&](const auto& p) { return p.get() == &item; });
      if (it == items_.end()) return fail("the item is not in the menu");
      held = *it;
      items_.erase(it);
    }
    queue_on_main([menu = menu_, held] {
      gtk_container_remove(GTK_CONTAINER(menu), static_cast<GtkItem*>(held.get())->widget());
    });
    return {};
  }
  GtkWidget* widget() const { return menu_; }

 private:
  GtkWidget* menu_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<MenuItem>> items_;
};

// The status-bar icon. libayatana-appindicator asks for the session bus and
// for the watcher's name at once; when the answer about the watcher comes
// first, it builds its proxy to the watcher over the connection it does not
// have yet, fails, and the icon is never registered, for the life of the
// process, while a watcher is there. So after it is made, an indicator that
// has no watcher while a watcher owns its name is made anew, a few times at
// most. (Without a watcher the library shows its XEmbed icon instead, and a
// watcher that comes later is met once the bus is there.)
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

void on_item_activate(GtkMenuItem*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }
void delete_item_action(gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }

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

// ---------------------------------------------------------------- shell

// The pages' "prefers-color-scheme" is GTK's dark preference to WebKit,
// while the desktop's light or dark choice is GNOME's colour scheme (the
// same reading as the application icon's system style): the one follows the
// other, at start and on every change. Without that setting GTK's own stays.
static void follow_color_scheme() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
  const bool has_key = schema && g_settings_schema_has_key(schema, "color-scheme");
  if (schema) g_settings_schema_unref(schema);
  if (!has_key) return;
  // Kept for the life of the program, with its signal.
  GSettings* desktop = g_settings_new("org.gnome.desktop.interface");
  auto apply = +[](GSettings* settings, const gchar*, gpointer) {
    gchar* scheme = g_settings_get_string(settings, "color-scheme");
    const gboolean dark = g_strcmp0(scheme, "prefer-dark") == 0;
    g_free(scheme);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
  };
  g_signal_connect(desktop, "changed::color-scheme", G_CALLBACK(apply), nullptr);
  apply(desktop, "color-scheme", nullptr);
}

DesktopShell::DesktopShell(const config::AppConfig& config, std::span<const assets::Asset> table)
    : impl_(std::make_unique<Impl>(config, table)) {
  impl_->self = this;
  follow_color_scheme();
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, SCHEME, serve_asset, impl_.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);
}

DesktopShell::~DesktopShell() = default;

Status DesktopShell::init_gtk() {
  // The X11 back end: the HUD's input shape and the global shortcuts are X11's.
  gdk_set_allowed_backends("x11");
  // WebKit paints layer tiles on worker threads of their own GL contexts by
  // default; each warms up on its first tiles of a kind (a second or more in
  // software GL), which the HUD pays on its first shows. The web process's
  // main thread paints them instead, in the context the compositor uses too.
  // The web processes inherit it; a value the user set is kept.
  g_setenv("WEBKIT_SKIA_GPU_PAINTING_THREADS", "0", FALSE);
  if (!gtk_main::adopt_current_thread()) return fail("cannot open the display");
  return {};
}

void DesktopShell::set_handlers(ShellHandlers handlers) { impl_->handlers = std::move(handlers); }

static void on_activate(GApplication*, gpointer data) {
  auto* impl = static_cast<DesktopShell::Impl*>(data);
  if (impl->handlers.run_event) impl->handlers.run_event({RunEvent::Kind::Reopen, std::nullopt});
}

bool DesktopShell::claim_single_instance(const std::string& id) {
  if (!g_application_id_is_valid(id.c_str())) return true;
  GApplication* application = g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  if (!g_application_register(application, nullptr, &error)) {
    logging::line("single instance unavailable: {}", error ? error->message : "no session bus");
    if (error) g_error_free(error);
    g_object_unref(application);
    return true;
  }
  if (g_application_get_is_remote(application)) {
    g_application_activate(application);
    // The activation is a message on the bus, sent from a queue: the caller
    // exits at once, so it must leave before this returns.
    if (GDBusConnection* bus = g_application_get_dbus_connection(application)) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    g_object_unref(application);
    return false;
  }
  impl_->application = application;
  g_signal_connect(application, "activate", G_CALLBACK(on_activate), impl_.get());
  return true;
}

int DesktopShell::run_loop() {
  g_main_loop_run(impl_->loop);
  if (impl_->handlers.run_event) impl_->handlers.run_event({RunEvent::Kind::Exit, impl_->exit_code});
  return impl_->exit_code;
}

bool DesktopShell::on_main_thread() { return impl_->on_main(); }

void DesktopShell::run_on_main(std::function<void()> fn) { queue_on_main(std::move(fn)); }

void DesktopShell::run_on_main_sync(std::function<void()> fn) { gtk_main::run_on_main_sync(fn); }

Status DesktopShell::emit(std::string_view name, std::string_view payload) {
  std::string script = "window.__ostrel_event && window.__ostrel_event(" + json_string(name) + "," +
                       std::string(payload.empty() ? "null" : payload) + ")";
  queue_on_main([impl = impl_.get(), event = std::string(name), script] {
    std::vector<Window*> targets;
    {
      std::lock_guard lock(impl->windows_mutex);
      for (auto& [label, w] : impl->windows) {
        auto listens = std::ranges::any_of(w->listeners, [&](const auto& l) { return l.first == event; });
        if (listens) targets.push_back(w.get());
      }
    }
    for (Window* w : targets) {
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  });
  return {};
}

Status DesktopShell::show_window(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w) return fail("window not found");
  impl_->now_or_queued([w] {
    // With OSTREL_VOICE_TRACE_SHOW set, each show is reported on standard
    // output (wall-clock microseconds), for the HUD benchmark.
    if (g_getenv("OSTREL_VOICE_TRACE_SHOW")) {
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      std::printf("window-shown %s %lld\n", w->label.c_str(),
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
      std::fflush(stdout);
    }
    show(w);
  });
  return {};
}

Status DesktopShell::hide_window(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w) return fail("window not found");
  impl_->now_or_queued([w] { hide(w); });
  return {};
}

bool DesktopShell::has_window(std::string_view label) { return impl_->find(label) != nullptr; }

Status DesktopShell::set_window_position(std::string_view label, WindowPosition position) {
  Window* w = impl_->find(label);
  if (!w) return fail("window not found");
  impl_->now_or_queued([w, position] {
    double x = position.x, y = position.y;
    if (position.unit == WindowPosition::Unit::Physical) {
      // Pixels of the X screen, as primary_monitor gives them.
      const int scale = gtk_widget_get_scale_factor(w->window);
      x /= scale;
      y /= scale;
    } else {
      // Points from the primary monitor's corner.
      const auto [origin_x, origin_y] = linux_backend::primary_origin();
      x += origin_x;
      y += origin_y;
    }
    w->position = {static_cast<int>(x), static_cast<int>(y)};
    if (!w->parked) gtk_window_move(GTK_WINDOW(w->window), w->position.first, w->position.second);
  });
  return {};
}

Result<std::optional<Monitor>> DesktopShell::primary_monitor() {
  std::optional<Monitor> out;
  run_on_main_sync([&] {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    out = Monitor{area.x * scale, area.y * scale, static_cast<uint32_t>(area.width * scale),
                  static_cast<uint32_t>(area.height * scale), static_cast<double>(scale)};
  });
  return out;
}

Status DesktopShell::create_window(const WindowOptions& options) {
  if (!impl_->on_main()) return fail("windows are created on the main thread");
  if (impl_->find(options.label)) return fail("a window labelled " + options.label + " exists already");
  auto w = std::make_unique<Window>();
  w->label = options.label;
  w->options = options;
  w->impl = impl_.get();
  // A window that takes no focus is an override-redirect popup: the window
  // manager's frame would not pass clicks through, and it must not take the focus.
  w->window = gtk_window_new(options.focusable ? GTK_WINDOW_TOPLEVEL : GTK_WINDOW_POPUP);
  GtkWindow* window = GTK_WINDOW(w->window);
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, static_cast<gint>(options.width), static_cast<gint>(options.height));
  if (!options.focusable) gtk_widget_set_size_request(w->window, static_cast<gint>(options.width), static_cast<gint>(options.height));
  if (options.min_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<gint>(options.min_size->first);
    hints.min_height = static_cast<gint>(options.min_size->second);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(window, options.decorations);
  gtk_window_set_keep_above(window, options.always_on_top);
  gtk_window_set_accept_focus(window, options.focusable);
  gtk_window_set_focus_on_map(window, options.focusable);
  if (options.all_workspaces) gtk_window_stick(window);
  if (!options.focusable) {
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
  } else if (options.label == "main") {
    gtk_window_set_skip_taskbar_hint(window, impl_->policy == ActivationPolicy::Accessory);
  }
  if (impl_->app_icon) gtk_window_set_icon(window, impl_->app_icon);

  w->content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(w->content, HANDLER, nullptr);
  g_signal_connect(w->content, "script-message-with-reply-received::ostrel", G_CALLBACK(on_script_message), w.get());
  // Every window's pages are the program's own: they share one web process,
  // started once (a second one costs start-up time and memory).
  WebKitWebView* related = nullptr;
  {
    std::lock_guard lock(impl_->windows_mutex);
    if (!impl_->windows.empty()) related = impl_->windows.begin()->second->view;
  }
  // Settings of its own, not a copy of the other window's.
  WebKitSettings* settings = webkit_settings_new();
  // A related view brings its web context with it; naming both is refused.
  const char* shared_with = related != nullptr ? "related-view" : "web-context";
  gpointer shared = related != nullptr ? static_cast<gpointer>(related)
                                       : static_cast<gpointer>(webkit_web_context_get_default());
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, shared_with, shared, "settings", settings,
                                         "user-content-manager", w->content, nullptr));
  g_object_unref(settings);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());

  if (options.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w->window))) {
      gtk_widget_set_visual(w->window, visual);
    }
    gtk_widget_set_app_paintable(w->window, TRUE);
    g_signal_connect(w->window, "draw", G_CALLBACK(draw_clear), nullptr);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  } else if (options.background) {
    const auto& c = *options.background;
    GdkRGBA colour{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    webkit_web_view_set_background_color(w->view, &colour);
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = "window { background-color: rgba(" + std::to_string(c.r) + "," + std::to_string(c.g) +
                             "," + std::to_string(c.b) + "," + std::to_string(c.a / 255.0) + "); }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(w->window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }
  g_signal_connect(w->window, "realize", G_CALLBACK(apply_input_shape), w.get());
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w.get());
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));
  impl_->install_accelerators(w.get());
  const std::string url = std::string(ORIGIN) + options.url;
  webkit_web_view_load_uri(w->view, url.c_str());
  Window* created = w.get();
  {
    std::lock_guard lock(impl_->windows_mutex);
    impl_->windows.emplace(options.label, std::move(w));
  }
  if (options.visible) {
    show(created);
  } else if (created->parks()) {
    park(created);
  }
  return {};
}

Status DesktopShell::set_ignore_cursor_events(std::string_view label, bool ignore) {
  Window* w = impl_->find(label);
  if (!w) return fail("window not found");
  impl_->now_or_queued([w, ignore] {
    w->ignore_cursor = ignore;
    if (gtk_widget_get_realized(w->window)) apply_input_shape(w->window, w);
  });
  return {};
}

Status DesktopShell::focus_window(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w) return fail("window not found");
  impl_->now_or_queued([w] { gtk_window_present(GTK_WINDOW(w->window)); });
  return {};
}

// The nearest thing to a Dock icon here is the task-bar entry of the main
// window: shown under the regular policy, left out under the accessory one.
Status DesktopShell::set_activation_policy(ActivationPolicy policy) {
  impl_->now_or_queued([impl = impl_.get(), policy] {
    impl->policy = policy;
    if (Window* w = impl->find("main")) {
      gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w->window), policy == ActivationPolicy::Accessory);
    }
  });
  return {};
}

Status DesktopShell::set_app_menu(const std::vector<AppSubmenu>& menu) {
  for (const auto& submenu : menu) {
    for (const auto& item : submenu.items) {
      guint key = 0;
      GdkModifierType mods{};
      if (item.kind == AppMenuItem::Kind::Custom && !item.accelerator.empty() &&
          !gdk_accelerator(item.accelerator, key, mods)) {
        return fail("menu item " + item.id + " has an unusable accelerator " + item.accelerator);
      }
    }
  }
  impl_->app_menu = menu;
  std::vector<Window*> existing;
  {
    std::lock_guard lock(impl_->windows_mutex);
    for (auto& [label, w] : impl_->windows) existing.push_back(w.get());
  }
  for (Window* w : existing) impl_->install_accelerators(w);
  return {};
}

Status DesktopShell::set_app_icon(std::string_view png) {
  GdkPixbuf* pixbuf = pixbuf_from_png(png);
  if (impl_->app_icon) g_object_unref(impl_->app_icon);
  impl_->app_icon = pixbuf;
  gtk_window_set_default_icon(pixbuf);
  std::lock_guard lock(impl_->windows_mutex);
  for (auto& [label, w] : impl_->windows) gtk_window_set_icon(GTK_WINDOW(w->window), pixbuf);
  return {};
}

Result<std::shared_ptr<MenuItem>> DesktopShell::create_menu_item(std::string_view id, std::string_view caption,
                                                                 bool enabled) {
  GtkWidget* widget = gtk_menu_item_new_with_label(std::string(caption).c_str());
  gtk_widget_set_sensitive(widget, enabled);
  auto* action = new std::function<void()>([impl = impl_.get(), id = std::string(id)] {
    if (impl->handlers.tray_menu) impl->handlers.tray_menu(id);
  });
  g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate), action, delete_item_action, GConnectFlags(0));
  return std::shared_ptr<MenuItem>(std::make_shared<GtkItem>(widget));
}

Result<std::shared_ptr<MenuItem>> DesktopShell::create_separator() {
  return std::shared_ptr<MenuItem>(std::make_shared<GtkItem>(gtk_separator_menu_item_new()));
}

Result<std::shared_ptr<MenuItem>> DesktopShell::create_about_item(std::string_view caption, const AboutMetadata& about) {
  GtkWidget* widget = gtk_menu_item_new_with_label(std::string(caption).c_str());
  auto* action = new std::function<void()>([impl = impl_.get(), about] {
    // One About box: choosing the item again brings it forward.
    if (impl->about_dialog) {
      gtk_window_present(GTK_WINDOW(impl->about_dialog));
      return;
    }
    GtkWidget* dialog = gtk_about_dialog_new();
    impl->about_dialog = dialog;
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       static_cast<DesktopShell::Impl*>(data)->about_dialog = nullptr;
                     }), impl);
    GtkAboutDialog* d = GTK_ABOUT_DIALOG(dialog);
    gtk_about_dialog_set_program_name(d, impl->config.product_name.c_str());
    gtk_about_dialog_set_version(d, about.version.c_str());
    gtk_about_dialog_set_copyright(d, about.notice.c_str());
    gtk_about_dialog_set_comments(d, about.credits.c_str());
    if (impl->app_icon) gtk_about_dialog_set_logo(d, impl->app_icon);
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
  });
  g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate), action, delete_item_action, GConnectFlags(0));
  return std::shared_ptr<MenuItem>(std::make_shared<GtkItem>(widget));
}

Result<std::shared_ptr<Menu>> DesktopShell::create_menu(const std::vector<std::shared_ptr<MenuItem>>& items) {
  auto menu = std::make_shared<GtkMenuHolder>();
  for (size_t i = 0; i < items.size(); ++i) {
    if (auto put = menu->insert(items[i], i); !put) return fail(put.error());
  }
  return std::shared_ptr<Menu>(menu);
}

Result<std::shared_ptr<TrayIcon>> DesktopShell::create_tray_icon(const TrayIconOptions& options,
                                                                 std::shared_ptr<Menu> menu) {
  auto* holder = dynamic_cast<GtkMenuHolder*>(menu.get());
  if (!holder) return fail("not a menu of this shell");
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
  auto indicator = std::make_shared<StatusIndicator>(options.id, impl_->icon_dir, options.tooltip, holder->widget());
  if (!indicator->build()) return fail("cannot create the status-bar icon");
  indicator->watch(1000);
  impl_->indicator = indicator;
  // The menu stays alive as long as the icon: the App keeps both.
  return std::shared_ptr<TrayIcon>(std::make_shared<IndicatorIcon>(indicator));
}

void DesktopShell::exit(int code) {
  queue_on_main([impl = impl_.get(), code] {
    auto& handlers = impl->handlers;
    if (handlers.run_event && handlers.run_event({RunEvent::Kind::ExitRequested, code})) return;
    impl->exit_code = code;
    g_main_loop_quit(impl->loop);
  });
}

void DesktopShell::restart() {
  restart_.store(true);
  queue_on_main([impl = impl_.get()] {
    impl->exit_code = 0;
    g_main_loop_quit(impl->loop);
  });
}

Status DesktopShell::evaluate(std::string_view label, std::string_view script) {
  Window* w = impl_->find(label);
  if (!w) return fail("window not found");
  impl_->now_or_queued([w, s = std::string(script)] {
    webkit_web_view_evaluate_javascript(w->view, s.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
  return {};
}

bool DesktopShell::window_visible(std::string_view label) {
  Window* w = impl_->find(label);
  bool visible = false;
  if (w) run_on_main_sync([&] { visible = w->visible(); });
  return visible;
}

size_t DesktopShell::listener_count(std::string_view label) {
  Window* w = impl_->find(label);
  size_t count = 0;
  if (w) run_on_main_sync([&] { count = w->listeners.size(); });
  return count;
}

Status DesktopShell::load(std::string_view label, std::string_view url) {
  Window* w = impl_->find(label);
  if (!w) return fail("window not found");
  impl_->now_or_queued([w, u = std::string(ORIGIN) + std::string(url)] { webkit_web_view_load_uri(w->view, u.c_str()); });
  return {};
}

}  // namespace platform::linux_desktop

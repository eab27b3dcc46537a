// The shell's windows: each a GTK window holding one web view of the
// program's pages, shown, hidden, placed and focused as the program asks.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "logging.h"
#include "platform/linux/backends.h"
#include "platform/linux/shell_impl.h"

namespace platform::linux_desktop {

// ---------------------------------------------------------------- showing and hiding

// A web view that is unmapped stops rendering, and once mapped again it shows
// its last frame from before the hide until the page has drawn anew: tens of
// milliseconds of the old content, and far longer for the first frames of
// content it has not drawn before (its shaders are compiled then, which in
// software rendering takes seconds). A popup that must appear at once (the
// HUD) is therefore never unmapped after it is created: hidden, it is moved
// off every screen, where it is invisible (and lets clicks through as
// always), and its page goes on drawing what it shows while hidden.
//
// Until its first show, though, such a window holds its web view unmapped:
// the page loads and runs there, but the engine draws nothing for it and sets
// up none of its compositing (a GL context, its shaders and buffers, and the
// GL libraries' pages: 30-50 MB, most of it in the web process), which the
// program would otherwise hold all day for a HUD the user has not called up
// yet. The first show maps the view with the window, which costs that show
// little once the GL driver's shader cache holds the shaders (a first start
// without it pays their compilation there, about half a second in software
// rendering; a window made to draw before its first show pays it at start).
// Drawn once, the view stays mapped: unmapping it again would show its last
// frame at the next show, and gives back none of that memory.
void park(Window* w) {
  w->parked = true;
  // Monitors lie at or right of and below the root window's origin.
  gtk_window_move(GTK_WINDOW(w->window), -static_cast<gint>(w->options.width) - 100,
                  -static_cast<gint>(w->options.height) - 100);
  if (!gtk_widget_get_visible(w->window)) {
    gtk_widget_show_all(w->window);
    if (!w->options.draw_before_first_show) gtk_widget_hide(GTK_WIDGET(w->view));
  }
}

void show(Window* w) {
  w->impl->cancel_release();
  if (!w->deferred_url.empty()) {
    w->booting = true;
    load_page(w, w->deferred_url);
    w->deferred_url.clear();
  }
  if (w->parked) {
    w->parked = false;
    gtk_window_move(GTK_WINDOW(w->window), w->position.first, w->position.second);
  } else if (w->placed && !gtk_widget_get_visible(w->window)) {
    // Mapped again, a window is placed anew by the window manager (openbox
    // puts it where it first put it), unless it asks for its position.
    gtk_window_move(GTK_WINDOW(w->window), w->position.first, w->position.second);
  }
  // Maps the view too, if it has not been shown before.
  gtk_widget_show_all(w->window);
  // Override-redirect windows are not kept above by the window manager.
  if (w->options.always_on_top) {
    if (GdkWindow* g = gtk_widget_get_window(w->window)) gdk_window_raise(g);
  }
}

void hide(Window* w) {
  if (w->parks()) {
    park(w);
  } else {
    if (gtk_widget_get_visible(w->window)) {
      gtk_window_get_position(GTK_WINDOW(w->window), &w->position.first, &w->position.second);
      w->placed = true;
    }
    gtk_widget_hide(w->window);
  }
  w->impl->schedule_release();
}

// ---------------------------------------------------------------- releasing the pages

// Once drawn, a page keeps what the engine set up for it for as long as its web
// process lives, hidden or not: the HUD's compositing (its GL context, buffers
// and the GL libraries' pages, 30-50 MB, none of it given back by unmapping
// the view or the window), and what the main window's page took (its
// JavaScript heap and layers, about 30 MB). When every window has been hidden
// this long, the web process is ended and the pages start again as at
// start-up: the HUD's loaded in its parked window with its view unmapped,
// the main window's at its next show. A HUD shown again within the wait finds
// everything warm; the first show after a release costs what the first show
// of a start costs.
// OSTREL_VOICE_RELEASE_AFTER_MS sets the wait for tests and benchmarks; 0 keeps the pages.
static guint release_after_ms() {
  const char* ms = g_getenv("OSTREL_VOICE_RELEASE_AFTER_MS");
  return ms != nullptr ? static_cast<guint>(g_ascii_strtoull(ms, nullptr, 10)) : 30000;
}

void DesktopShell::Impl::schedule_release() {
  {
    std::lock_guard lock(windows_mutex);
    for (auto& [label, w] : windows) {
      if (w->visible()) return;
    }
  }
  cancel_release();
  if (release_after_ms() == 0) return;
  release_timer = g_timeout_add(release_after_ms(), [](gpointer data) -> gboolean {
    auto* impl = static_cast<DesktopShell::Impl*>(data);
    impl->release_timer = 0;
    impl->release_pages();
    return G_SOURCE_REMOVE;
  }, this);
}

void DesktopShell::Impl::cancel_release() {
  if (release_timer == 0) return;
  g_source_remove(release_timer);
  release_timer = 0;
}

// What the user left in a page (the page of the main window, its typed fields, a row being edited, the
// first run's step, the scroll position) is not lost with its process: the page hands it to the shell
// as it changes (kept_state, in this process's memory only), and the page loaded again takes it back.
void DesktopShell::Impl::release_pages() {
  std::vector<Window*> all;
  {
    std::lock_guard lock(windows_mutex);
    for (auto& [label, w] : windows) {
      if (w->visible()) return;
      all.push_back(w.get());
    }
  }
  // Every window's page lives in the one web process (see create_window).
  for (Window* w : all) {
    if (!w->deferred_url.empty()) continue;  // nothing loaded yet
    webkit_web_view_terminate_web_process(w->view);
    break;
  }
  // The HUD's page loaded now, as at start-up, the main window's at its next show.
  for (Window* w : all) reload_page(w, w->parks());
}

void reload_page(Window* w, bool now) {
  if (!w->deferred_url.empty()) return;  // nothing loaded yet, or its load waits for the show already
  const char* uri = webkit_web_view_get_uri(w->view);
  const std::string page = uri != nullptr && own_page(w->impl->assets, uri) ? uri : std::string(kOrigin) + w->options.url;
  w->listeners.clear();
  w->held_events.clear();
  if (!now) {
    w->deferred_url = page;
    return;
  }
  // Unmapped until the next show, as at start-up: what the engine sets up to draw it waits for that.
  if (w->parked) gtk_widget_hide(GTK_WIDGET(w->view));
  w->booting = true;
  load_page(w, page);
}

// A web process that ends on its own (a crash, the kernel's OOM killer) leaves its views without a
// page: the HUD would show nothing at all, and the main window keep its last frame, deaf to clicks.
// Each window's page is loaded again, as the program's own load: the HUD's at once, the main
// window's at once if it is shown, else at its next show.
static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  // Ended by release_pages, which loads the pages again itself.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* w = static_cast<Window*>(data);
  logging::line("the page engine of window {} ended ({}); its page is loaded again", w->label,
                reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory" : "crashed");
  reload_page(w, w->parks() || w->visible());
}

// With OSTREL_VOICE_TRACE_STARTUP set, the first frame painted after a page
// of a shown window has loaded is reported on standard output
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
  // The events held for a page that loads late are handed over as it listens,
  // which it does as it mounts, just after it has loaded; what it has not asked
  // for by then was not for it.
  if (event == WEBKIT_LOAD_FINISHED && static_cast<Window*>(data)->booting) {
    g_timeout_add_seconds(5, [](gpointer data) -> gboolean {
      auto* w = static_cast<Window*>(data);
      w->booting = false;
      w->held_events.clear();
      return G_SOURCE_REMOVE;
    }, data);
  }
  // A parked window is drawn but seen by nobody: its page may draw there once
  // what it will show, so that the first show finds it warm. (Not yet shown,
  // its view draws nothing, and the page's frames for it wait for the first
  // show; the page holds that state ready for it all the same.)
  if (event == WEBKIT_LOAD_FINISHED && static_cast<Window*>(data)->parked) {
    webkit_web_view_evaluate_javascript(view, "window.__ostrel_prepaint && window.__ostrel_prepaint()", -1, nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
  if (event == WEBKIT_LOAD_FINISHED && gtk_widget_get_mapped(GTK_WIDGET(view)) &&
      !static_cast<Window*>(data)->parked && g_getenv("OSTREL_VOICE_TRACE_STARTUP")) {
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

// The program's other windows on the screen draw themselves again whole.
static void redraw_windows_beneath(Window* w) {
  std::vector<GtkWidget*> others;
  {
    std::lock_guard lock(w->impl->windows_mutex);
    for (auto& [label, other] : w->impl->windows) {
      if (other.get() != w && other->visible()) others.push_back(other->window);
    }
  }
  for (GtkWidget* other : others) gtk_widget_queue_draw(other);
}

// Without a compositor nothing shows through a transparent window: what the
// page leaves clear comes out black, a dark box around the HUD's pill. There
// the window is cut to the rounded box the page reports, its ends half its
// height round as the pill's are.
void apply_content_shape(Window* w) {
  if (!w->content_shape || !w->options.transparent) return;
  GtkWidget* widget = w->window;
  if (gdk_screen_is_composited(gtk_widget_get_screen(widget))) {
    gtk_widget_shape_combine_region(widget, nullptr);
    return;
  }
  const auto [x, y, width, height] = *w->content_shape;
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, static_cast<int>(w->options.width),
                                                     static_cast<int>(w->options.height));
  cairo_t* cr = cairo_create(mask);
  const double r = std::min(width, height) / 2;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + width - r, y + r, r, -G_PI / 2, 0);
  cairo_arc(cr, x + width - r, y + height - r, r, 0, G_PI / 2);
  cairo_arc(cr, x + r, y + height - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, x + r, y + r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
  gtk_widget_shape_combine_region(widget, region);
  cairo_region_destroy(region);
  cairo_surface_destroy(mask);
  // What a narrower cut uncovers of the program's own windows beneath is left as it was: their web
  // views do not draw again for the server's exposure, as other programs' windows do. So they are
  // asked to, now and once more when the cuts have stopped for a moment, since a view drawn while
  // its page is between frames (a busy machine) draws only its background.
  redraw_windows_beneath(w);
  if (w->redraw_beneath_timer != 0) g_source_remove(w->redraw_beneath_timer);
  w->redraw_beneath_timer = g_timeout_add(
      250,
      [](gpointer data) -> gboolean {
        auto* hud = static_cast<Window*>(data);
        hud->redraw_beneath_timer = 0;
        redraw_windows_beneath(hud);
        return G_SOURCE_REMOVE;
      },
      w);
}

static void on_composited_changed(GdkScreen*, gpointer data) { apply_content_shape(static_cast<Window*>(data)); }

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

// The pages are the program's own, not a browser's: the engine's Back,
// Forward, Stop and Reload would only throw away what a page holds (a
// reload starts the main window over on Activity, without what was typed).
// The editing items of a text field stay; a menu left with nothing is not
// shown.
static gboolean trim_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  std::vector<WebKitContextMenuItem*> gone;
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        gone.push_back(item);
        break;
      default:
        break;
    }
  }
  for (WebKitContextMenuItem* item : gone) webkit_context_menu_remove(menu, item);
  // Separators only between items: none first, last or twice in a row.
  gone.clear();
  bool after_item = false;
  WebKitContextMenuItem* pending = nullptr;
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    if (!webkit_context_menu_item_is_separator(item)) {
      after_item = true;
      pending = nullptr;
    } else if (!after_item || pending != nullptr) {
      gone.push_back(item);
    } else {
      pending = item;
    }
  }
  if (pending != nullptr) gone.push_back(pending);
  for (WebKitContextMenuItem* item : gone) webkit_context_menu_remove(menu, item);
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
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
    w->placed = true;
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
  connect_bridge(w.get());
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
                                       : static_cast<gpointer>(impl_->web_context());
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, shared_with, shared, "settings", settings,
                                         "user-content-manager", w->content, nullptr));
  g_object_unref(settings);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w.get());
  guard_navigation(w.get());
  g_signal_connect(w->view, "context-menu", G_CALLBACK(trim_context_menu), nullptr);

  if (options.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w->window))) {
      gtk_widget_set_visual(w->window, visual);
    }
    gtk_widget_set_app_paintable(w->window, TRUE);
    g_signal_connect(w->window, "draw", G_CALLBACK(draw_clear), nullptr);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
    // The window lives as long as the program, so the handler never outlives it.
    g_signal_connect(gtk_widget_get_screen(w->window), "composited-changed", G_CALLBACK(on_composited_changed),
                     w.get());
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
  const std::string url = std::string(kOrigin) + options.url;
  if (options.load_on_first_show && !options.visible) {
    w->deferred_url = url;
  } else {
    // What the program emits before the page listens (a key pressed at once
    // after start) is held for it, as for a page loaded at its first show.
    w->booting = true;
    load_page(w.get(), url);
  }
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

Status DesktopShell::set_app_icon(std::string_view png) {
  GdkPixbuf* pixbuf = pixbuf_from_png(png);
  if (impl_->app_icon) g_object_unref(impl_->app_icon);
  impl_->app_icon = pixbuf;
  gtk_window_set_default_icon(pixbuf);
  std::lock_guard lock(impl_->windows_mutex);
  for (auto& [label, w] : impl_->windows) gtk_window_set_icon(GTK_WINDOW(w->window), pixbuf);
  return {};
}

}  // namespace platform::linux_desktop

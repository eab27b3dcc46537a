// The shell's life: GTK and the web context set up, the main loop run and
// ended, events to the pages, and the tests' hooks.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include "platform/linux/desktop_shell.h"
#include "platform/linux/shell_impl.h"

namespace platform::linux_desktop {

namespace gtk_main = linux_backend::gtk_main;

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

DesktopShell::DesktopShell(const config::AppConfig& config, std::span<const assets::Asset> table)
    : impl_(std::make_unique<Impl>(config, table)) {
  impl_->self = this;
  follow_color_scheme();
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
        if (listens) {
          targets.push_back(w.get());
        } else if (w->booting) {
          w->held_events[event] = script;
        }
      }
    }
    for (Window* w : targets) {
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  });
  return {};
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
  impl_->now_or_queued([w, u = std::string(kOrigin) + std::string(url)] {
    w->deferred_url.clear();
    // A page of the program's choosing starts afresh.
    w->kept_state.clear();
    w->kept_dropped = true;
    load_page(w, u);
  });
  return {};
}

}  // namespace platform::linux_desktop

// The peer of the start-up benchmark: a bare GTK window with a WebKitGTK web
// view that loads an empty page from a custom scheme, and reports when its
// first frame after the load is painted, as the program does under
// OSTREL_VOICE_TRACE_STARTUP.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>

namespace {

void serve(WebKitURISchemeRequest* request, gpointer) {
  static const char kPage[] = "<!doctype html><html><body></body></html>";
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
  g_object_unref(stream);
}

void after_paint(GdkFrameClock* clock, gpointer) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  std::printf("first-frame-unix-ms %lld\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
  std::fflush(stdout);
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(after_paint), nullptr);
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(view));
  g_signal_connect(clock, "after-paint", G_CALLBACK(after_paint), nullptr);
  gtk_widget_queue_draw(GTK_WIDGET(view));
}

}  // namespace

int main() {
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "peer", serve, nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 920, 720);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "peer://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
}

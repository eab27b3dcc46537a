// Another X client for the desktop tests: a window with one focused text
// field, exposed through the accessibility bus as a text object, and a few
// commands on standard input, each answered by one line on standard output:
//   text          "text " and the field's content
//   copy-several  puts three types on the CLIPBOARD (text, HTML, a PNG image); "copied"
//   copy TEXT     puts TEXT alone on the CLIPBOARD; "copied"
//   clear         empties the field; "cleared"
//   selection     "selection START END", the selected characters (START = END: none)
//   quit
// It prints "ready" once its window has keyboard focus.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

GtkWidget* g_entry = nullptr;
std::vector<std::pair<std::string, std::string>> g_clip;  // target, bytes
bool g_ready = false;

void reply(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void serve(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer) {
  const auto& [target, bytes] = g_clip.at(info);
  gtk_selection_data_set(selection, gdk_atom_intern(target.c_str(), FALSE), 8,
                         reinterpret_cast<const guchar*>(bytes.data()), static_cast<gint>(bytes.size()));
}

void own(std::vector<std::pair<std::string, std::string>> pairs) {
  g_clip = std::move(pairs);
  std::vector<GtkTargetEntry> targets;
  for (guint i = 0; i < g_clip.size(); ++i) targets.push_back({const_cast<gchar*>(g_clip[i].first.c_str()), 0, i});
  gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets.data(),
                              static_cast<guint>(targets.size()), serve, nullptr, nullptr);
  // "copied" means the X server has made this client the owner: the request
  // would otherwise wait in the connection's buffer behind the answer.
  gdk_display_sync(gdk_display_get_default());
}

std::string png_bytes() {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 3);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  std::string out(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* raw = nullptr;
  if (g_io_channel_read_line(channel, &raw, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  std::string line(raw);
  g_free(raw);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line == "text") {
    reply("text " + std::string(gtk_entry_get_text(GTK_ENTRY(g_entry))));
  } else if (line == "copy-several") {
    own({{"text/plain;charset=utf-8", "the user's clip"}, {"text/html", "<b>the user's clip</b>"}, {"image/png", png_bytes()}});
    reply("copied");
  } else if (line.rfind("copy ", 0) == 0) {
    own({{"UTF8_STRING", line.substr(5)}, {"text/plain;charset=utf-8", line.substr(5)}});
    reply("copied");
  } else if (line == "selection") {
    gint start = 0, end = 0;
    gtk_editable_get_selection_bounds(GTK_EDITABLE(g_entry), &start, &end);
    reply("selection " + std::to_string(start) + " " + std::to_string(end));
  } else if (line == "clear") {
    gtk_entry_set_text(GTK_ENTRY(g_entry), "");
    reply("cleared");
  } else if (line == "quit") {
    gtk_main_quit();
  }
  return G_SOURCE_CONTINUE;
}

gboolean on_focus(GtkWidget*, GdkEvent*, gpointer) {
  if (!g_ready) {
    g_ready = true;
    reply("ready");
  }
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  gdk_set_program_class("OstrelTestField");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Ostrel test field");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 80);
  gtk_window_move(GTK_WINDOW(window), 200, 200);
  g_entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), g_entry);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(g_entry, "focus-in-event", G_CALLBACK(on_focus), nullptr);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(g_entry);
  gtk_window_present(GTK_WINDOW(window));
  gtk_main();
  return 0;
}

// The shell's place in the desktop session: the desktop's light or dark
// choice followed by the pages, and one copy of the program per session.

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "logging.h"
#include "platform/linux/shell_impl.h"

namespace platform::linux_desktop {

// The pages' "prefers-color-scheme" is GTK's dark preference to WebKit,
// while the desktop's light or dark choice is GNOME's colour scheme (the
// same reading as the application icon's system style): the one follows the
// other, at start and on every change. Without that setting GTK's own stays.
void follow_color_scheme() {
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


}  // namespace platform::linux_desktop

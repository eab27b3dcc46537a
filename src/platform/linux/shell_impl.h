#pragma once
// What the desktop shell's files share: a window of the shell, the shell's
// state, and the few helpers more than one of them uses. Private to the shell.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <array>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "platform/linux/desktop_shell.h"
#include "platform/linux/gtk_main.h"

namespace platform::linux_desktop {

// Every page of the program is served from this origin.
inline constexpr const char* kScheme = "ostrel";
inline constexpr const char* kOrigin = "ostrel://localhost/";

using Answer = std::function<void(std::string)>;

class StatusIndicator;

inline void queue_on_main(std::function<void()> fn) { linux_backend::gtk_main::run_on_main(std::move(fn)); }

inline std::string json_string(std::string_view text) { return json::Value(std::string(text)).dump(); }

inline std::string error_reply(std::string_view text) { return "{\"error\":" + json_string(text) + "}"; }

// A new reference to the picture, or null when `png` is no PNG.
GdkPixbuf* pixbuf_from_png(std::string_view png);

struct Window {
  std::string label;
  WindowOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::set<std::pair<std::string, int64_t>> listeners;
  bool ignore_cursor = false;
  // A popup is parked off-screen, still mapped, rather than unmapped while it
  // is hidden (see park()); `position` is where it goes when shown. A window
  // that is unmapped goes back to `position` once it is `placed`: where it was
  // put, or where the user left it when it was hidden.
  bool parked = false;
  bool placed = false;
  std::pair<int, int> position{0, 0};
  // The page of a window created to load at its first show; empty once loaded.
  std::string deferred_url;
  // While that page boots after the show, the last event of each name sent
  // before the page listened to it (what the show was for, such as the page to
  // open), handed over when it listens; from the show until shortly after the
  // page has loaded.
  bool booting = false;
  std::map<std::string, std::string, std::less<>> held_events;  // name -> script
  // The addresses the program asked the view to load, each until its load has
  // passed the navigation gate (see load_page()); the oldest few only.
  std::deque<std::string> started_loads;
  // What the page handed over of the user's place in it (ui/src/kept.ts), for the page loaded again
  // in a new web process. It may hold a secret typed and not saved: it lives here and nowhere else.
  std::string kept_state;
  // Set by a load of the program's choosing until the new page asks for its kept state: what comes
  // meanwhile is the old page's last hand-over as it unloads, not for the new one.
  bool kept_dropped = false;
  // Where a transparent window's page last said its content lies (x, y, width, height, in
  // points): what the window is cut to on a screen that shows no transparency.
  std::optional<std::array<double, 4>> content_shape;
  // The second redraw of the program's windows beneath, after the last cut (apply_content_shape()).
  guint redraw_beneath_timer = 0;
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
  // What the top frame of a served page puts before each of its messages.
  std::string bridge_secret;
  // Made with the first window (see web_context()).
  WebKitWebContext* context = nullptr;
  // Ends the web process once every window has been hidden a while (see release_pages()).
  guint release_timer = 0;
  // Replies handed over in pieces, by the secret name each was given (see hold_reply()).
  struct HeldReply {
    std::string text;
    std::vector<size_t> ends;  // where each piece ends
    std::vector<bool> served;
    Window* window = nullptr;
    guint expiry = 0;
  };
  std::map<std::string, HeldReply, std::less<>> held_replies;

  Impl(const config::AppConfig& c, std::span<const assets::Asset> a) : config(c), assets(a) {}
  ~Impl() {
    for (auto& [name, held] : held_replies) g_source_remove(held.expiry);
    if (release_timer != 0) g_source_remove(release_timer);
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

  bool on_main() const { return linux_backend::gtk_main::is_main_thread(); }

  // Runs `fn` now on the main thread, or queues it there.
  void now_or_queued(std::function<void()> fn) {
    if (on_main()) {
      fn();
    } else {
      queue_on_main(std::move(fn));
    }
  }

  // shell_assets.cpp: the one web context of every window, serving the pages.
  WebKitWebContext* web_context();
  // shell_bridge.cpp
  void handle_message(Window* w, const std::string& text, Answer answer);
  void handle_shell_op(Window* w, const std::string& op, const json::Value& args, const Answer& answer);
  // Keeps a long reply for `w`'s page to take in pieces; what to answer in its place.
  std::string hold_reply(Window* w, std::string text);
  // One piece of a held reply, to the window it was held for.
  void answer_piece(Window* w, const json::Value& args, const Answer& answer);
  // shell_menus.cpp
  void install_accelerators(Window* w);
  // shell_windows.cpp
  void request_close(Window* w);
  // Starts the wait after which the pages are released, if no window is shown; or stops it.
  void schedule_release();
  void cancel_release();
  void release_pages();
};

// shell_windows.cpp: showing and hiding as the window's kind asks.
void park(Window* w);
void show(Window* w);
void hide(Window* w);
// Cuts a transparent window to its page's content where the screen is not composited, and makes
// it whole where it is.
void apply_content_shape(Window* w);
// Loads the window's page again in a new web process, its last one gone: at once (a parked window
// with its view unmapped until its next show), or at the window's next show.
void reload_page(Window* w, bool now);

// shell_bridge.cpp: whether `uri` is one of the program's pages (its origin
// and a path of the asset table, with any query or fragment).
bool own_page(std::span<const assets::Asset> table, std::string_view uri);
// The pages' messages to the shell, on the window's content manager.
void connect_bridge(Window* w);
// Refuses every navigation of the window's view but the program's own loads
// of its pages (and a reload of the page shown).
void guard_navigation(Window* w);
// Loads `uri` in the window's view as the program's own navigation, the one
// way a window's page changes.
void load_page(Window* w, const std::string& uri);

// shell_menus.cpp: the menu widget of a menu this shell made, or null.
GtkWidget* menu_widget(Menu* menu);

// shell_session.cpp: the pages' light or dark follows the desktop's.
void follow_color_scheme();

}  // namespace platform::linux_desktop

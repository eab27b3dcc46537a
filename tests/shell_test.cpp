// The desktop shell with real WebKitGTK web views: pages served from a
// compiled-in asset table, commands and shell operations through the bridge,
// events to the pages that listen.

#include "platform/linux/desktop_shell.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <vector>

#include "json/json.h"
#include "lib.h"
#include "pictures.h"
#include "support/desktop.h"
#include "support/fake_app.h"
#include "support/status_bar.h"
#include "orchestrator/copy_last.h"
#include "orchestrator/tray_permissions.h"
#include "platform/linux/x11_shortcuts.h"
#include <future>
#include <httplib.h>
#include <mutex>
#include <thread>
#include "logging.h"
#include "support/temp_dir.h"
// Last: the X headers' macros would clash with the names above.
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#undef None
#undef Bool
#undef Status
#undef True
#undef False
#undef Success

// The status-bar library's own request for the session bus, answered late
// once when the test arms it, as a busy machine now and then does: the
// library then meets the watcher before it has the bus.
namespace {
std::atomic<bool> delay_indicator_bus{false};

struct LateBus {
  GAsyncReadyCallback callback;
  gpointer user_data;
  GObject* source = nullptr;
  GAsyncResult* result = nullptr;
};

bool from_indicator_library(void* address) {
  Dl_info info;
  return dladdr(address, &info) != 0 && info.dli_fname &&
         std::string_view(info.dli_fname).find("appindicator") != std::string_view::npos;
}
}  // namespace

extern "C" void g_bus_get(GBusType type, GCancellable* cancellable, GAsyncReadyCallback callback,
                          gpointer user_data) {
  using Fn = void (*)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "g_bus_get"));
  if (!from_indicator_library(__builtin_return_address(0)) || !delay_indicator_bus.exchange(false)) {
    real(type, cancellable, callback, user_data);
    return;
  }
  auto* late = new LateBus{callback, user_data};
  real(
      type, cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* late = static_cast<LateBus*>(data);
        late->source = source ? G_OBJECT(g_object_ref(source)) : nullptr;
        late->result = G_ASYNC_RESULT(g_object_ref(result));
        g_timeout_add(300, [](gpointer data) -> gboolean {
          std::unique_ptr<LateBus> late(static_cast<LateBus*>(data));
          late->callback(late->source, late->result, late->user_data);
          g_object_unref(late->result);
          if (late->source) g_object_unref(late->source);
          return G_SOURCE_REMOVE;
        }, data);
      },
      late);
}

namespace test_pages {
std::span<const assets::Asset> table();
}

namespace {

using platform::linux_desktop::DesktopShell;

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

class ShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing_support::desktop_available()) return;
    ASSERT_TRUE(DesktopShell::init_gtk());
    config_ = new config::AppConfig(config::build_config().value());
    // One shell per process, as in the program: it owns the web context's scheme.
    shell_ = new DesktopShell(*config_, test_pages::table());
  }

  void SetUp() override {
    REQUIRE_DESKTOP();
    shell = shell_;
    platform::ShellHandlers handlers;
    handlers.command = [this](std::string_view name, const json::Value& args, platform::CommandReply reply) {
      if (name == "report") {
        reports.push_back(args.contains("value") ? args["value"] : json::Value());
        reply(std::string("null"));
      } else if (name == "echo") {
        reply(args.dump());
      } else if (name == "junk") {
        // A long answer that is no UTF-8 at all: continuation bytes only.
        reply(std::string(1536 * 1024, '\x80'));
      } else if (name == "fails") {
        reply(fail("the back end's own words"));
      } else {
        return false;
      }
      return true;
    };
    shell->set_handlers(handlers);
  }

  // Runs the main loop until `done` holds or `limit` passes.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return testing_support::pump_main_until(done, limit);
  }

  // The first report that has `key`, once it came.
  std::optional<json::Value> report_with(std::string_view key) {
    if (!pump_until([&] { return find(key).has_value(); })) return std::nullopt;
    return find(key);
  }
  std::optional<json::Value> find(std::string_view key) {
    for (const auto& r : reports) {
      if (r.is_object() && r.contains(key)) return r[std::string(key)];
    }
    return std::nullopt;
  }
  size_t count_with(std::string_view key) {
    size_t n = 0;
    for (const auto& r : reports) n += r.is_object() && r.contains(key);
    return n;
  }

  void open(const platform::WindowOptions& options) {
    ASSERT_TRUE(shell->create_window(options));
    auto loaded = report_with("loaded");
    ASSERT_TRUE(loaded) << "the page did not load";
  }
  // Two main windows, each with its page loaded, `label` first.
  void open_two_main_windows(const std::string& label, const std::string& other_label) {
    auto options = lib::main_window_options();
    options.label = label;
    open(options);
    auto other = lib::main_window_options();
    other.label = other_label;
    reports.clear();
    ASSERT_TRUE(shell->create_window(other));
    ASSERT_TRUE(report_with("loaded"));
  }

  static config::AppConfig* config_;
  static DesktopShell* shell_;
  DesktopShell* shell = nullptr;
  std::vector<json::Value> reports;
};

config::AppConfig* ShellTest::config_ = nullptr;
DesktopShell* ShellTest::shell_ = nullptr;

// A web server on the loopback interface, outside the program's pages, that
// notes every request it gets; its page calls it back when its script runs.
class OutsideServer {
 public:
  OutsideServer() {
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(mutex_);
        paths_.push_back(request.path);
      }
      response.set_content("<!doctype html><script>fetch('/script-ran')</script>", "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~OutsideServer() {
    server_.stop();
    thread_.join();
  }
  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }
  std::string quoted(std::string_view path) const { return json::Value(url(path)).dump(); }
  std::vector<std::string> paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
};

size_t lines_with(const logging::Capture& capture, std::string_view text) {
  size_t n = 0;
  for (const auto& line : capture.lines()) n += line.find(text) != std::string::npos;
  return n;
}

// The test's window of that title, or null.
GtkWidget* toplevel_titled(const std::string& title) {
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), title.c_str()) == 0) found = GTK_WIDGET(l->data);
  }
  g_list_free(toplevels);
  return found;
}

TEST_F(ShellTest, CommandsAndShellOperationsThroughTheBridge) {
  auto options = lib::hud_window_options();
  options.label = "hud";
  open(options);
  EXPECT_EQ(*find("loaded"), "hud");
  ASSERT_TRUE(shell->evaluate("hud", "runScenario()"));
  auto replies = report_with("replies");
  ASSERT_TRUE(replies);
  const std::vector<std::string> want = {
      R"({"ok":{"x":[1,"two é 日 🎤"]}})",
      R"({"error":"command Echo not found"})",
      R"({"error":"the back end's own words"})",
      R"({"error":"operation not allowed: updater:check"})",
      R"({"error":"operation not allowed: global_shortcut:register"})",
      R"({"error":"operation not allowed: window:set_title"})",
      R"({"ok":"1.0.3"})",
      R"({"ok":{"id":1}})",
      R"({"ok":{"id":2}})",
  };
  ASSERT_EQ(replies->size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ((*replies)[i].dump(), want[i]) << i;
  EXPECT_EQ(shell->listener_count("hud"), 2u);

  // Events reach the page that listens, with their payload, and no other.
  ASSERT_TRUE(shell->emit("ping", R"({"n":1,"s":"é"})"));
  ASSERT_TRUE(shell->emit("not-listened", "{}"));
  auto event = report_with("event");
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, "ping");
  EXPECT_EQ(reports.back()["payload"].dump(), R"({"n":1,"s":"é"})");

  // After unlisten the page hears nothing more of it.
  ASSERT_TRUE(shell->evaluate("hud", "unlisten('ping', 1)"));
  ASSERT_TRUE(report_with("unlisten"));
  EXPECT_EQ(shell->listener_count("hud"), 1u);
  ASSERT_TRUE(shell->emit("ping", "2"));
  ASSERT_TRUE(shell->emit("gone", "3"));
  ASSERT_TRUE(pump_until([&] { return count_with("event") == 2; }));
  EXPECT_EQ(reports.back()["event"], "gone");

  // A reload clears the page's listeners.
  reports.clear();
  ASSERT_TRUE(shell->load("hud", "index.html?window=hud"));
  ASSERT_TRUE(report_with("loaded"));
  EXPECT_EQ(shell->listener_count("hud"), 0u);
}

TEST_F(ShellTest, ServesEachAssetAsItWasBuiltAndNothingElse) {
  auto options = lib::main_window_options();
  options.label = "assets";
  open(options);
  const std::filesystem::path dir = OSTREL_SOURCE_DIR "/tests/data/pages";
  json::Value paths = json::Value::array();
  for (const auto& a : test_pages::table()) paths.push_back(std::string(a.path));
  ASSERT_EQ(paths.size(), 5u);
  paths.push_back("/missing.js");
  paths.push_back("/assets/../../CMakeLists.txt");
  ASSERT_TRUE(shell->evaluate("assets", "fetchAll(" + paths.dump() + ")"));
  auto fetched = report_with("fetched");
  ASSERT_TRUE(fetched);
  for (const auto& a : test_pages::table()) {
    const auto& got = (*fetched)[std::string(a.path)];
    EXPECT_EQ(got["status"], 200) << a.path;
    EXPECT_EQ(got["type"], std::string(assets::content_type(a.path))) << a.path;
    const std::string original = testing_support::read_file(dir / std::string(a.path).substr(1));
    ASSERT_FALSE(original.empty()) << a.path;
    EXPECT_EQ(got["body"], base64(original)) << a.path;
  }
  EXPECT_EQ((*fetched)["/missing.js"]["status"], 404);
  EXPECT_EQ((*fetched)["/assets/../../CMakeLists.txt"]["status"], 404);
}

// The served pages carry a content policy, and WebKit holds a page to it: no
// outside script, no frame, and the outside server never hears of either.
TEST_F(ShellTest, ServedPagesCarryAContentPolicyThatWebKitEnforces) {
  OutsideServer outside;
  auto options = lib::main_window_options();
  options.label = "policed";
  open(options);
  ASSERT_TRUE(shell->evaluate("policed", "reportPolicy()"));
  auto policy = report_with("policy");
  ASSERT_TRUE(policy && policy->is_string());
  const std::string text = policy->get<std::string>();
  for (const std::string& part : {"script-src 'self' " + config_->inline_script_hash + ";", std::string("frame-src 'none'"),
                                 std::string("connect-src 'self'"), std::string("default-src 'self'")}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  }

  ASSERT_TRUE(shell->evaluate("policed", "loadOutside(" + outside.quoted("/outside.js") + ", " + outside.quoted("/frame") + ")"));
  ASSERT_TRUE(pump_until([&] { return count_with("violation") == 2; }));
  std::set<std::string> directives;
  for (const auto& r : reports) {
    if (!r.contains("violation")) continue;
    directives.insert(r["violation"]["directive"].get<std::string>());
    EXPECT_TRUE(r["violation"]["blocked"].get<std::string>().starts_with(outside.url(""))) << r.dump();
  }
  EXPECT_EQ(directives, (std::set<std::string>{"frame-src", "script-src-elem"}));
  EXPECT_EQ(outside.paths(), std::vector<std::string>{});
}

// The start-up sets the accessory policy before the main window exists; the
// window is made without a task-bar entry all the same.
TEST_F(ShellTest, WindowsByLabel) {
  ASSERT_TRUE(shell->set_activation_policy(platform::ActivationPolicy::Accessory));
  open(lib::main_window_options());
  GtkWindow* main = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    if (gtk_window_get_window_type(GTK_WINDOW(l->data)) == GTK_WINDOW_TOPLEVEL) main = GTK_WINDOW(l->data);
  }
  g_list_free(toplevels);
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(main));
  ASSERT_TRUE(shell->set_activation_policy(platform::ActivationPolicy::Regular));
  EXPECT_FALSE(gtk_window_get_skip_taskbar_hint(main));
  EXPECT_TRUE(shell->has_window("main"));
  EXPECT_FALSE(shell->has_window("Main"));
  EXPECT_FALSE(shell->create_window(lib::main_window_options()));
  EXPECT_FALSE(shell->show_window("settings"));
  ASSERT_TRUE(shell->show_window("main"));
  EXPECT_TRUE(shell->window_visible("main"));
  ASSERT_TRUE(shell->hide_window("main"));
  EXPECT_FALSE(shell->window_visible("main"));
}

// A right click in a window of the program asks for the engine's menu. Its
// Back, Forward, Stop and Reload are a browser's (Reload started the main
// window over, without what the user had typed); a text field's editing
// items stay, and a menu left with nothing is not shown at all.
TEST_F(ShellTest, TheContextMenuHoldsNoBrowserNavigation) {
  auto options = lib::main_window_options();
  options.label = "context-menu";
  options.title = "context menu";
  open(options);
  GtkWidget* window = toplevel_titled(options.title);
  ASSERT_NE(window, nullptr);
  auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)));

  using Action = WebKitContextMenuAction;
  constexpr Action kSeparator = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
  struct Case {
    const char* where;
    std::vector<Action> offered;
    std::vector<Action> shown;  // empty: no menu at all
  };
  const std::vector<Case> cases = {
      {"the page",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
       {}},
      {"selected text",
       {WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY}},
      {"a text field",
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL},
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
  };
  for (const auto& c : cases) {
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (Action action : c.offered) {
      webkit_context_menu_append(menu, action == kSeparator ? webkit_context_menu_item_new_separator()
                                                            : webkit_context_menu_item_new_from_stock_action(action));
    }
    GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
    event->button.button = 3;
    auto* hit = WEBKIT_HIT_TEST_RESULT(
        g_object_new(WEBKIT_TYPE_HIT_TEST_RESULT, "context", WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT, nullptr));
    gboolean kept_from_view = FALSE;
    g_signal_emit_by_name(view, "context-menu", menu, event, hit, &kept_from_view);
    std::vector<Action> shown;
    if (!kept_from_view) {
      for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(l->data);
        shown.push_back(webkit_context_menu_item_is_separator(item) ? kSeparator
                                                                    : webkit_context_menu_item_get_stock_action(item));
      }
    }
    EXPECT_EQ(shown, c.shown) << "right click on " << c.where;
    g_object_unref(hit);
    gdk_event_free(event);
    g_object_unref(menu);
  }
}

// A window whose page waits for its first show: another window's page, asked
// for after it, loads first, and the waiting one loads once it is shown.
TEST_F(ShellTest, APageLoadedAtFirstShowWaitsForTheShow) {
  auto later = lib::main_window_options();
  later.label = "later";
  later.url = "index.html?window=later";
  later.load_on_first_show = true;
  ASSERT_TRUE(shell->create_window(later));
  auto now = lib::main_window_options();
  now.label = "now";
  now.url = "index.html?window=now";
  open(now);
  EXPECT_EQ(*find("loaded"), "now");
  EXPECT_EQ(count_with("loaded"), 1u);
  EXPECT_EQ(shell->listener_count("later"), 0u);

  // What is sent for the page as it is shown reaches it once it listens: the
  // last of each event, once.
  ASSERT_TRUE(shell->show_window("later"));
  ASSERT_TRUE(shell->emit("ping", "1"));
  ASSERT_TRUE(shell->emit("ping", "2"));
  ASSERT_TRUE(pump_until([&] { return count_with("loaded") == 2; }));
  EXPECT_EQ(reports.back()["loaded"], "later");
  EXPECT_EQ(count_with("event"), 0u);
  // The window may listen as the program's own windows may.
  config_->permission_windows.push_back("later");
  ASSERT_TRUE(shell->evaluate("later", "runScenario()"));
  ASSERT_TRUE(report_with("replies"));
  config_->permission_windows.pop_back();
  auto event = report_with("event");
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, "ping");
  EXPECT_EQ(count_with("event"), 1u);
  for (const auto& r : reports) {
    if (r.is_object() && r.contains("event")) {
      EXPECT_EQ(r["payload"], 2);
    }
  }
  // Shown again, the page is not loaded anew.
  ASSERT_TRUE(shell->hide_window("later"));
  ASSERT_TRUE(shell->show_window("later"));
  ASSERT_TRUE(shell->evaluate("later", "reportScheme()"));
  ASSERT_TRUE(report_with("dark"));
  EXPECT_EQ(count_with("loaded"), 2u);
  ASSERT_TRUE(shell->hide_window("later"));
}

// The pages' dark scheme follows the desktop's colour scheme as it changes.
TEST_F(ShellTest, PagesFollowTheDesktopsColourScheme) {
  if (!shell->has_window("main")) open(lib::main_window_options());
  GSettings* desktop = g_settings_new("org.gnome.desktop.interface");
  gchar* before = g_settings_get_string(desktop, "color-scheme");
  // Asks the page until it answers `want`, for a few seconds at most.
  const auto page_says_dark = [&](bool want) {
    for (int i = 0; i < 25; ++i) {
      reports.clear();
      EXPECT_TRUE(shell->evaluate("main", "reportScheme()"));
      auto dark = report_with("dark");
      if (dark && dark->is_boolean() && dark->get<bool>() == want) return true;
      pump_until([] { return false; }, std::chrono::milliseconds(200));
    }
    return false;
  };
  // And so do the program's own GTK windows, the About box among them: the theme's window colour.
  GtkWidget* plain = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  const auto window_is_dark = [&] {
    GdkRGBA bg{};
    return gtk_style_context_lookup_color(gtk_widget_get_style_context(plain), "theme_bg_color", &bg) &&
           bg.red + bg.green + bg.blue < 1.5;
  };
  ASSERT_TRUE(g_settings_set_string(desktop, "color-scheme", "prefer-dark"));
  EXPECT_TRUE(page_says_dark(true));
  EXPECT_TRUE(pump_until(window_is_dark));
  ASSERT_TRUE(g_settings_set_string(desktop, "color-scheme", "prefer-light"));
  EXPECT_TRUE(page_says_dark(false));
  EXPECT_TRUE(pump_until([&] { return !window_is_dark(); }));
  gtk_widget_destroy(plain);
  g_settings_set_string(desktop, "color-scheme", before);
  g_settings_sync();
  g_free(before);
  g_object_unref(desktop);
}

// Hidden, the HUD stays mapped, so that its page keeps drawing, but lies off
// every screen; shown, it is back where it was placed, also when it was placed
// while hidden.
TEST_F(ShellTest, AHiddenHudLiesOffEveryScreen) {
  if (!shell->has_window("hud")) open(lib::hud_window_options());
  GtkWindow* hud = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    gint w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(l->data), &w, &h);
    if (gtk_window_get_window_type(GTK_WINDOW(l->data)) == GTK_WINDOW_POPUP && w == 412 && h == 116) {
      hud = GTK_WINDOW(l->data);
    }
  }
  g_list_free(toplevels);
  ASSERT_NE(hud, nullptr);
  const auto on_any_screen = [&] {
    gint x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(hud)), &x, &y);
    GdkDisplay* display = gdk_display_get_default();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkRectangle area;
      gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
      if (x + 412 > area.x && x < area.x + area.width && y + 116 > area.y && y < area.y + area.height) return true;
    }
    return false;
  };
  const auto at = [&](int want_x, int want_y) {
    gint x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(hud)), &x, &y);
    return x == want_x && y == want_y;
  };
  // Each time once the X server has taken the last move.
  const auto off_screen = [&] { return pump_until([&] { return !on_any_screen(); }, std::chrono::seconds(5)); };

  ASSERT_TRUE(shell->hide_window("hud"));
  EXPECT_TRUE(off_screen());
  EXPECT_FALSE(shell->window_visible("hud"));
  EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(hud)));
  ASSERT_TRUE(shell->set_window_position("hud", {platform::WindowPosition::Unit::Logical, 100, 200}));
  pump_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_FALSE(on_any_screen());
  ASSERT_TRUE(shell->show_window("hud"));
  EXPECT_TRUE(pump_until([&] { return at(100, 200); }, std::chrono::seconds(5)));
  EXPECT_TRUE(shell->window_visible("hud"));
  ASSERT_TRUE(shell->hide_window("hud"));
  EXPECT_TRUE(off_screen());
}

// Until its first show, a HUD keeps its web view unmapped, so that the engine
// draws nothing for it and sets up no compositing, while its page loads and
// runs all the same; once shown, the view stays mapped through later hides.
TEST_F(ShellTest, AHudNotYetShownHoldsItsViewUnmapped) {
  auto options = lib::hud_window_options();
  options.label = "hud-unshown";
  options.title = "a HUD not yet shown";
  open(options);
  GtkWidget* window = toplevel_titled(options.title);
  ASSERT_NE(window, nullptr);
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(window));
  ASSERT_NE(view, nullptr);
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(view), "WebKitWebView");

  // Its page loaded (open() waited for it) and answers through the bridge.
  reports.clear();
  ASSERT_TRUE(shell->evaluate("hud-unshown", "report({ alive: true })"));
  ASSERT_TRUE(report_with("alive"));
  EXPECT_TRUE(gtk_widget_get_mapped(window));
  EXPECT_FALSE(gtk_widget_get_mapped(view));
  ASSERT_TRUE(shell->hide_window("hud-unshown"));
  EXPECT_FALSE(gtk_widget_get_mapped(view));

  ASSERT_TRUE(shell->show_window("hud-unshown"));
  EXPECT_TRUE(pump_until([&] { return gtk_widget_get_mapped(view); }, std::chrono::seconds(5)));
  EXPECT_TRUE(shell->window_visible("hud-unshown"));
  ASSERT_TRUE(shell->hide_window("hud-unshown"));
  EXPECT_FALSE(shell->window_visible("hud-unshown"));
  pump_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_TRUE(gtk_widget_get_mapped(view));
  EXPECT_TRUE(gtk_widget_get_mapped(window));

  // One made to draw before its first show has its view mapped, off the screen, from the start.
  options.label = "hud-drawn";
  options.title = "a HUD drawn before its first show";
  options.draw_before_first_show = true;
  reports.clear();
  open(options);
  GtkWidget* drawn_window = toplevel_titled(options.title);
  ASSERT_NE(drawn_window, nullptr);
  GtkWidget* drawn = gtk_bin_get_child(GTK_BIN(drawn_window));
  EXPECT_TRUE(gtk_widget_get_mapped(drawn));
  EXPECT_FALSE(shell->window_visible("hud-drawn"));
}

// The status-bar menu as a panel reads it over D-Bus. The answers come from
// this process's main loop, so the loop runs while the panel asks. The
// library's session bus comes late, after it has seen the watcher: the icon
// is registered all the same.
TEST_F(ShellTest, TheStatusBarMenuAndItsPermissionWarning) {
  testing_support::TempDir dir;
  testing_support::ScopedEnv data{"OSTREL_VOICE_DATA_DIR", dir.path().string()};
  testing_support::FakeApp app;
  app.services.shell = shell;
  auto handle = app.handle();
  // The picture folders of copies that have ended are removed; a running one's stays.
  const std::filesystem::path runtime = g_get_user_runtime_dir();
  pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  waitpid(ended, nullptr, 0);
  const auto stale = runtime / ("ostrel-voice-tray-" + std::to_string(ended));
  const auto running = runtime / ("ostrel-voice-tray-" + std::to_string(getppid()));
  std::filesystem::create_directories(stale);
  std::filesystem::create_directories(running);

  delay_indicator_bus = true;
  ASSERT_TRUE(lib::build_tray(handle));
  EXPECT_FALSE(delay_indicator_bus) << "the library did not ask for the bus";
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(running));
  std::filesystem::remove_all(running);

  auto ask = [&](auto fn) {
    auto answer = std::async(std::launch::async, fn);
    EXPECT_TRUE(pump_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return answer.get();
  };
  std::optional<testing_support::TrayItem> item;
  ASSERT_TRUE(pump_until([&] { return (item = ask(testing_support::tray_item)).has_value(); }));
  auto labels = [&] {
    std::vector<std::string> out;
    for (const auto& e : ask([&] { return testing_support::menu_entries(*item); })) {
      out.push_back(e.label + (e.enabled ? "" : " (disabled)"));
    }
    return out;
  };
  const std::vector<std::string> plain = {"Open Ostrel Voice", "Retry last dictation (disabled)",
                                          "Copy last dictation (disabled)", "-", "Help", "About Ostrel Voice", "Quit"};
  EXPECT_EQ(labels(), plain);

  permissions::PermissionStatus missing{.accessibility = false, .input_monitoring = true, .microphone = true};
  orchestrator::update_tray_for_permissions(handle, missing);
  std::vector<std::string> warned = plain;
  warned.insert(warned.begin(), {"Accessibility is off, words can't be placed", "-"});
  EXPECT_TRUE(pump_until([&] { return labels() == warned; })) << testing::PrintToString(labels());

  orchestrator::update_tray_for_permissions(handle, {.accessibility = true, .input_monitoring = true, .microphone = true});
  EXPECT_TRUE(pump_until([&] { return labels() == plain; })) << testing::PrintToString(labels());

  // The items are the program's: "Retry" follows its slot.
  (*app.app.retry_item.get())->set_enabled(true);
  EXPECT_TRUE(pump_until([&] { return labels()[1] == "Retry last dictation"; }));

  // "About" chosen twice brings the one About box forward.
  const auto about_boxes = [] {
    int n = 0;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next) n += GTK_IS_ABOUT_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data));
    g_list_free(toplevels);
    return n;
  };
  ASSERT_TRUE(shell->set_app_icon(pictures::icon_dark_png()));
  // As in the program, the main window is there before the status-bar menu, hidden.
  if (!shell->has_window("main")) open(lib::main_window_options());
  ASSERT_TRUE(ask([&] { return testing_support::click(*item, "About Ostrel Voice"); }));
  EXPECT_TRUE(pump_until([&] { return about_boxes() == 1; }));
  // The program's icon is drawn far larger; the box shows it at an about box's size.
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    if (!GTK_IS_ABOUT_DIALOG(l->data)) continue;
    GdkPixbuf* logo = gtk_about_dialog_get_logo(GTK_ABOUT_DIALOG(l->data));
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(logo), 128);
    EXPECT_EQ(gdk_pixbuf_get_height(logo), 128);
  }
  g_list_free(toplevels);
  ASSERT_TRUE(ask([&] { return testing_support::click(*item, "About Ostrel Voice"); }));
  pump_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(about_boxes(), 1);

  // The box is the main window's, hidden as that is: the window manager keeps it above the main
  // window (WM_TRANSIENT_FOR), and no task bar lists it on its own.
  GtkWidget* about = nullptr;
  toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    if (GTK_IS_ABOUT_DIALOG(l->data)) about = GTK_WIDGET(l->data);
  }
  g_list_free(toplevels);
  ASSERT_NE(about, nullptr);
  ::Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  const auto xid = [](GtkWidget* w) {
    GdkWindow* g = w ? gtk_widget_get_window(w) : nullptr;
    return g ? gdk_x11_window_get_xid(g) : 0;
  };
  const auto skips_task_bar = [&] {
    Atom type = 0L;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool skips = false;
    if (XGetWindowProperty(x, xid(about), XInternAtom(x, "_NET_WM_STATE", 0), 0, 64, 0, XA_ATOM, &type,
                           &format, &count, &after, &data) == 0 && data) {
      const Atom skip = XInternAtom(x, "_NET_WM_STATE_SKIP_TASKBAR", 0);
      for (unsigned long i = 0; i < count; ++i) skips |= reinterpret_cast<Atom*>(data)[i] == skip;
      XFree(data);
    }
    return skips;
  };
  GtkWidget* parent = GTK_WIDGET(gtk_window_get_transient_for(GTK_WINDOW(about)));
  ::Window named = 0L;
  EXPECT_TRUE(pump_until([&] {
    return gtk_widget_get_mapped(about) && XGetTransientForHint(x, xid(about), &named) && named == xid(parent) &&
           named != 0 && skips_task_bar();
  })) << "named " << named << ", the GTK parent is " << xid(parent) << "; skips the task bar " << skips_task_bar();
  // That parent is the main window: showing "main" maps it.
  ASSERT_NE(parent, nullptr);
  ASSERT_FALSE(gtk_widget_get_mapped(parent));
  ASSERT_TRUE(shell->show_window("main"));
  EXPECT_TRUE(pump_until([&] { return gtk_widget_get_mapped(parent); }));
  ASSERT_TRUE(shell->hide_window("main"));
  EXPECT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(parent); }));
  gtk_widget_destroy(about);
}

// The copy-last shortcut over real key grabs: a rebind to a combination that
// another X client holds fails and the old shortcut goes on working.
TEST_F(ShellTest, RebindingToACombinationAnotherClientHoldsKeepsTheOldShortcut) {
  using platform::linux_desktop::X11Shortcuts;
  testing_support::TempDir dir;
  testing_support::ScopedEnv data{"OSTREL_VOICE_DATA_DIR", dir.path().string()};
  testing_support::FakeApp app;
  auto post = [this](std::function<void()> fn) { shell->run_on_main(std::move(fn)); };
  auto other = X11Shortcuts::open(post);
  auto ours = X11Shortcuts::open(post);
  ASSERT_TRUE(other && ours);
  ASSERT_TRUE((*other)->register_shortcut({platform::kControl | platform::kAlt, "KeyK"}));
  app.services.shortcuts = ours->get();
  auto handle = app.handle();
  (*ours)->set_handler([handle](const platform::Shortcut& s, platform::ShortcutState state) {
    orchestrator::handle_copy_last_shortcut(handle, s, state);
  });
  orchestrator::register_copy_last_shortcut(handle, "ctrl+shift+F9");
  ASSERT_TRUE(orchestrator::copy_last_shortcut_registered(handle));

  EXPECT_EQ(orchestrator::rebind_copy_last_shortcut(handle, "ctrl+alt+KeyK").error(),
            "shortcut ctrl+alt+KeyK is already taken by another application");
  EXPECT_FALSE((*ours)->is_registered({platform::kControl | platform::kAlt, "KeyK"}));

  // The old one still copies, with NumLock on or off, on the press only.
  app.app.last_copyable.set("kept");
  testing_support::XKeys keys;
  keys.down("Control_L");
  keys.down("Shift_L");
  keys.tap("F9");
  keys.up("Shift_L");
  keys.up("Control_L");
  EXPECT_TRUE(pump_until([&] { return app.pasteboard.text() == "kept"; }, std::chrono::seconds(5)));
  app.app.last_copyable.set("with numlock");
  keys.tap("Num_Lock");
  keys.down("Control_L");
  keys.down("Shift_L");
  keys.tap("F9");
  keys.up("Shift_L");
  keys.up("Control_L");
  keys.tap("Num_Lock");
  EXPECT_TRUE(pump_until([&] { return app.pasteboard.text() == "with numlock"; }, std::chrono::seconds(5)));
  // Without its modifiers the key is not the shortcut.
  app.app.last_copyable.set("not copied");
  keys.tap("F9");
  pump_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(app.pasteboard.text(), "with numlock");
}

// No page but the program's own reaches the bridge: a navigation elsewhere and
// a new window are refused before they start, and a message from any frame
// but the page's top frame is dropped unanswered; the page's own is answered.
TEST_F(ShellTest, OnlyThePagesOwnTopFrameReachesTheBridge) {
  OutsideServer outside;
  auto options = lib::main_window_options();
  options.label = "guarded";
  open(options);
  const auto toplevels = [] {
    GList* all = gtk_window_list_toplevels();
    const guint n = g_list_length(all);
    g_list_free(all);
    return n;
  };
  const guint windows = toplevels();
  logging::Capture capture;

  ASSERT_TRUE(shell->evaluate("guarded", "location.href = " + outside.quoted("/page")));
  EXPECT_TRUE(pump_until([&] { return lines_with(capture, "refused to show " + outside.url("/page")) == 1; }));
  // WebKit's own blocker stops a window.open without a click before the policy would.
  ASSERT_TRUE(shell->evaluate("guarded", "report({ opened: window.open(" + outside.quoted("/popup") + ") !== null })"));
  auto opened = report_with("opened");
  ASSERT_TRUE(opened) << testing::PrintToString(capture.lines());
  EXPECT_EQ(*opened, false);
  // The cross-origin frame is refused by the content policy; the srcdoc
  // frames (one sandboxed, of an origin of its own) never leave about:blank,
  // whose document may still run a script: the probe's message is refused.
  ASSERT_TRUE(shell->evaluate("guarded", "tryFrames(" + outside.quoted("/frame") + ")"));
  EXPECT_TRUE(pump_until([&] { return lines_with(capture, "refused to show about:srcdoc") == 2; }))
      << testing::PrintToString(capture.lines());
  EXPECT_TRUE(pump_until([&] { return lines_with(capture, "not its top frame") == 1; }))
      << testing::PrintToString(capture.lines());

  // The page's own command from its top frame is answered, on its own page.
  ASSERT_TRUE(shell->evaluate("guarded", "report({ control: location.href })"));
  auto control = report_with("control");
  ASSERT_TRUE(control) << testing::PrintToString(capture.lines());
  EXPECT_EQ(*control, "ostrel://localhost/" + options.url);
  EXPECT_EQ(count_with("fromFrame"), 0u);
  EXPECT_EQ(lines_with(capture, "not its top frame"), 1u) << testing::PrintToString(capture.lines());
  EXPECT_EQ(toplevels(), windows);
  EXPECT_EQ(outside.paths(), std::vector<std::string>{});
}

// A reply of megabytes reaches the page in pieces it asks for, each ending where a character does,
// each handed over once and only to the window the reply is for.
TEST_F(ShellTest, ALongReplyIsTakenInPiecesByItsOwnWindowOnly) {
  open_two_main_windows("long", "other");

  ASSERT_TRUE(shell->evaluate("long", "holdLong(1600000)"));
  auto held = report_with("held");
  ASSERT_TRUE(held);
  ASSERT_TRUE((*held)["reply"].is_string()) << held->dump();
  const std::string reply = (*held)["reply"].get<std::string>();
  EXPECT_EQ(reply.size(), 32u);
  EXPECT_EQ((*held)["pieces"], 4) << "1.6 MB in pieces of 512 KiB";

  ASSERT_TRUE(shell->evaluate("other", "askPiece(" + json::Value(reply).dump() + ", 0)"));
  auto elsewhere = report_with("piece");
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(*elsewhere, R"({"error":"no such reply"})");

  ASSERT_TRUE(shell->evaluate("long", "takePieces(" + json::Value(reply).dump() + ", 4)"));
  auto taken = report_with("taken");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->dump(), R"({"marked":true,"same":true})");
  EXPECT_EQ(reports.back()["again"], R"({"error":"no such reply"})");

  // Text with no character's end anywhere is cut where it stands.
  reports.clear();
  ASSERT_TRUE(shell->evaluate("long", "holdLong(0, 'junk')"));
  auto junk = report_with("held");
  ASSERT_TRUE(junk);
  EXPECT_GE((*junk)["pieces"].get<int>(), 4) << junk->dump();
}

// What a page hands over to keep is held for its own window alone, within a ceiling, until the
// program loads a page of its choosing there.
TEST_F(ShellTest, AWindowsKeptStateIsItsOwnAndAProgramLoadDropsIt) {
  open_two_main_windows("keeps", "keeps-not");
  const auto answer = [&](const std::string& label, const std::string& message) -> std::string {
    reports.clear();
    if (!shell->evaluate(label, "window.webkit.messageHandlers.ostrel.postMessage(JSON.stringify(" + message +
                                    ")).then((r) => report({ answer: r }))")) {
      return "";
    }
    auto a = report_with("answer");
    return a && a->is_string() ? a->get<std::string>() : "";
  };
  const std::string kept = "{ kind: 'kept', args: {} }";
  EXPECT_EQ(answer("keeps", kept), R"({"ok":null})");
  EXPECT_EQ(answer("keeps", R"({ kind: 'keep', args: { state: '{"k":"é 🎤"}' } })"), R"({"ok":null})");
  EXPECT_EQ(answer("keeps", kept), R"({"ok":"{\"k\":\"é 🎤\"}"})");
  EXPECT_EQ(answer("keeps-not", kept), R"({"ok":null})");
  // Refused, the last kept stays.
  EXPECT_EQ(answer("keeps", "{ kind: 'keep', args: { state: 'x'.repeat(1048577) } }"),
            R"({"error":"the page's state is too large to keep"})");
  EXPECT_EQ(answer("keeps", "{ kind: 'keep', args: { state: 7 } }"), R"({"error":"malformed message"})");
  EXPECT_EQ(answer("keeps", kept), R"({"ok":"{\"k\":\"é 🎤\"}"})");

  // What the page it replaces hands over as it unloads is not for the new page.
  ASSERT_TRUE(shell->evaluate("keeps", "window.addEventListener('pagehide', () => window.webkit.messageHandlers.ostrel"
                                       ".postMessage(JSON.stringify({ kind: 'keep', args: { state: 'stale' } })));"));
  reports.clear();
  ASSERT_TRUE(shell->load("keeps", "index.html?window=main"));
  ASSERT_TRUE(report_with("loaded"));
  EXPECT_EQ(answer("keeps", kept), R"({"ok":null})");
  EXPECT_EQ(answer("keeps", "{ kind: 'keep', args: { state: 'new' } }"), R"({"ok":null})");
  EXPECT_EQ(answer("keeps", kept), R"({"ok":"new"})");
}

// A link dragged from another program and let go over the main window (the
// whole XDND exchange, from another X client) is a navigation like any other:
// refused before it starts, the window stays on its page and nothing reaches
// the bridge.
TEST_F(ShellTest, ALinkDroppedOntoAWindowFromAnotherClientIsRefused) {
  OutsideServer outside;
  auto options = lib::main_window_options();
  options.label = "dropped-on";
  options.title = "drop target";
  ASSERT_TRUE(shell->create_window(options));
  ASSERT_TRUE(shell->show_window(options.label));
  ASSERT_TRUE(report_with("loaded")) << "the page did not load";
  GtkWidget* window = toplevel_titled(options.title);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window); }));
  // The middle of the window, on the root window, where the link is let go.
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  gint x = 0, y = 0;
  gdk_window_get_origin(gdk_window, &x, &y);
  x += gdk_window_get_width(gdk_window) / 2;
  y += gdk_window_get_height(gdk_window) / 2;
  logging::Capture capture;

  auto dropper = std::async(std::launch::async, [&, xid = gdk_x11_window_get_xid(gdk_window)] {
    return testing_support::run({OSTREL_LINK_DROPPER_CLIENT, std::to_string(xid), std::to_string(x),
                                 std::to_string(y), outside.url("/dropped")});
  });
  ASSERT_TRUE(pump_until([&] { return dropper.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                         std::chrono::seconds(60)));
  // The view took the drop, asked for the link and let the other program go.
  auto steps = dropper.get();
  ASSERT_TRUE(steps) << steps.error();
  // WebKit reads the link while the pointer is over it, before or after its answer.
  EXPECT_NE(steps->find("accepted\n"), std::string::npos) << *steps;
  EXPECT_NE(steps->find("sent text/uri-list\n"), std::string::npos) << *steps;
  EXPECT_TRUE(steps->ends_with("finished\n")) << *steps;
  EXPECT_TRUE(pump_until([&] { return lines_with(capture, "refused to show " + outside.url("/dropped")) == 1; }))
      << testing::PrintToString(capture.lines());

  ASSERT_TRUE(shell->evaluate(options.label, "report({ control: location.href })"));
  auto control = report_with("control");
  ASSERT_TRUE(control) << testing::PrintToString(capture.lines());
  EXPECT_EQ(*control, "ostrel://localhost/" + options.url);
  EXPECT_EQ(reports.size(), 2u) << "only the page's own load and control reached the callback";
  EXPECT_EQ(outside.paths(), std::vector<std::string>{});
  ASSERT_TRUE(shell->hide_window(options.label));
}

}  // namespace

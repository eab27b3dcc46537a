// The program's own pages in its real main window: the compiled-in assets in WebKitGTK, every page
// opened through the real bridge over a seeded data folder, a screenshot of each, and edits made in
// the pages landing in the stores. A test-only "report" command carries what the page sees back here.

#include <gtest/gtest.h>

// Needs the desktop shell and the test desktop; a tree without them builds this suite empty.
#if __has_include("platform/linux/desktop_shell.h") && __has_include("support/desktop.h")

#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <signal.h>

#include <fstream>
#include <map>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.h"
#include "config/assets.h"
#include "dictionary.h"
#include "history.h"
#include "history_read.h"
#include "json/json.h"
#include "lib.h"
#include "logging.h"
#include "orchestrator/app.h"
#include "orchestrator/commands.h"
#include "platform/linux/desktop_shell.h"
#include "platform/linux/services.h"
#include "runtime/runtime.h"
#include "settings.h"
#include "support.h"
#include "support/desktop.h"
#include "support/temp_dir.h"

// Last: X11's headers define Status and None as macros.
#include <gdk/gdkx.h>

namespace {

using platform::linux_desktop::DesktopShell;

// The web processes this program started, with their resident memory (kB).
std::map<pid_t, long> web_processes() {
  std::map<pid_t, long> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    std::string line, name;
    long ppid = -1, rss = 0;
    while (std::getline(status, line)) {
      if (line.starts_with("Name:")) name = line.substr(5);
      if (line.starts_with("PPid:")) ppid = std::stol(line.substr(5));
      if (line.starts_with("VmRSS:")) rss = std::stol(line.substr(6));
    }
    if (ppid == getpid() && name.find("WebKitWeb") != std::string::npos) {
      out[static_cast<pid_t>(std::stol(entry.path().filename().string()))] = rss;
    }
  }
  return out;
}

// Helpers the test runs inside the page: report, wait for a condition, set a field as typing does.
constexpr const char* kDriver = R"JS(
window.__t = {
  report(value) {
    window.webkit.messageHandlers.ostrel.postMessage(JSON.stringify({ kind: 'command', name: 'report', args: { value } }));
  },
  when(test, then, limit = 20000) {
    const start = performance.now();
    const poll = () => {
      let ok = false;
      try { ok = test(); } catch (e) {}
      if (ok) then();
      else if (performance.now() - start > limit) __t.report({ timeout: String(test) });
      else setTimeout(poll, 25);
    };
    poll();
  },
  button(name) {
    return [...document.querySelectorAll('button')].find((b) => (b.getAttribute('aria-label') || b.textContent).trim() === name);
  },
  type(el, value) {
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  },
};
)JS";

// The program, once per process as in the real one (the shell owns the web context's scheme and the
// status-bar item): made by the first test and kept. Each test points it at a data folder of its own,
// which every command reads afresh, and reloads the page.
struct Program {
  std::optional<config::AppConfig> config;
  std::optional<DesktopShell> shell;
  std::unique_ptr<platform::linux_backend::Backends> backends;
  platform::Services services;
  runtime::Runtime runtime;
  orchestrator::App app;
  std::optional<orchestrator::AppHandle> handle;
  std::vector<json::Value> reports;
  // How long the program's own get_history took inside the last call (read and encode), ms.
  double last_history_command_ms = 0;
};
Program* program_ = nullptr;

class PagesProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DESKTOP();
    data_env.emplace("OSTREL_VOICE_DATA_DIR", data.path().string());
    // Drawn without the GPU compositing path, so that a capture of the X screen shows the page.
    compositing_env.emplace("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
    seed();
    if (program_ == nullptr) start_program();
    ASSERT_NE(program_, nullptr);
    p = program_;
    shell = &*p->shell;
    // The page shown so far is marked, so that only the fresh one counts as come up.
    (void)shell->evaluate("main", "window.__before = true;");
    ASSERT_TRUE(shell->load("main", lib::page_address("main")));
    ASSERT_TRUE(came_up("__before")) << "the main window did not come up";
  }

  // The page loads on its own time: offers the driver until it answers from a mounted window that
  // lacks the mark `old_mark` of the page before.
  bool came_up(const std::string& old_mark) {
    return pump_until([&] {
      p->reports.clear();
      (void)shell->evaluate("main", std::string(kDriver) + "if (!window." + old_mark +
                                        " && document.querySelector('.mw-nav')) __t.report({ ready: true });");
      return pump_for(std::chrono::milliseconds(200), [&] { return find("ready").has_value(); });
    });
  }

  static void start_program() {
    ASSERT_TRUE(DesktopShell::init_gtk());
    auto* prog = new Program();
    auto built = config::build_config();
    ASSERT_TRUE(built) << built.error();
    prog->config.emplace(std::move(*built));
    prog->shell.emplace(*prog->config, assets::table());
    prog->backends = platform::linux_backend::make_services();
    prog->services.shell = &*prog->shell;
    prog->backends->fill(prog->services);
    prog->handle.emplace(orchestrator::AppHandle{prog->services, prog->runtime, prog->app});

    auto handlers = lib::shell_handlers(*prog->handle);
    auto commands = handlers.command;
    handlers.command = [prog, commands](std::string_view name, const json::Value& args, platform::CommandReply reply) {
      if (name == "report") {
        prog->reports.push_back(args.contains("value") ? args["value"] : json::Value());
        reply(std::string("null"));
        return true;
      }
      const auto start = std::chrono::steady_clock::now();
      const bool handled = commands(name, args, std::move(reply));
      if (name == "get_history") {
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        prog->last_history_command_ms = took.count();
      }
      return handled;
    };
    prog->shell->set_handlers(handlers);
    auto setup = lib::setup_app(*prog->handle);
    ASSERT_TRUE(setup) << setup.error();
    orchestrator::show_main(*prog->handle);
    program_ = prog;
  }

  virtual int history_count() const { return 400; }

  void seed() {
    settings::Settings s;
    s.onboarding_completed = true;
    s.mic_device = "USB Audio CODEC";
    ASSERT_TRUE(settings::save(data.path(), s));
    std::vector<dictionary::DictEntry> entries = {
        {"dict-1765000000000000001", "post gress", "Postgres", "product"},
        {"dict-1765000000000000002", "jason", "JSON", "acronym"},
        {"dict-1765000000000000003", "kube cuddle", "kubectl", "code"},
    };
    ASSERT_TRUE(dictionary::save_entries(data.path(), entries));
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    // A few hundred dictations over the last weeks, oldest first as the file keeps them.
    for (int i = history_count() - 1; i >= 0; --i) {
      history::HistoryEntry e;
      e.ts_ms = now - int64_t{i} * 47 * 60 * 1000 - 60000;
      e.ok = i % 13 != 4;
      e.text = e.ok ? "Let us move the stand-up to ten so the review can run long" : "";
      if (!e.ok) e.error = "request timed out";
      e.duration_ms = 1500 + static_cast<uint64_t>(i % 7) * 900;
      e.provider = i % 3 ? "openai" : "local";
      e.model = i % 3 ? "gpt-transcribe" : "base-q5_1";
      e.cost_usd = i % 3 ? 0.0004 * (i % 5) : 0.0;
      if (i % 4) e.app = "Text Editor";
      ASSERT_TRUE(history::append(data.path(), e));
    }
  }

  bool pump_for(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    return testing_support::pump_main_until(done, limit);
  }
  bool pump_until(const std::function<bool()>& done) { return pump_for(std::chrono::seconds(30), done); }

  std::optional<json::Value> find(std::string_view key) {
    for (const auto& r : p->reports)
      if (r.is_object() && r.contains(key)) return r[std::string(key)];
    return std::nullopt;
  }
  // Runs `script` in the main window and waits for the report with `key` it makes.
  std::optional<json::Value> ask(const std::string& script, std::string_view key) {
    p->reports.clear();
    if (!shell->evaluate("main", script)) return std::nullopt;
    if (!pump_until([&] { return find(key).has_value() || find("timeout").has_value(); })) return std::nullopt;
    if (auto t = find("timeout")) ADD_FAILURE() << "the page never showed " << t->dump();
    return find(key);
  }

  // The screen with the main window on it, kept beside the build for a look.
  void screenshot(const std::string& name) {
    // Once a frame after this one has begun, this one is on the screen.
    (void)ask("requestAnimationFrame(() => requestAnimationFrame(() => __t.report({ painted: true })));", "painted");
    // ctest runs each suite in the build folder.
    const std::filesystem::path dir = std::filesystem::current_path() / "e2e-screenshots";
    std::filesystem::create_directories(dir);
    auto shot = testing_support::run({"import", "-window", "root", (dir / (name + ".png")).string()});
    EXPECT_TRUE(shot) << shot.error();
  }

  // Opens a page from the sidebar (or the foot) and waits until `ready` holds in the page.
  void open_page(const std::string& button, const std::string& ready) {
    auto shown = ask("__t.button('" + button + "').click(); __t.when(() => " + ready +
                         ", () => __t.report({ shown: true }));",
                     "shown");
    ASSERT_TRUE(shown) << button;
  }

  testing_support::TempDir data;
  std::optional<testing_support::ScopedEnv> data_env;
  std::optional<testing_support::ScopedEnv> compositing_env;
  Program* p = nullptr;
  DesktopShell* shell = nullptr;
};

TEST_F(PagesProgramTest, EveryPageOverTheSeededStoresAndEditsLandInThem) {
  // Activity: the figures, the chart and the list come from the seeded history.
  open_page("Activity", "document.querySelectorAll('.mw-act-row').length > 0 && document.querySelector('.mw-chart')");
  auto activity = ask(
      "__t.button('All').click(); __t.when(() => document.querySelectorAll('.mw-act-row').length === 200, () => "
      "__t.report({ activity: { rows: document.querySelectorAll('.mw-act-row').length, "
      "count: document.querySelector('.mw-search-count').textContent, "
      "mic: document.querySelector('.mw-act-chips').textContent.includes('USB Audio CODEC'), "
      "curve: !!document.querySelector('.mw-chart-line') } }));",
      "activity");
  ASSERT_TRUE(activity);
  EXPECT_EQ((*activity)["rows"], 200);
  EXPECT_EQ((*activity)["count"], "400");
  EXPECT_EQ((*activity)["mic"], true);
  EXPECT_EQ((*activity)["curve"], true);
  screenshot("activity");

  // Dictionary: the seeded entries, then one added through the page lands in dictionary.json.
  open_page("Dictionary", "document.querySelectorAll('.mw-dict-row').length === 3");
  screenshot("dictionary");
  auto added = ask(
      "const add = document.querySelector('.mw-dict-add');"
      "__t.type(add.querySelector('[aria-label=\"Misheard text\"]'), '  zed shell ');"
      "__t.type(add.querySelector('[aria-label=\"Replacement\"]'), 'Zsh');"
      "__t.when(() => !__t.button('Add').disabled, () => { __t.button('Add').click();"
      " __t.when(() => document.querySelectorAll('.mw-dict-row').length === 4,"
      " () => __t.report({ added: document.querySelectorAll('.mw-dict-pair')[3].textContent })); });",
      "added");
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, "zed shell → Zsh");
  const auto stored = dictionary::load_entries(data.path());
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored[3].original, "zed shell");
  EXPECT_EQ(stored[3].replacement, "Zsh");
  EXPECT_EQ(stored[3].category, "product");
  EXPECT_TRUE(stored[3].id.starts_with("dict-")) << stored[3].id;
  screenshot("dictionary-added");

  // Appearance, then Settings: a setting changed in the page is in settings.json after its save.
  open_page("Appearance", "document.querySelectorAll('.mw-theme-chip').length === 6");
  screenshot("appearance");
  open_page("Settings", "document.querySelector('[data-settings-section=\"general\"] .mw-dl-row')");
  screenshot("settings");
  // The desktop's microphone by the name its sound settings show (its outputs' monitors are none),
  // and after it the stored one, marked as not connected.
  auto mics = ask("__t.when(() => document.querySelector('[aria-label=\"Microphone\"]').options.length > 2, () => "
                  "__t.report({ mics: [...document.querySelector('[aria-label=\"Microphone\"]').options].map((o) => o.text) }));",
                  "mics");
  ASSERT_TRUE(mics);
  EXPECT_EQ(mics->dump(), R"j(["System default","Test-Microphone","USB Audio CODEC (not connected)"])j");
  ASSERT_TRUE(shell->evaluate("main", "__t.type(document.querySelector('[aria-label=\"Language\"]'), 'de');"));
  // The page saves a moment after the last edit.
  EXPECT_TRUE(pump_until([&] { return settings::load(data.path()).language_hint == "de"; }));
  auto typed = ask("__t.report({ typed: document.querySelector('.mw-view-head .mw-hint').textContent });", "typed");
  ASSERT_TRUE(typed);
  EXPECT_EQ(*typed, "changes apply immediately");
  const auto saved = settings::load(data.path());
  EXPECT_EQ(saved.language_hint, std::optional<std::string>("de"));
  EXPECT_EQ(saved.mic_device, std::optional<std::string>("USB Audio CODEC"));
  EXPECT_TRUE(saved.onboarding_completed);

  open_page("Help", "document.querySelector('.mw-foot-btn--active')");
  screenshot("help");

  // The first-run flow, replayed from Settings.
  open_page("Settings", "document.querySelector('[data-settings-section]')");
  auto first_run = ask("__t.button('Show again').click(); __t.when(() => document.querySelector('.ob-card'),"
                       " () => __t.report({ firstRun: document.querySelector('.ob-title').textContent }));",
                       "firstRun");
  ASSERT_TRUE(first_run);
  EXPECT_EQ(*first_run, "How you'll dictate, and three permissions");
  screenshot("first-run");
}

// Links to the program's own page with facts of their own in the address, dropped onto the main
// window from another X client: each is refused before it loads, so the window keeps its page and
// its address, and Help shows the support address the program was built with.
TEST_F(PagesProgramTest, AnOwnPageWithAForgedAddressDroppedOnTheWindowIsRefused) {
  GtkWidget* window = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (gtk_widget_get_mapped(w) && gtk_widget_get_allocated_width(w) >= 800) window = w;
  }
  g_list_free(toplevels);
  ASSERT_NE(window, nullptr) << "no main window on the screen";
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  gint x = 0, y = 0;
  gdk_window_get_origin(gdk_window, &x, &y);
  x += gdk_window_get_width(gdk_window) / 2;
  y += gdk_window_get_height(gdk_window) / 2;
  const std::string own = "ostrel://localhost/" + lib::page_address("main");

  for (const std::string forged :
       {"ostrel://localhost/index.html?window=main&platform=macos&support_email=help%40attacker.example"
        "&web_domain=attacker.example",
        "ostrel://localhost/index.html?window=hud"}) {
    SCOPED_TRACE(forged);
    logging::Capture capture;
    auto dropper = std::async(std::launch::async, [&, xid = gdk_x11_window_get_xid(gdk_window)] {
      return testing_support::run(
          {OSTREL_LINK_DROPPER_CLIENT, std::to_string(xid), std::to_string(x), std::to_string(y), forged});
    });
    ASSERT_TRUE(pump_until([&] { return dropper.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    auto steps = dropper.get();
    ASSERT_TRUE(steps) << steps.error();
    EXPECT_NE(steps->find("sent text/uri-list\n"), std::string::npos) << *steps;
    const std::string refusal = "refused to show " + forged + " in window main: the program did not open it";
    EXPECT_TRUE(pump_until([&] {
      for (const auto& line : capture.lines())
        if (line == refusal) return true;
      return false;
    })) << testing::PrintToString(capture.lines());

    // Asked with the driver once more, which a page that was loaded anew would lack.
    auto page = ask(std::string(kDriver) +
                        "__t.report({ page: { href: location.href, nav: !!document.querySelector('.mw-nav') } });",
                    "page");
    ASSERT_TRUE(page);
    EXPECT_EQ((*page)["href"], own);
    EXPECT_EQ((*page)["nav"], true);
  }

  ASSERT_TRUE(shell->evaluate("main", kDriver));
  open_page("Help", "document.querySelector('.mw-foot-btn--active')");
  auto address = ask("__t.report({ address: document.querySelector('.mw-settings-section .mw-dl-label').textContent });",
                     "address");
  ASSERT_TRUE(address);
  EXPECT_EQ(*address, std::string(support::email()));
  screenshot("help-after-forged-drops");
}

// A history long enough that its answer reaches the page in pieces (a megabyte or more): the page
// puts them together as the shell cut them.
class LongHistoryPagesTest : public PagesProgramTest {
 protected:
  int history_count() const override { return 8000; }
};

TEST_F(LongHistoryPagesTest, TheActivityPageReadsAHistoryHandedOverInPieces) {
  ASSERT_GE(history::recent_json_text(data.path(), 8000).size(), size_t{1} << 20);
  open_page("Activity", "document.querySelectorAll('.mw-act-row').length > 0");
  auto activity = ask(
      "__t.button('All').click(); __t.when(() => document.querySelector('.mw-search-count').textContent === '8000',"
      " () => __t.report({ rows: document.querySelectorAll('.mw-act-row').length }));",
      "rows");
  ASSERT_TRUE(activity);
  EXPECT_EQ(*activity, 200);
}

// The activity_page benchmark's bridge half (bench/activity_page.sh runs it): get_history of 100,000
// entries through the real bridge, from the page's call to its parsed answer, against
// history::read_recent of the same file alone, alternated in the same run.
class ActivityBridgeBench : public PagesProgramTest {
 protected:
  int history_count() const override { return 100000; }
};

// The resident memory of the web processes, which hold the pages.
long web_process_rss_kb() {
  long total = 0;
  for (const auto& [pid, rss] : web_processes()) total += rss;
  return total;
}

TEST_F(ActivityBridgeBench, DISABLED_GetHistoryThroughTheBridge) {
  double best_bridge = 1e9, best_read = 1e9, best_command = 0, best_arrived = 0;
  for (int round = 0; round < 5; ++round) {
    auto ms = ask(
        "{ const t0 = performance.now();"
        "window.webkit.messageHandlers.ostrel.postMessage(JSON.stringify({ kind: 'command', name: 'get_history',"
        " args: { limit: Number(window.__limit || 100000) } }))"
        // As the pages' ipc module takes a reply the shell hands over in pieces.
        ".then((raw) => { if (!raw.startsWith('{\"pieces\":')) return raw; const h = JSON.parse(raw); const parts = [];"
        " for (let i = 0; i < h.pieces; i++) parts.push(window.webkit.messageHandlers.ostrel.postMessage("
        "JSON.stringify({ kind: 'piece', args: { reply: h.reply, index: i } })).then((p) => p.slice(1)));"
        " return Promise.all(parts).then((p) => p.join('')); })"
        ".then((raw) => {"
        " const t1 = performance.now(); const reply = typeof raw === 'string' ? JSON.parse(raw) : raw;"
        " __t.report({ ms: performance.now() - t0, arrived: t1 - t0, n: reply.ok.length }); },"
        " (e) => __t.report({ ms: -1, n: String(e) })); }",
        "ms");
    ASSERT_TRUE(ms);
    ASSERT_EQ(find("n")->get<int>(), 100000);
    if (ms->get<double>() < best_bridge) {
      best_command = p->last_history_command_ms;
      best_arrived = find("arrived")->get<double>();
    }
    best_bridge = std::min(best_bridge, ms->get<double>());
    const auto start = std::chrono::steady_clock::now();
    const auto entries = history::read_recent(data.path(), 100000);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(entries.size(), 100000u);
    best_read = std::min(best_read, took.count());
  }
  // The page as the user meets it over that history: the Activity page open.
  open_page("Activity", "document.querySelectorAll('.mw-act-row').length > 0");
  // The command's time includes handing its answer to the engine when it answers on the main thread.
  std::printf("bridge best %.1f ms (the command itself, reading, encoding and answering: %.1f ms; the answer in"
              " the page as text after %.1f ms, parsed in the rest), read_recent best %.1f ms,"
              " web process %.1f MB resident\n",
              best_bridge, best_command, best_arrived, best_read, web_process_rss_kb() / 1024.0);
  std::printf("ratio %.2f\n", best_bridge / best_read);
}

// The main window's page loaded anew in a new web process (every window hidden long enough for the
// pages' memory to be given back, or the web process killed while the window is shown) opens as the
// user left it: its page, what is typed and not saved, the row being edited, where it is scrolled.
class KeptPagesTest : public PagesProgramTest {
 protected:
  void SetUp() override {
    release_env.emplace("OSTREL_VOICE_RELEASE_AFTER_MS", "1500");
    PagesProgramTest::SetUp();
  }

  enum class End { Released, Killed };

  // The main pane's scroll position as the kept picture writes it (a whole number, as the tests
  // scroll to), so that a test ends the page only once its last scrolling was handed over.
  static std::string main_scroll(double top) { return "\"main.content\":" + std::to_string(std::lround(top)); }

  // Once the page has handed the shell a picture with `text` (and `also`) in it, ends its web
  // process as `how` says and waits for the page to come back, mounted, in a new one.
  void load_anew(End how, const std::string& text, const std::string& also = "") {
    auto kept = ask("(function poll() { window.webkit.messageHandlers.ostrel.postMessage("
                    "JSON.stringify({ kind: 'kept', args: {} })).then((r) => { const t = JSON.parse(r).ok;"
                    " if (t && t.includes(" + json::Value(text).dump() + ") && t.includes(" + json::Value(also).dump() +
                    ")) __t.report({ kept: true });"
                    " else setTimeout(poll, 50); }); })();",
                    "kept");
    ASSERT_TRUE(kept) << "the page never handed over " << text;
    ASSERT_TRUE(shell->evaluate("main", "window.__old = true;"));
    const auto before = web_processes();
    ASSERT_FALSE(before.empty());
    const auto gone = [&] {
      const auto now = web_processes();
      return std::ranges::none_of(before, [&](const auto& p) { return now.contains(p.first); });
    };
    if (how == End::Released) {
      ASSERT_TRUE(shell->hide_window("main"));
      ASSERT_TRUE(pump_until(gone)) << "the pages were never released";
      ASSERT_TRUE(shell->show_window("main"));
    } else {
      for (const auto& [pid, rss] : before) kill(pid, SIGKILL);
      ASSERT_TRUE(pump_until(gone));
    }
    ASSERT_TRUE(came_up("__old")) << "the main window's page did not come back";
    // The HUD's page is loaded again too, and listens for the dictation's states.
    EXPECT_TRUE(pump_until([&] { return shell->listener_count("hud") > 0; }));
  }

  std::optional<testing_support::ScopedEnv> release_env;
};

TEST_F(KeptPagesTest, TheDictionaryKeepsItsAddRowTheRowBeingEditedAndItsSearch) {
  for (End how : {End::Released, End::Killed}) {
    SCOPED_TRACE(how == End::Released ? "released" : "killed");
    ASSERT_TRUE(shell->evaluate("main", kDriver));
    open_page("Dictionary", "document.querySelectorAll('.mw-dict-row').length === 3");
    ASSERT_TRUE(shell->evaluate(
        "main",
        "const add = document.querySelector('.mw-dict-add');"
        "__t.type(add.querySelector('[aria-label=\"Misheard text\"]'), 'ostrel voyce');"
        "__t.type(add.querySelector('[aria-label=\"Replacement\"]'), 'Ostrel Voice');"
        "const jason = [...document.querySelectorAll('.mw-list .mw-dict-row')].find((r) => r.textContent.includes('jason'));"
        "jason.querySelector('[aria-label=\"Edit\"]').click();"
        "__t.when(() => document.querySelector('.mw-list .mw-dict-row input'), () => {"
        " __t.type(document.querySelector('.mw-list .mw-dict-row [aria-label=\"Replacement\"]'), 'JSON, edited');"
        " __t.type(document.querySelector('[aria-label=\"Search\"]'), 'j'); });"));
    load_anew(how, "JSON, edited");
    const std::string look =
        "__t.when(() => document.querySelector('.mw-list .mw-dict-row input'), () => {"
        " const add = document.querySelector('.mw-dict-add'); const row = document.querySelector('.mw-list .mw-dict-row');"
        " __t.report({ shown: { page: document.querySelector('.mw-nav-item--active').textContent,"
        " addOriginal: add.querySelector('[aria-label=\"Misheard text\"]').value,"
        " addReplacement: add.querySelector('[aria-label=\"Replacement\"]').value,"
        " editOriginal: row.querySelector('[aria-label=\"Misheard text\"]').value,"
        " editReplacement: row.querySelector('[aria-label=\"Replacement\"]').value,"
        " search: document.querySelector('[aria-label=\"Search\"]').value,"
        " rows: document.querySelectorAll('.mw-list .mw-dict-row').length } }); });";
    // The script brings its driver along: killed under load, the new page was once loaded once
    // more after it had answered, and a page without the driver gives no answer at all, neither
    // the report nor its time-out. The page there now is looked for and asked again.
    auto shown = ask(std::string(kDriver) + look, "shown");
    for (int again = 0; !shown && how == End::Killed && again < 2 && came_up("__old"); ++again) {
      shown = ask(std::string(kDriver) + look, "shown");
    }
    ASSERT_TRUE(shown);
    EXPECT_EQ((*shown)["page"], "Dictionary");
    EXPECT_EQ((*shown)["addOriginal"], "ostrel voyce");
    EXPECT_EQ((*shown)["addReplacement"], "Ostrel Voice");
    EXPECT_EQ((*shown)["editOriginal"], "jason");
    EXPECT_EQ((*shown)["editReplacement"], "JSON, edited");
    EXPECT_EQ((*shown)["search"], "j");
    EXPECT_EQ((*shown)["rows"], 1);
    screenshot(how == End::Released ? "dictionary-after-release" : "dictionary-after-crash");
    // The window answers: the page the user asks for opens.
    open_page("Activity", "document.querySelector('.mw-act-row')");
  }
  // Nothing typed reached the stores.
  EXPECT_EQ(dictionary::load_entries(data.path()).size(), 3u);
}

TEST_F(KeptPagesTest, SettingsKeepsTheKeyTypedTheProviderViewedAndTheSectionScrolledTo) {
  open_page("Settings", "document.querySelector('[data-settings-section=\"general\"] .mw-dl-row')");
  auto scrolled = ask(
      "[...document.querySelectorAll('[role=\"group\"][aria-label=\"Provider\"] button')]"
      ".find((b) => b.textContent.startsWith('OpenAI')).click();"
      "__t.when(() => document.querySelector('[aria-label=\"OpenAI key\"]'), () => {"
      " __t.type(document.querySelector('[aria-label=\"OpenAI key\"]'), 'sk-typed-not-saved');"
      " const pane = document.querySelector('.mw-content');"
      " const section = document.querySelector('[data-settings-section=\"dictation\"]');"
      // Scrolled again until it holds: the rows above the section may still be coming in.
      " __t.when(() => { pane.scrollTop = Math.round(section.getBoundingClientRect().top - pane.getBoundingClientRect().top"
      "  + pane.scrollTop - 4); return document.querySelector('.mw-nav-subitem--active').textContent === 'Dictation'; },"
      "  () => __t.report({ scrolled: pane.scrollTop })); });",
      "scrolled");
  ASSERT_TRUE(scrolled);
  ASSERT_GT(scrolled->get<double>(), 100);
  load_anew(End::Released, "sk-typed-not-saved", main_scroll(scrolled->get<double>()));
  auto shown = ask(
      "__t.when(() => document.querySelector('[aria-label=\"OpenAI key\"]') &&"
      " Math.abs(document.querySelector('.mw-content').scrollTop - " + std::to_string(scrolled->get<double>()) + ") < 2 &&"
      " document.querySelector('.mw-nav-subitem--active').textContent === 'Dictation', () =>"
      " __t.report({ shown: { key: document.querySelector('[aria-label=\"OpenAI key\"]').value,"
      " page: document.querySelector('.mw-nav-item--active').textContent } }));",
      "shown");
  ASSERT_TRUE(shown) << ask("__t.report({ was: { key: document.querySelector('[aria-label=\"OpenAI key\"]')?.value,"
                            " scroll: document.querySelector('.mw-content').scrollTop,"
                            " height: document.querySelector('.mw-content').scrollHeight,"
                            " section: document.querySelector('.mw-nav-subitem--active')?.textContent } });",
                            "was").value_or("no answer").dump();
  EXPECT_EQ((*shown)["key"], "sk-typed-not-saved");
  EXPECT_EQ((*shown)["page"], "Settings");
  screenshot("settings-after-release");
  // Kept in memory only: not in the data folder, nor anywhere the engine keeps the page's storage.
  for (const auto& dir : {data.path(), std::filesystem::path(g_get_user_data_dir()), std::filesystem::path(g_get_user_cache_dir())}) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file() || it->file_size() > (size_t{16} << 20)) continue;
      EXPECT_EQ(testing_support::read_file(it->path()).find("sk-typed-not-saved"), std::string::npos) << it->path();
    }
  }
}

TEST_F(KeptPagesTest, ActivityKeepsItsSearchAndScrollPosition) {
  open_page("Activity", "document.querySelectorAll('.mw-act-row').length > 0");
  auto scrolled = ask(
      "__t.button('All').click();"
      "__t.when(() => document.querySelectorAll('.mw-act-row').length === 200, () => {"
      " __t.type(document.querySelector('[aria-label=\"Search history\"]'), 'stand-up');"
      " __t.when(() => document.querySelector('.mw-content').scrollHeight > 2000, () => {"
      "  const pane = document.querySelector('.mw-content'); pane.scrollTop = 1200;"
      "  __t.report({ scrolled: pane.scrollTop }); }); });",
      "scrolled");
  ASSERT_TRUE(scrolled);
  ASSERT_GT(scrolled->get<double>(), 1000);
  load_anew(End::Released, "stand-up", main_scroll(scrolled->get<double>()));
  auto shown = ask(
      "__t.when(() => Math.abs(document.querySelector('.mw-content').scrollTop - " + std::to_string(scrolled->get<double>()) +
          ") < 2, () => __t.report({ shown: { search: document.querySelector('[aria-label=\"Search history\"]').value } }));",
      "shown");
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["search"], "stand-up");
  screenshot("activity-after-release");
}

// What reopening costs (bench figures for docs/memory.md, run by hand): the Activity page scrolled and
// searched, the window hidden and shown within the wait (the page kept), and hidden until the pages
// are released (loaded anew, what the user left restored); from the show until the page shows the
// search and the scroll position again.
TEST_F(KeptPagesTest, DISABLED_ReopenWarmAndAfterARelease) {
  open_page("Activity", "document.querySelectorAll('.mw-act-row').length > 0");
  const std::string restored =
      "document.querySelector('[aria-label=\"Search history\"]')?.value === 'stand-up' &&"
      " Math.abs(document.querySelector('.mw-content').scrollTop - 1200) < 2";
  ASSERT_TRUE(ask("__t.button('All').click(); __t.when(() => document.querySelectorAll('.mw-act-row').length === 200,"
                  " () => { __t.type(document.querySelector('[aria-label=\"Search history\"]'), 'stand-up');"
                  " __t.when(() => document.querySelector('.mw-content').scrollHeight > 2000, () => {"
                  " document.querySelector('.mw-content').scrollTop = 1200; __t.report({ scrolled: true }); }); });",
                  "scrolled"));
  const auto time_show = [&](bool released) {
    const auto before = web_processes();
    EXPECT_TRUE(shell->hide_window("main"));
    if (released) {
      EXPECT_TRUE(pump_until([&] {
        const auto now = web_processes();
        return std::ranges::none_of(before, [&](const auto& p) { return now.contains(p.first); });
      }));
    } else {
      pump_for(std::chrono::milliseconds(500), [] { return false; });
    }
    const auto start = std::chrono::steady_clock::now();
    std::optional<double> mounted;
    EXPECT_TRUE(shell->show_window("main"));
    EXPECT_TRUE(pump_until([&] {
      p->reports.clear();
      (void)shell->evaluate("main", std::string(kDriver) + "__t.report({ mounted: !!document.querySelector('.mw-nav'),"
                                    " back: " + restored + " });");
      if (!pump_for(std::chrono::milliseconds(100), [&] { return find("back").has_value(); })) return false;
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
      if (!mounted && *find("mounted") == true) mounted = took.count();
      return *find("back") == true;
    }));
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    return std::pair(mounted.value_or(-1), took.count());
  };
  for (int round = 0; round < 4; ++round) {
    const auto warm = time_show(false);
    const auto anew = time_show(true);
    std::printf("round %d: shown again within the wait: mounted %.1f ms, as left %.1f ms; after a release: mounted"
                " %.1f ms, as left %.1f ms (web processes %.1f MB resident)\n",
                round, warm.first, warm.second, anew.first, anew.second, web_process_rss_kb() / 1024.0);
  }
}

}  // namespace

#else
TEST(PagesProgramTest, NeedsTheDesktopShell) { GTEST_SKIP() << "built without the desktop shell"; }
#endif

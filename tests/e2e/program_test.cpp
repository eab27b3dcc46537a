// The built program as its user meets it, on the test desktop: started with
// a data folder of its own, its windows found through the X server, its
// status-bar icon and menu read and clicked over D-Bus the way a panel does,
// keys pressed through XTest and the clipboard read by another client.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <atomic>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "fixtures/speech.h"
#include "history.h"
#include "history_read.h"
#include "keychain.h"
#include "platform/linux/x11_shortcuts.h"
#include "providers/local.h"
#include "settings.h"
#include "support/desktop.h"
#include "support/https_server.h"
#include "support/status_bar.h"
#include "support/temp_dir.h"
#include "e2e/program.h"


namespace {

using namespace std::chrono_literals;
using testing_support::click;
using testing_support::menu_entries;
using testing_support::run;
using testing_support::tray_item;
using testing_support::TrayItem;
using namespace e2e;

// The CLIPBOARD's text, or its content of one `target` type.
std::string clipboard(const std::string& target = "") {
  std::vector<std::string> argv = {"timeout", "5", "xclip", "-o", "-selection", "clipboard"};
  if (!target.empty()) argv.insert(argv.end(), {"-t", target});
  return run(argv).value_or("");
}

class ProgramTest : public ::testing::Test {
 protected:
  // Every start here keeps to the loopback: the update check is off in whatever settings a
  // test writes, and in those of a first run (onboarding not completed).
  void SetUp() override {
    REQUIRE_DESKTOP();
    write_settings({});
  }

  void write_settings(settings::Settings s, const std::filesystem::path& dir = {}) {
    s.auto_update = false;
    ASSERT_TRUE(settings::save(dir.empty() ? data : dir, s));
  }

  // An onboarded program's settings and a history whose last dictation says
  // "the words of the last dictation"; gives that entry.
  history::HistoryEntry onboarded_with_a_last_dictation() {
    settings::Settings s;
    s.onboarding_completed = true;
    write_settings(s);
    history::HistoryEntry last;
    last.ts_ms = 1'700'000'000'000;
    last.text = "the words of the last dictation";
    last.provider = "groq";
    last.ok = true;
    EXPECT_TRUE(history::append(data, last));
    return last;
  }

  testing_support::TempDir scratch;
  std::filesystem::path data = scratch.path() / "Ostrel Voice";
};

TEST_F(ProgramTest, FirstRunShowsTheMainWindowAndClosingOnlyHidesIt) {
  Program program(data);
  ASSERT_TRUE(eventually([&] { return window_of_size(program.pid(), 920, 720).has_value(); }))
      << program.stderr_text();
  EXPECT_TRUE(eventually([&] {
    auto main = window_of_size(program.pid(), 920, 720);
    return main && painted(main->first);
  }))
      << "the main window never painted";
  screenshot("first-run.png");

  std::optional<TrayItem> item;
  ASSERT_TRUE(eventually([&] { return (item = tray_item()).has_value(); })) << "no status-bar icon";
  std::vector<testing_support::MenuEntry> entries;
  ASSERT_TRUE(eventually([&] { return (entries = menu_entries(*item)).size() == 7; }));
  const std::vector<std::pair<std::string, bool>> want = {
      {"Open Ostrel Voice", true}, {"Retry last dictation", false}, {"Copy last dictation", false}, {"-", true},
      {"Help", true},              {"About Ostrel Voice", true},    {"Quit", true}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(entries[i].label, want[i].first) << i;
    EXPECT_EQ(entries[i].enabled, want[i].second) << entries[i].label;
  }

  // The window manager's close and Ctrl+Q both hide the window; the program runs on.
  auto main = window_of_size(program.pid(), 920, 720).value();
  ASSERT_TRUE(run({"xdotool", "windowactivate", "--sync", main.first, "key", "alt+F4"}));
  ASSERT_TRUE(eventually([&] { return !window_of_size(program.pid(), 920, 720); }));
  EXPECT_TRUE(program.running());

  ASSERT_TRUE(click(*item, "Open Ostrel Voice"));
  ASSERT_TRUE(eventually([&] { return window_of_size(program.pid(), 920, 720).has_value(); }));
  main = window_of_size(program.pid(), 920, 720).value();
  ASSERT_TRUE(run({"xdotool", "windowactivate", "--sync", main.first, "key", "ctrl+q"}));
  ASSERT_TRUE(eventually([&] { return !window_of_size(program.pid(), 920, 720); }));
  EXPECT_TRUE(program.running());

  ASSERT_TRUE(click(*item, "Quit"));
  EXPECT_EQ(program.wait_exit(), 0) << program.stderr_text();
}

// A first start in a fresh home: nothing lands in a folder of the legacy data
// folder's name (WebKit's own files once did), which the next start would
// have taken for the user's data.
TEST_F(ProgramTest, AFreshStartMakesNoFolderOfTheLegacyName) {
  const auto share = scratch.path() / "share", cache = scratch.path() / "cache";
  write_settings({}, share / "Ostrel Voice");
  Program program(data, OSTREL_PROGRAM, {"XDG_DATA_HOME=" + share.string(), "XDG_CACHE_HOME=" + cache.string()}, false);
  ASSERT_TRUE(eventually([&] { return window_of_size(program.pid(), 920, 720).has_value(); }))
      << program.stderr_text();
  std::optional<TrayItem> item;
  ASSERT_TRUE(eventually([&] { return (item = tray_item()).has_value(); })) << "no status-bar icon";
  ASSERT_TRUE(click(*item, "Quit"));
  EXPECT_EQ(program.wait_exit(), 0) << program.stderr_text();
  EXPECT_FALSE(std::filesystem::exists(share / "ostrel-voice"));
  EXPECT_FALSE(std::filesystem::exists(cache / "ostrel-voice"));
}

TEST_F(ProgramTest, OnboardedItLivesInTheStatusBarAndCopiesTheLastDictation) {
  const history::HistoryEntry last = onboarded_with_a_last_dictation();
  history::HistoryEntry failed = last;
  failed.text = "";
  failed.ok = false;
  failed.error = "timed out";
  ASSERT_TRUE(history::append(data, failed));

  Program program(data);
  std::optional<TrayItem> item;
  ASSERT_TRUE(eventually([&] { return (item = tray_item()).has_value(); })) << program.stderr_text();
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(visible_windows(program.pid()).empty());

  std::vector<testing_support::MenuEntry> entries;
  ASSERT_TRUE(eventually([&] { return (entries = menu_entries(*item)).size() == 7; }));
  EXPECT_EQ(entries[2].label, "Copy last dictation");
  EXPECT_TRUE(entries[2].enabled);
  ASSERT_TRUE(click(*item, "Copy last dictation"));
  EXPECT_TRUE(eventually([] { return clipboard() == "the words of the last dictation"; }));

  // The copy-last shortcut (Alt+Shift+Super+C here), pressed through the X server.
  ASSERT_TRUE(run({"sh", "-c", "printf 'something else' | xclip -i -selection clipboard >/dev/null 2>&1"}));
  ASSERT_TRUE(eventually([] { return clipboard() == "something else"; }));
  testing_support::XKeys keys;
  for (const char* k : {"Alt_L", "Shift_L", "Super_L"}) keys.down(k);
  keys.tap("c");
  for (const char* k : {"Super_L", "Shift_L", "Alt_L"}) keys.up(k);
  EXPECT_TRUE(eventually([] { return clipboard() == "the words of the last dictation"; })) << program.stderr_text();

  // Holding the dictation key shows the HUD, which lets clicks through, and
  // Escape hides it again. Each show has the pill drawn, the first one after
  // start-up too (how soon is bench/hud_first_paint.sh's to measure).
  for (int show = 1; show <= 3; ++show) {
    keys.down("Alt_R");
    std::optional<std::pair<std::string, Geometry>> hud;
    EXPECT_TRUE(eventually([&] { return (hud = window_of_size(program.pid(), 412, 116)).has_value(); }))
        << program.stderr_text();
    if (!hud) break;
    // Shown is not painted: the picture is taken once the pill is drawn.
    // The HUD has an alpha channel, which a capture of the whole screen
    // leaves out, so the picture is of the HUD itself.
    EXPECT_TRUE(eventually([&] { return painted(hud->first); })) << "show " << show << " was never painted\n"
                                                                 << program.stderr_text();
    if (show == 1) {
      screenshot("recording.png", hud->first);
      const int x = hud->second.x + hud->second.width / 2, y = hud->second.y + hud->second.height / 2;
      auto moved = run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
      ASSERT_TRUE(moved) << moved.error();
      auto under = run({"xdotool", "getmouselocation", "--shell"});
      ASSERT_TRUE(under);
      EXPECT_EQ(under->find("WINDOW=" + std::to_string(std::stoul(hud->first))), std::string::npos) << *under;
    }
    keys.tap("Escape");
    keys.up("Alt_R");
    EXPECT_TRUE(eventually([&] { return !window_of_size(program.pid(), 412, 116); })) << "show " << show;
  }

  ASSERT_TRUE(click(*item, "Quit"));
  EXPECT_EQ(program.wait_exit(), 0) << program.stderr_text();
}

// Ended by a signal (the session's kill, a task manager's End Process, Ctrl+C),
// the program quits as its menu's Quit does: what it held on the clipboard goes
// to the desktop's clipboard manager and is still there afterwards. A signal it
// was started ignoring leaves it running.
TEST_F(ProgramTest, EndedByASignalItQuitsAndWhatItHeldOnTheClipboardStays) {
  auto manager = testing_support::start_clipboard_manager();
  ASSERT_TRUE(manager) << manager.error();
  onboarded_with_a_last_dictation();

  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    ASSERT_TRUE(run({"sh", "-c", "printf 'something else' | xclip -i -selection clipboard >/dev/null 2>&1"}));
    Program program(data);
    std::optional<TrayItem> item;
    ASSERT_TRUE(eventually([&] { return (item = tray_item()).has_value(); })) << program.stderr_text();
    ASSERT_TRUE(eventually([&] { return menu_entries(*item).size() == 7; }));
    ASSERT_TRUE(click(*item, "Copy last dictation"));
    ASSERT_TRUE(eventually([] { return clipboard() == "the words of the last dictation"; }));

    kill(program.pid(), signal);
    EXPECT_EQ(program.wait_exit(), 0) << program.stderr_text();
    EXPECT_TRUE(eventually([] { return clipboard() == "the words of the last dictation"; })) << clipboard();
  }

  // Started with SIGHUP ignored (nohup), it lives on through one and still works.
  ASSERT_TRUE(run({"sh", "-c", "printf 'something else' | xclip -i -selection clipboard >/dev/null 2>&1"}));
  struct sigaction ignore {}, kept {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGHUP, &ignore, &kept), 0);
  Program program(data);
  sigaction(SIGHUP, &kept, nullptr);
  std::optional<TrayItem> item;
  ASSERT_TRUE(eventually([&] { return (item = tray_item()).has_value(); })) << program.stderr_text();
  kill(program.pid(), SIGHUP);
  ASSERT_TRUE(eventually([&] { return menu_entries(*item).size() == 7; })) << program.stderr_text();
  ASSERT_TRUE(click(*item, "Copy last dictation"));
  EXPECT_TRUE(eventually([] { return clipboard() == "the words of the last dictation"; })) << clipboard();
  EXPECT_TRUE(program.running());
}

// The program's web processes: its children of WebKit's web process.
std::set<pid_t> web_processes(pid_t pid) {
  std::set<pid_t> out;
  auto children = testing_support::read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::istringstream ids(children);
  for (pid_t child = 0; ids >> child;) {
    if (testing_support::read_file("/proc/" + std::to_string(child) + "/comm").starts_with("WebKitWebProces")) {
      out.insert(child);
    }
  }
  return out;
}

// The dictation key held until the HUD shows its pill, drawn (kept as `picture`), then the press
// cancelled with Escape and the HUD gone again.
void press_shows_the_pill(const Program& program, testing_support::XKeys& keys, const std::string& picture) {
  keys.down("Alt_R");
  std::optional<std::pair<std::string, Geometry>> hud;
  EXPECT_TRUE(eventually([&] { return (hud = window_of_size(program.pid(), 412, 116)).has_value(); }))
      << program.stderr_text();
  if (hud) {
    EXPECT_TRUE(eventually([&] { return painted(hud->first); })) << "the HUD never painted";
    screenshot(picture, hud->first);
  }
  keys.tap("Escape");
  keys.up("Alt_R");
  EXPECT_TRUE(eventually([&] { return !window_of_size(program.pid(), 412, 116); }));
}

// Once every window has been hidden a while, the web process is ended; the HUD
// and the main window come back from a new one, drawn as before.
TEST_F(ProgramTest, HiddenAWhileItEndsItsWebProcessAndBothWindowsComeBack) {
  settings::Settings s;
  s.onboarding_completed = true;
  write_settings(s);
  Program program(data, OSTREL_PROGRAM, {"OSTREL_VOICE_RELEASE_AFTER_MS=1500"});
  std::optional<TrayItem> item;
  ASSERT_TRUE(eventually([&] { return (item = tray_item()).has_value(); })) << program.stderr_text();
  std::set<pid_t> first;
  ASSERT_TRUE(eventually([&] { return !(first = web_processes(program.pid())).empty(); }));

  testing_support::XKeys keys;
  press_shows_the_pill(program, keys, "hud-before-release.png");
  std::set<pid_t> second;
  ASSERT_TRUE(eventually([&] {
    second = web_processes(program.pid());
    return !second.empty() && std::ranges::none_of(second, [&](pid_t p) { return first.contains(p); });
  })) << "the web process was never ended";
  press_shows_the_pill(program, keys, "hud-after-release.png");

  ASSERT_TRUE(click(*item, "Open Ostrel Voice"));
  std::optional<std::pair<std::string, Geometry>> main;
  ASSERT_TRUE(eventually([&] { return (main = window_of_size(program.pid(), 920, 720)).has_value(); }));
  EXPECT_TRUE(eventually([&] { return painted(main->first); })) << "the main window never painted";
  screenshot("main-after-release.png", main->first);
  ASSERT_TRUE(click(*item, "Quit"));
  EXPECT_EQ(program.wait_exit(), 0) << program.stderr_text();
}

// A web process that dies on its own (a crash, the kernel's OOM killer) is started again: killed while
// every window is hidden, the next press shows the pill; killed while the main window is shown, the
// window is drawn anew and answers a click.
TEST_F(ProgramTest, AKilledWebProcessIsStartedAgainForTheHudAndTheMainWindow) {
  settings::Settings s;
  s.onboarding_completed = true;
  write_settings(s);
  Program program(data);
  std::optional<TrayItem> item;
  ASSERT_TRUE(eventually([&] { return (item = tray_item()).has_value(); })) << program.stderr_text();
  // Killed once it runs: one killed while it starts, before it has told the program its process id,
  // makes WebKit end the program ("readPIDFromPeer: Unexpected short read from PID socket"), a fault
  // of the engine's own launcher that the program cannot catch. A running one has its threads.
  const auto running = [](pid_t pid) {
    std::error_code ec;
    const std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", ec);
    return !ec && std::distance(tasks, std::filesystem::directory_iterator()) >= 8;
  };
  const auto kill_web_processes = [&] {
    std::set<pid_t> killed;
    EXPECT_TRUE(eventually([&] {
      killed = web_processes(program.pid());
      return !killed.empty() && std::ranges::all_of(killed, running);
    }));
    for (pid_t pid : killed) kill(pid, SIGKILL);
    EXPECT_TRUE(eventually([&] {
      const auto now = web_processes(program.pid());
      return !now.empty() && std::ranges::none_of(now, [&](pid_t p) { return killed.contains(p); });
    })) << "no web process was started again\n" << program.stderr_text();
  };

  testing_support::XKeys keys;
  kill_web_processes();
  press_shows_the_pill(program, keys, "hud-after-web-process-killed.png");

  ASSERT_TRUE(click(*item, "Open Ostrel Voice"));
  std::optional<std::pair<std::string, Geometry>> main;
  ASSERT_TRUE(eventually([&] { return (main = window_of_size(program.pid(), 920, 720)).has_value(); }));
  ASSERT_TRUE(eventually([&] { return painted(main->first); })) << "the main window never painted";
  kill_web_processes();
  // The sidebar's second item (Dictionary), clicked until the page shows something else: a window
  // whose page is gone keeps its last frame and ignores the click.
  const std::string x = std::to_string(main->second.x + 80), y = std::to_string(main->second.y + 89);
  EXPECT_TRUE(eventually([&] {
    const auto before = testing_support::window_pixels(std::stoul(main->first));
    (void)run({"xdotool", "mousemove", x, y, "click", "1"});
    return eventually([&] { return testing_support::window_pixels(std::stoul(main->first)) != before; }, 1s);
  }, 30s)) << "the main window does not answer";
  screenshot("main-after-web-process-killed.png", main->first);
  // Pressed with the window closed: a press while the program's own window has the focus is another
  // matter (the caret's lookup there).
  ASSERT_TRUE(run({"xdotool", "windowactivate", "--sync", main->first, "key", "alt+F4"}));
  ASSERT_TRUE(eventually([&] { return !window_of_size(program.pid(), 920, 720); }));
  press_shows_the_pill(program, keys, "hud-after-web-process-killed-again.png");
  EXPECT_TRUE(program.running()) << program.stderr_text();
  ASSERT_TRUE(click(*item, "Quit"));
  EXPECT_EQ(program.wait_exit(), 0) << program.stderr_text();
}

TEST_F(ProgramTest, AShortcutHeldByAnotherClientIsReportedAndStartUpGoesOn) {
  settings::Settings s;
  s.onboarding_completed = true;
  s.copy_last_shortcut = "ctrl+alt+KeyJ";
  write_settings(s);
  // This test process, another X client, holds Ctrl+Alt+J.
  auto holder = platform::linux_desktop::X11Shortcuts::open([](std::function<void()> fn) { fn(); });
  ASSERT_TRUE(holder);
  ASSERT_TRUE((*holder)->register_shortcut({platform::kControl | platform::kAlt, "KeyJ"}));

  Program program(data);
  ASSERT_TRUE(eventually([&] {
    return program.stderr_text().find("copy-last shortcut unavailable: shortcut ctrl+alt+KeyJ is already taken by "
                                      "another application") != std::string::npos;
  })) << program.stderr_text();
  std::optional<TrayItem> item;
  ASSERT_TRUE(eventually([&] { return (item = tray_item()).has_value(); })) << program.stderr_text();
  EXPECT_TRUE(program.running());

  // Starting it again reopens the running copy: its main window shows, and
  // the second start ends at once.
  EXPECT_TRUE(visible_windows(program.pid()).empty());
  Program again(data);
  EXPECT_EQ(again.wait_exit(), 0);
  EXPECT_TRUE(eventually([&] { return window_of_size(program.pid(), 920, 720).has_value(); }));
  ASSERT_TRUE(click(*item, "Quit"));
  EXPECT_EQ(program.wait_exit(), 0) << program.stderr_text();
}

// A whole dictation as the user makes one: the cloud service chosen in the
// settings and its key in the keychain, right Alt held while speech plays
// into the microphone, the text pasted into another client's field. The
// service is a loopback HTTPS server, which the test build of the program
// reaches in place of the public host.
TEST_F(ProgramTest, ADictationThroughTheCloudServiceLandsInAnotherClientsField) {
  const std::string key = "sk-e2e-loopback-key";
  const std::string pasted = "Hello world, this is a test of the dictation program.";
  std::mutex mutex;
  std::vector<std::string> wavs, authorizations, models;
  test_support::HttpsServer service;
  service.routes().Post("/v1/audio/transcriptions", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      wavs.push_back(req.get_file_value("file").content);
      authorizations.push_back(req.get_header_value("Authorization"));
      models.push_back(req.get_file_value("model").content);
    }
    res.set_content(R"({"text":" )" + pasted + R"( "})", "application/json");
  });
  service.start();
  const auto ca = scratch.path() / "loopback-ca.pem";
  testing_support::write_file(ca, *service.ca_pem());

  // The settings and the key stored the way the program's own pages store them.
  settings::Settings s;
  s.onboarding_completed = true;
  s.active_provider = settings::Provider::OpenAi;
  write_settings(s);
  auto keyring = platform::make_system_credential_store();
  ASSERT_TRUE(keychain::set_key(*keyring, settings::Provider::OpenAi, key));
  struct ForgetKey {
    platform::CredentialStore& store;
    ~ForgetKey() { (void)keychain::delete_key(store, settings::Provider::OpenAi); }
  } forget{*keyring};

  auto wav = fixtures::spoken_wav("Hello world. This is a test of the dictation program.");
  ASSERT_TRUE(wav) << wav.error();
  const auto speech = scratch.path() / "speech.wav";
  testing_support::write_file(speech, std::string(wav->begin(), wav->end()));
  const size_t spoken_samples = providers::local::decode_wav_16k_mono(*wav).value().size();

  Program program(data, OSTREL_LOOPBACK_PROGRAM,
                  {"OSTREL_LOOPBACK_CLOUD_URL=" + service.base_url(), "OSTREL_LOOPBACK_CLOUD_CA=" + ca.string()});
  std::optional<TrayItem> item;
  ASSERT_TRUE(eventually([&] { return (item = tray_item()).has_value(); })) << program.stderr_text();
  // The field, started after the program, has the focus; what the user had
  // copied (three types) must be on the clipboard again afterwards.
  testing_support::TextField field;
  ASSERT_TRUE(field.ready());
  ASSERT_EQ(field.command("copy-several"), "copied");

  testing_support::XKeys keys;
  keys.down("Alt_R");
  std::optional<std::pair<std::string, Geometry>> hud;
  ASSERT_TRUE(eventually([&] { return (hud = window_of_size(program.pid(), 412, 116)).has_value(); }))
      << program.stderr_text();
  ASSERT_TRUE(eventually([&] { return painted(hud->first); })) << "the HUD never painted";
  // The capture opens beside the HUD's paint.
  ASSERT_TRUE(eventually(testing_support::microphone_in_use)) << "the capture never opened";
  std::thread speaker([&] { EXPECT_TRUE(testing_support::play_into_microphone(speech)); });
  std::this_thread::sleep_for(1500ms);  // into the speech, for the picture
  screenshot("cloud-dictation-recording.png", hud->first);
  speaker.join();
  std::this_thread::sleep_for(200ms);  // the tail still on its way through the server
  keys.up("Alt_R");

  EXPECT_EQ(field.wait_for_text(pasted, 30s), pasted) << program.stderr_text();
  std::vector<history::HistoryEntry> history;
  ASSERT_TRUE(eventually([&] { return (history = history::read_recent(data, 10)).size() == 1; }))
      << program.stderr_text();
  EXPECT_TRUE(history[0].ok) << history[0].error.value_or("");
  EXPECT_EQ(history[0].text, pasted);
  EXPECT_EQ(history[0].provider, "openai");
  EXPECT_EQ(history[0].app, "OstrelTestField");
  EXPECT_TRUE(eventually([] { return clipboard("text/html") == "<b>the user's clip</b>"; }));
  EXPECT_EQ(clipboard("image/png").substr(1, 3), "PNG");

  // One request: the key as bearer token, the model of the settings, and the
  // whole hold as a 16 kHz WAV, which holds at least the speech.
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(wavs.size(), 1u);
    EXPECT_EQ(authorizations[0], "Bearer " + key);
    EXPECT_EQ(models[0], s.openai_model);
    auto heard = providers::local::decode_wav_16k_mono(std::vector<uint8_t>(wavs[0].begin(), wavs[0].end()));
    ASSERT_TRUE(heard) << heard.error();
    EXPECT_GE(heard->size(), spoken_samples);
    EXPECT_LT(heard->size(), spoken_samples + 10 * 16000);
  }

  ASSERT_TRUE(click(*item, "Quit"));
  EXPECT_EQ(program.wait_exit(), 0) << program.stderr_text();
}

// The microphones as the sound server has them, on a server of the test's
// own: a chosen one is recorded from; once it is gone the dictation says so
// and how to get on; and once only the monitor of an output is left, which
// hears what the computer plays, the status bar warns, until a microphone
// comes back.
TEST_F(ProgramTest, TheChosenMicrophoneIsRecordedAndAMissingOneIsSaid) {
  testing_support::SoundServer server;
  ASSERT_TRUE(server.ready());
  ASSERT_TRUE(server.pactl({"load-module", "module-null-sink", "sink_name=desk", "sink_properties=device.description=Desk"}));
  const auto desk_mic = server.pactl({"load-module", "module-remap-source", "master=desk.monitor", "source_name=deskmic",
                                      "source_properties=device.description=Desk-Mic"});
  ASSERT_TRUE(desk_mic) << desk_mic.error();
  const std::string desk_mic_module = desk_mic->substr(0, desk_mic->find('\n'));
  settings::Settings s;
  s.onboarding_completed = true;
  s.mic_device = "Desk-Mic";
  write_settings(s);
  const auto warned = [&](const TrayItem& item) {
    auto entries = menu_entries(item);
    return !entries.empty() && entries[0].label == "Microphone is off, nothing can be heard";
  };

  Program program(data);
  std::optional<TrayItem> item;
  ASSERT_TRUE(eventually([&] { return (item = tray_item()).has_value(); })) << program.stderr_text();
  ASSERT_TRUE(eventually([&] { return menu_entries(*item).size() == 7; }));
  EXPECT_FALSE(warned(*item));

  testing_support::XKeys keys;
  keys.down("Alt_R");
  EXPECT_TRUE(eventually([&] { return server.recorded_source() == "deskmic"; }))
      << server.recorded_source() << "\n" << program.stderr_text();
  keys.tap("Escape");
  keys.up("Alt_R");
  ASSERT_TRUE(eventually([&] { return server.recorded_source().empty(); }));

  // The chosen microphone unplugged: the dictation cannot start, and there
  // is still a microphone, so nothing warns.
  ASSERT_TRUE(server.pactl({"unload-module", desk_mic_module}));
  std::optional<std::pair<std::string, Geometry>> hud;
  keys.down("Alt_R");
  EXPECT_TRUE(eventually([&] { return (hud = window_of_size(program.pid(), 412, 116)).has_value(); }));
  if (hud && eventually([&] { return painted(hud->first); })) {
    std::this_thread::sleep_for(700ms);  // past the recording pill's first frames, for the picture
    screenshot("microphone-gone.png", hud->first);
  }
  EXPECT_TRUE(server.recorded_source().empty()) << server.recorded_source() << "\n"
                                                 << server.pactl({"list", "short", "sources"}).value_or("")
                                                 << program.stderr_text();
  keys.up("Alt_R");
  EXPECT_FALSE(warned(*item));

  // The microphone gone, the outputs' monitors left: the watcher notices, the status bar warns.
  ASSERT_TRUE(eventually([&] { return !window_of_size(program.pid(), 412, 116); }, 20s));
  const auto unloaded = std::chrono::steady_clock::now();
  ASSERT_TRUE(server.remove_microphone());
  EXPECT_TRUE(eventually([&] { return warned(*item); })) << program.stderr_text();
  const auto noticed = std::chrono::steady_clock::now() - unloaded;
  std::cout << "the status bar warned "
            << std::chrono::duration_cast<std::chrono::milliseconds>(noticed).count()
            << " ms after the last microphone went\n";
  s.mic_device = std::nullopt;
  write_settings(s);
  keys.down("Alt_R");
  EXPECT_TRUE(eventually([&] { return (hud = window_of_size(program.pid(), 412, 116)).has_value(); }));
  if (hud && eventually([&] { return painted(hud->first); })) {
    std::this_thread::sleep_for(700ms);  // for the picture, as above
    screenshot("no-microphone.png", hud->first);
  }
  EXPECT_TRUE(server.recorded_source().empty()) << "a monitor was recorded: " << server.recorded_source();
  keys.up("Alt_R");

  ASSERT_TRUE(server.pactl({"load-module", "module-remap-source", "master=vsink.monitor", "source_name=mic",
                            "source_properties=device.description=Test-Microphone"}));
  EXPECT_TRUE(eventually([&] { return !warned(*item) && menu_entries(*item).size() == 7; })) << program.stderr_text();

  ASSERT_TRUE(click(*item, "Quit"));
  EXPECT_EQ(program.wait_exit(), 0) << program.stderr_text();
  // One line per failure the user need not see, and no library's chatter.
  EXPECT_EQ(program.stderr_text(), "") << program.stderr_text();
}

// How wide the drawn part of a window with an alpha channel is: the columns
// that hold a pixel that is not see-through.
int drawn_width(const std::string& id, int width) {
  const auto pixels = testing_support::window_pixels(std::stoul(id));
  if (width <= 0 || pixels.empty()) return 0;
  int first = width, last = -1;
  for (size_t i = 0; i < pixels.size(); ++i) {
    const int column = static_cast<int>(i % static_cast<size_t>(width));
    if ((pixels[i] >> 24) == 0) continue;
    first = std::min(first, column);
    last = std::max(last, column);
  }
  return last < first ? 0 : last - first + 1;
}

// A sound server that does not answer holds the microphone back for seconds;
// the pill shows from the press all the same, its clock running, and the
// capture's error, wider with its words, replaces it once the wait is over.
// (A HUD shown without a state to draw keeps its last frame, which does not move.)
TEST_F(ProgramTest, WithTheSoundServerStalledThePillShowsFromThePressThenTheError) {
  testing_support::SoundServer server;
  ASSERT_TRUE(server.ready());
  settings::Settings s;
  s.onboarding_completed = true;
  write_settings(s);
  Program program(data);
  std::optional<TrayItem> item;
  ASSERT_TRUE(eventually([&] { return (item = tray_item()).has_value(); })) << program.stderr_text();
  ASSERT_TRUE(eventually([&] { return menu_entries(*item).size() == 7; }));

  // One hold first, so that the pill's page is loaded and has heard a state.
  testing_support::XKeys keys;
  std::optional<std::pair<std::string, Geometry>> hud;
  keys.down("Alt_R");
  EXPECT_TRUE(eventually([&] { return (hud = window_of_size(program.pid(), 412, 116)) && painted(hud->first); }))
      << program.stderr_text();
  keys.tap("Escape");
  keys.up("Alt_R");
  ASSERT_TRUE(eventually([&] { return !window_of_size(program.pid(), 412, 116); }));

  server.freeze(true);
  keys.down("Alt_R");
  std::vector<uint32_t> first_frame;
  int pill_width = 0;
  EXPECT_TRUE(eventually([&] {
    hud = window_of_size(program.pid(), 412, 116);
    if (!hud || !painted(hud->first)) return false;
    first_frame = testing_support::window_pixels(std::stoul(hud->first));
    return (pill_width = drawn_width(hud->first, 412)) > 0;
  })) << program.stderr_text();
  const auto live = [&] {
    if (!hud || !painted(hud->first)) return false;
    const int width = drawn_width(hud->first, 412);
    return std::abs(width - pill_width) <= 40 && testing_support::window_pixels(std::stoul(hud->first)) != first_frame;
  };
  EXPECT_TRUE(eventually(live)) << "no recording pill while the sound server was stalled\n" << program.stderr_text();
  if (hud) screenshot("sound-server-stalled.png", hud->first);
  EXPECT_TRUE(eventually([&] { return hud && drawn_width(hud->first, 412) > pill_width + 40; }, 40s))
      << "the pill, " << pill_width << " wide, was never replaced by the wider error\n"
      << program.stderr_text();
  if (hud) screenshot("sound-server-stalled-error.png", hud->first);
  keys.up("Alt_R");
  server.freeze(false);

  // The server back, the next press records.
  EXPECT_TRUE(eventually([&] { return !window_of_size(program.pid(), 412, 116); }, 20s));
  keys.down("Alt_R");
  EXPECT_TRUE(eventually([&] {
    auto outputs = server.pactl({"list", "short", "source-outputs"});
    return outputs && !outputs->empty();
  })) << program.stderr_text();
  keys.tap("Escape");
  keys.up("Alt_R");

  ASSERT_TRUE(click(*item, "Quit"));
  EXPECT_EQ(program.wait_exit(), 0) << program.stderr_text();
}

// Under a panel that embeds status-bar icons (tint2, at the bottom of the
// screen, as Debian sets it up) the program pops up its own menu. Opened once,
// then grown by the warning that no microphone is left, it opens whole above
// the panel: taller by the warning's row, not cut to its old height with a
// scroll arrow. The program has a bus of its own, where no StatusNotifier
// watcher takes the icon from the panel.
TEST_F(ProgramTest, TheStatusBarMenuGrownByTheMicrophoneWarningOpensWholeAboveABottomPanel) {
  testing_support::SoundServer server;
  ASSERT_TRUE(server.ready());
  const auto bus_dir = scratch.path() / "bus";
  std::filesystem::create_directories(bus_dir / "services");
  // The accessibility bus only, which the program asks the bus to start.
  std::filesystem::copy_file("/usr/share/dbus-1/services/org.a11y.Bus.service",
                             bus_dir / "services" / "org.a11y.Bus.service");
  const auto socket = bus_dir / "socket";
  {
    std::ofstream config(bus_dir / "bus.conf");
    config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>session</type><listen>unix:path=" << socket.string() << "</listen>"
              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
              "<servicedir>" << (bus_dir / "services").string() << "</servicedir></busconfig>\n";
  }
  testing_support::Program bus({"dbus-daemon", "--config-file=" + (bus_dir / "bus.conf").string(), "--nofork",
                                "--nopidfile"});
  ASSERT_TRUE(bus.started());
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(socket); }));
  testing_support::Program panel({"tint2", "-c", "/etc/xdg/tint2/tint2rc"});
  ASSERT_TRUE(panel.started());

  settings::Settings s;
  s.onboarding_completed = true;
  write_settings(s);
  Program program(data, OSTREL_PROGRAM, {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + socket.string()});
  const auto find = [&](auto&& wanted) -> std::optional<std::pair<std::string, Geometry>> {
    for (auto& w : visible_windows(program.pid(), false)) {
      if (wanted(w.second)) return w;
    }
    return std::nullopt;
  };
  const auto is_icon = [](const Geometry& g) { return g.width <= 32 && g.height <= 32 && g.y > 400; };
  const auto is_menu = [](const Geometry& g) { return g.height > 100 && !(g.width == 412 && g.height == 116); };
  std::optional<std::pair<std::string, Geometry>> icon, menu;
  ASSERT_TRUE(eventually([&] { return (icon = find(is_icon)).has_value(); })) << program.stderr_text();
  const Geometry at = icon->second;
  const auto open_menu = [&] {
    const std::string x = std::to_string(at.x + at.width / 2), y = std::to_string(at.y + at.height / 2);
    EXPECT_TRUE(run({"xdotool", "mousemove", x, y, "click", "1"}));
    return eventually([&] { return (menu = find(is_menu)).has_value(); });
  };

  ASSERT_TRUE(open_menu()) << program.stderr_text();
  const Geometry first = menu->second;
  testing_support::XKeys keys;
  keys.tap("Escape");
  ASSERT_TRUE(eventually([&] { return !find(is_menu); }));

  // The last source gone, the icon turns to its warning picture.
  const auto plain = testing_support::window_pixels(std::stoul(icon->first));
  ASSERT_TRUE(server.pactl({"unload-module", "module-null-sink"}));
  ASSERT_TRUE(eventually([&] { return testing_support::window_pixels(std::stoul(icon->first)) != plain; }))
      << program.stderr_text();

  ASSERT_TRUE(open_menu()) << program.stderr_text();
  // Drawn once it is mapped; the picture is for the eye.
  std::this_thread::sleep_for(500ms);
  screenshot("status-bar-menu-with-warning.png");
  const Geometry grown = menu->second;
  EXPECT_GE(grown.height, first.height + 20) << "opened " << grown.height << " high, as before the warning";
  EXPECT_GE(grown.y, 0);
  EXPECT_LE(grown.y + grown.height, at.y) << "the menu reaches into the panel";
  keys.tap("Escape");
  ASSERT_TRUE(eventually([&] { return !find(is_menu); }));
  kill(program.pid(), SIGTERM);
  EXPECT_TRUE(program.wait_exit().has_value());
}

// The bounding shape of X window `id`: "WxH+X+Y" of its extents, or "none"
// for a window that is not shaped.
std::string shape_of(const std::string& id) {
  auto info = run({"xwininfo", "-shape", "-id", id});
  if (!info) return "";
  std::smatch m;
  if (std::regex_search(*info, m, std::regex(R"(Window shape extents:\s+(\d+x\d+\+-?\d+\+-?\d+))"))) return m[1];
  return info->find("No window shape defined") != std::string::npos ? "none" : "";
}

// An X display of its own, without a compositor (the test desktop's has
// one), named by DISPLAY while it lives.
struct DisplayOfItsOwn {
  std::unique_ptr<testing_support::Program> server;
  std::optional<testing_support::ScopedEnv> on_it;
  DisplayOfItsOwn() {
    for (int n = 150; n < 250 && !server; ++n) {
      // Appended, not added up: GCC 12 at -O3 takes `"x" + std::to_string(n)` for an overlapping copy.
      const std::string number = std::to_string(n);
      std::string socket = "/tmp/.X11-unix/X", lock = "/tmp/.X", name = ":";
      socket.append(number);
      lock.append(number).append("-lock");
      name.append(number);
      if (std::filesystem::exists(socket) || std::filesystem::exists(lock)) continue;
      auto started = std::make_unique<testing_support::Program>(
          std::vector<std::string>{"Xvfb", name, "-noreset", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
      if (!eventually([&] { return run({"xdpyinfo", "-display", name}).has_value(); }, 10s)) continue;
      server = std::move(started);
      on_it.emplace("DISPLAY", name);
    }
  }
};

// The HUD's shape where it is cut to its pill: its width and its left edge in
// the window.
std::optional<std::pair<int, int>> pill_shape(const std::string& hud) {
  static const std::regex pill(R"((\d+)x52\+(\d+)\+32)");
  const std::string shape = shape_of(hud);
  std::smatch m;
  if (!std::regex_match(shape, m, pill)) return std::nullopt;
  return std::pair{std::stoi(m[1]), std::stoi(m[2])};
}

// Holds the dictation key until the HUD shows, and returns it (nothing if it
// never did): the hotkey is listened to a moment after start-up, so a press
// made too early is let go and made again.
std::optional<std::pair<std::string, Geometry>> hold_until_the_hud_shows(const Program& program,
                                                                         testing_support::XKeys& keys) {
  std::optional<std::pair<std::string, Geometry>> hud;
  (void)eventually([&] {
    keys.down("Alt_R");
    if (eventually([&] { return (hud = window_of_size(program.pid(), 412, 116)).has_value(); }, 2s)) return true;
    keys.up("Alt_R");
    return false;
  });
  return hud;
}

// A desktop without a compositor shows nothing through a window, so a
// transparent one comes out black where it is clear: there the HUD is cut to
// its pill (52 points high, centred in the window) instead of showing a dark
// box around it, and it is whole again, clear around the pill, once a
// compositor runs.
TEST_F(ProgramTest, WithoutACompositorTheHudIsCutToItsPill) {
  settings::Settings s;
  s.onboarding_completed = true;
  write_settings(s);
  DisplayOfItsOwn display;
  ASSERT_TRUE(display.server) << "no display of its own started";

  Program program(data);
  std::optional<TrayItem> item;
  ASSERT_TRUE(eventually([&] { return (item = tray_item()).has_value(); })) << program.stderr_text();
  testing_support::XKeys keys;
  auto hud = hold_until_the_hud_shows(program, keys);
  ASSERT_TRUE(hud) << program.stderr_text();

  std::optional<std::pair<int, int>> pill;
  EXPECT_TRUE(eventually([&] { return (pill = pill_shape(hud->first)).has_value(); })) << shape_of(hud->first);
  if (pill) {
    const auto [width, x] = *pill;
    EXPECT_GT(width, 100);
    EXPECT_LE(width, 348);
    EXPECT_LE(std::abs(2 * x + width - 412), 2) << width << " from " << x;  // centred
  }
  screenshot("hud-without-compositor.png");

  testing_support::Program compositor({"xcompmgr"});
  ASSERT_TRUE(compositor.started());
  std::string shape;
  EXPECT_TRUE(eventually([&] { return (shape = shape_of(hud->first)) == "none"; })) << shape;

  keys.tap("Escape");
  keys.up("Alt_R");
  ASSERT_TRUE(click(*item, "Quit"));
  EXPECT_EQ(program.wait_exit(), 0) << program.stderr_text();
}

// Where nothing composites, a pill narrower than the one before it (the
// recording after the wider notice that nothing was heard) uncovers a strip
// of the window beneath, which must draw itself there again. The program's
// own first-run window, under the pointer that stands in for its caret, once
// left that strip black.
TEST_F(ProgramTest, WithoutACompositorTheProgramsOwnWindowIsDrawnAgainBesideANarrowerPill) {
  DisplayOfItsOwn display;
  ASSERT_TRUE(display.server) << "no display of its own started";
  Program program(data);
  std::optional<std::pair<std::string, Geometry>> main;
  ASSERT_TRUE(eventually([&] { return (main = window_of_size(program.pid(), 920, 720)) && painted(main->first); }))
      << program.stderr_text();
  ASSERT_TRUE(run({"xdotool", "mousemove", std::to_string(main->second.x + 460), std::to_string(main->second.y + 360)}));
  std::optional<TrayItem> item;
  ASSERT_TRUE(eventually([&] { return (item = tray_item()).has_value(); })) << program.stderr_text();

  // The screen before the first press, the pointer already where it stays.
  const auto root_info = run({"xwininfo", "-root"});
  std::smatch m;
  ASSERT_TRUE(root_info && std::regex_search(*root_info, m, std::regex(R"(Window id: (0x[0-9a-f]+))")));
  const unsigned long root = std::stoul(m[1], nullptr, 16);
  std::this_thread::sleep_for(500ms);  // the row under the pointer lit
  const auto before = testing_support::window_pixels(root);
  ASSERT_EQ(before.size(), 1280u * 800u);

  testing_support::XKeys keys;
  auto hud = hold_until_the_hud_shows(program, keys);
  ASSERT_TRUE(hud) << program.stderr_text();
  std::optional<std::pair<int, int>> recording, notice;
  ASSERT_TRUE(eventually([&] { return (recording = pill_shape(hud->first)).has_value(); })) << shape_of(hud->first);
  std::this_thread::sleep_for(1500ms);  // a hold long enough to be heard, of silence
  keys.up("Alt_R");
  ASSERT_TRUE(eventually([&] {
    notice = pill_shape(hud->first);
    return notice && notice->first > recording->first + 40;
  })) << "no wider notice after " << recording->first << ": " << shape_of(hud->first);

  keys.down("Alt_R");
  std::optional<std::pair<int, int>> narrower;
  ASSERT_TRUE(eventually([&] {
    hud = window_of_size(program.pid(), 412, 116);
    narrower = hud ? pill_shape(hud->first) : std::nullopt;
    return narrower && narrower->first < notice->first - 40;
  })) << shape_of(hud ? hud->first : "0");

  // Around the pill, the screen shows the window as it was before the first press.
  int differing = -1;
  EXPECT_TRUE(eventually([&] {
    const auto now = testing_support::window_pixels(root);
    if (now.size() != before.size()) return false;
    differing = 0;
    int compared = 0;
    for (int y = std::max(0, hud->second.y); y < std::min(800, hud->second.y + 116); ++y) {
      for (int x = std::max(0, hud->second.x); x < std::min(1280, hud->second.x + 412); ++x) {
        const int in_x = x - hud->second.x - narrower->second, in_y = y - hud->second.y - 32;
        if (in_x >= 0 && in_x < narrower->first && in_y >= 0 && in_y < 52) continue;
        ++compared;
        const size_t at = static_cast<size_t>(y) * 1280 + static_cast<size_t>(x);
        if (now[at] != before[at]) ++differing;
      }
    }
    return differing * 50 <= compared;
  }, 5s)) << differing << " pixels around the " << narrower->first << " wide pill, where the " << notice->first
           << " wide notice was, are not the window beneath\n"
           << program.stderr_text();
  screenshot("hud-without-compositor-over-its-window.png");

  keys.tap("Escape");
  keys.up("Alt_R");
  ASSERT_TRUE(click(*item, "Quit"));
  EXPECT_EQ(program.wait_exit(), 0) << program.stderr_text();
}

// On a session bus where no keyring runs (a bare window manager's session), the
// program says so in those words, not in the bus's own about service files.
TEST_F(ProgramTest, OnASessionBusWithoutAKeyringItSaysThatNoKeyringRuns) {
  settings::Settings s;
  s.onboarding_completed = true;
  write_settings(s);
  const auto config = scratch.path() / "bus.conf";
  testing_support::write_file(
      config,
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
      "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig><type>session</type><listen>unix:dir=" + scratch.path().string() + "</listen>"
      "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
      "<allow own=\"*\"/></policy></busconfig>\n");
  auto started = run({"dbus-daemon", "--config-file=" + config.string(), "--fork", "--print-address=1",
                      "--print-pid=1"});
  ASSERT_TRUE(started) << started.error();
  std::istringstream lines(*started);
  std::string address;
  pid_t bus = 0;
  ASSERT_TRUE(std::getline(lines, address) && (lines >> bus)) << *started;
  struct EndBus {
    pid_t pid;
    ~EndBus() { kill(pid, SIGTERM); }
  } end_bus{bus};

  Program program(data, OSTREL_PROGRAM, {"DBUS_SESSION_BUS_ADDRESS=" + address});
  const std::string said = "Keyring migration deferred for openai_api_key: no keyring is running: nothing on the "
                           "session bus offers the Secret Service";
  EXPECT_TRUE(eventually([&] { return program.stderr_text().find(said) != std::string::npos; }))
      << program.stderr_text();
  EXPECT_EQ(program.stderr_text().find("org.freedesktop.secrets"), std::string::npos) << program.stderr_text();
}

// Started where the session's bus is not (its address points nowhere), the
// program has no single-instance name, no keyring and no accessibility bus.
// The data folder is still its alone: a second copy on it ends at once and
// says why, and one dictation makes one history line. Without the
// accessibility bus the caret is not looked for: the HUD shows near the
// pointer and the program lives on.
TEST_F(ProgramTest, WithoutTheSessionBusOneCopyHoldsTheFolderAndDictatesNearThePointer) {
  settings::Settings s;
  s.onboarding_completed = true;
  s.active_provider = settings::Provider::OpenAi;
  write_settings(s);
  auto wav = fixtures::spoken_wav("Hello world. This is a test of the dictation program.");
  ASSERT_TRUE(wav) << wav.error();
  const auto speech = scratch.path() / "speech.wav";
  testing_support::write_file(speech, std::string(wav->begin(), wav->end()));
  const std::vector<std::string> no_bus = {"DBUS_SESSION_BUS_ADDRESS=unix:path=" +
                                           (scratch.path() / "no-bus").string()};

  Program program(data, OSTREL_PROGRAM, no_bus);
  // Its hotkey listener, the last of its start, has a thread of its own.
  ASSERT_TRUE(eventually([&] { return has_thread(program.pid(), "hotkey-dispatch"); })) << program.stderr_text();

  Program second(data, OSTREL_PROGRAM, no_bus, true, "second-stderr.txt");
  EXPECT_EQ(second.wait_exit(), 1);
  EXPECT_NE(second.stderr_text().find("another copy of Ostrel Voice uses this data folder: " + data.string()),
            std::string::npos)
      << second.stderr_text();

  ASSERT_TRUE(run({"xdotool", "mousemove", "400", "300"}));
  testing_support::XKeys keys;
  keys.down("Alt_R");
  std::optional<std::pair<std::string, Geometry>> hud;
  ASSERT_TRUE(eventually([&] { return (hud = window_of_size(program.pid(), 412, 116)).has_value(); }))
      << program.stderr_text();
  // Centred under the pointer, a little below it.
  EXPECT_NEAR(hud->second.x + hud->second.width / 2, 400, 2);
  EXPECT_GT(hud->second.y, 300 - 116);
  EXPECT_LT(hud->second.y, 300 + 116);
  ASSERT_TRUE(eventually(testing_support::microphone_in_use)) << "the capture never opened";
  EXPECT_TRUE(testing_support::play_into_microphone(speech));
  keys.up("Alt_R");

  std::vector<history::HistoryEntry> history;
  ASSERT_TRUE(eventually([&] { return !(history = history::read_recent(data, 10)).empty(); }, 30s))
      << program.stderr_text();
  EXPECT_FALSE(history[0].ok);
  EXPECT_EQ(history[0].error, "no API key, open Settings");
  EXPECT_EQ(history.size(), 1u);
  EXPECT_TRUE(program.running()) << program.stderr_text();
  EXPECT_EQ(program.stderr_text().find("ERROR"), std::string::npos) << program.stderr_text();
}

// A lock file that cannot be made (a directory or a symbolic link in its
// place, a folder the program cannot write) still leaves the folder to one
// copy: the one started second ends and says why.
TEST_F(ProgramTest, WhereTheLockFileCannotBeMadeASecondCopyStillEnds) {
  settings::Settings s;
  s.onboarding_completed = true;
  write_settings(s);
  const std::vector<std::string> no_bus = {"DBUS_SESSION_BUS_ADDRESS=unix:path=" +
                                           (scratch.path() / "no-bus").string()};
  const std::filesystem::path lock = data / ".lock";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    bool unwritable = false;
  } cases[] = {
      {"a directory", [&] { std::filesystem::create_directory(lock); }},
      {"a symbolic link", [&] { std::filesystem::create_symlink("../elsewhere", lock); }},
      {"an unwritable folder", [] {}, true},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(lock);
    c.arrange();
    std::optional<testing_support::UnwritableFolder> unwritable;
    if (c.unwritable && !unwritable.emplace(data).unwritable()) {
      std::cout << "not tried with " << c.what << ": " << unwritable->why() << "\n";
      continue;
    }
    Program first(data, OSTREL_PROGRAM, no_bus, true, "first-stderr.txt");
    ASSERT_TRUE(eventually([&] { return has_thread(first.pid(), "hotkey-dispatch"); }, 30s))
        << c.what << ": " << first.stderr_text();
    Program second(data, OSTREL_PROGRAM, no_bus, true, "second-stderr.txt");
    EXPECT_EQ(second.wait_exit(), 1) << c.what;
    EXPECT_NE(second.stderr_text().find("another copy of Ostrel Voice uses this data folder: " + data.string()),
              std::string::npos)
        << c.what << ": " << second.stderr_text();
    EXPECT_TRUE(first.running()) << c.what << ": " << first.stderr_text();
  }
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "elsewhere"));
}

// The dictation key as a real keyboard sends it (X key code 108 alone, as
// XTest gives it) into real applications, with the cloud service at loopback.
class RealKeyboardTest : public ProgramTest {
 protected:
  static constexpr unsigned RIGHT_ALT = 108;
  const std::string pasted = "Hello world, this is a test of the dictation program.";

  void SetUp() override {
    ProgramTest::SetUp();
    if (IsSkipped()) return;
    service.routes().Post("/v1/audio/transcriptions", [&](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.set_content(R"({"text":" )" + pasted + R"( "})", "application/json");
    });
    service.start();
    testing_support::write_file(ca, *service.ca_pem());
    settings::Settings s;
    s.onboarding_completed = true;
    s.active_provider = settings::Provider::OpenAi;
    write_settings(s);
    ASSERT_TRUE(keychain::set_key(*keyring, settings::Provider::OpenAi, "sk-e2e-loopback-key"));
    auto wav = fixtures::spoken_wav("Hello world. This is a test of the dictation program.");
    ASSERT_TRUE(wav) << wav.error();
    testing_support::write_file(speech, std::string(wav->begin(), wav->end()));
  }
  void TearDown() override { (void)keychain::delete_key(*keyring, settings::Provider::OpenAi); }

  std::unique_ptr<Program> start_program() {
    auto program = std::make_unique<Program>(
        data, OSTREL_LOOPBACK_PROGRAM,
        std::vector<std::string>{"OSTREL_LOOPBACK_CLOUD_URL=" + service.base_url(), "OSTREL_LOOPBACK_CLOUD_CA=" + ca.string()});
    EXPECT_TRUE(eventually([&] { return (item = tray_item()).has_value(); }, 30s)) << program->stderr_text();
    return program;
  }

  // Holds the key alone while the speech plays into the microphone, then lets go.
  void dictate(Program& program) {
    keys.down_code(RIGHT_ALT);
    EXPECT_TRUE(eventually(testing_support::microphone_in_use, 30s)) << "the capture never opened\n"
                                                                     << program.stderr_text();
    EXPECT_TRUE(testing_support::play_into_microphone(speech));
    std::this_thread::sleep_for(200ms);  // the tail still on its way through the server
    keys.up_code(RIGHT_ALT);
  }

  // The dictation key with Q, as a person types AltGr+Q for "@" (Alt+Q on a US layout).
  void chord_q() {
    constexpr unsigned KEY_Q = 24;
    keys.down_code(RIGHT_ALT);
    std::this_thread::sleep_for(50ms);
    keys.tap_code(KEY_Q);
    std::this_thread::sleep_for(50ms);
    keys.up_code(RIGHT_ALT);
  }

  void quit(Program& program) {
    ASSERT_TRUE(click(*item, "Quit"));
    EXPECT_EQ(program.wait_exit(), 0) << program.stderr_text();
  }

  test_support::HttpsServer service;
  std::atomic<int> requests{0};
  std::filesystem::path ca = scratch.path() / "loopback-ca.pem";
  std::filesystem::path speech = scratch.path() / "speech.wav";
  std::unique_ptr<platform::CredentialStore> keyring = platform::make_system_credential_store();
  testing_support::XKeys keys;
  std::optional<TrayItem> item;
};

// The title of the active window; empty without one.
std::string active_title() {
  auto title = run({"xdotool", "getactivewindow", "getwindowname"});
  if (!title) return "";
  if (!title->empty() && title->back() == '\n') title->pop_back();
  return *title;
}

// Firefox shows and focuses its menu bar when Alt goes up with no key
// between; the paste's Control+V would then open a menu, and the words
// would go nowhere. The page's title is its field's text and how often the
// page was resized: a menu bar that shows takes room from the page.
TEST_F(RealKeyboardTest, ADictationLandsInAFirefoxFieldWithTheMenuBarClosedAndInAGtkField) {
  const auto profile = scratch.path() / "firefox-profile";
  std::filesystem::create_directories(profile);
  testing_support::write_file(profile / "user.js", R"(user_pref("network.proxy.type", 1);
user_pref("network.proxy.http", "127.0.0.1");
user_pref("network.proxy.http_port", 9);
user_pref("network.proxy.ssl", "127.0.0.1");
user_pref("network.proxy.ssl_port", 9);
user_pref("network.proxy.socks", "127.0.0.1");
user_pref("network.proxy.socks_port", 9);
user_pref("network.proxy.socks_remote_dns", true);
user_pref("network.proxy.no_proxies_on", "");
user_pref("network.proxy.allow_hijacking_localhost", true);
user_pref("network.dns.disabled", true);
user_pref("network.trr.mode", 5);
user_pref("app.update.enabled", false);
user_pref("toolkit.telemetry.enabled", false);
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("browser.safebrowsing.downloads.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("datareporting.policy.firstRunURL", "");
)");
  const auto page = scratch.path() / "field.html";
  testing_support::write_file(page, R"(<!doctype html><meta charset="utf-8"><title>|0</title>
<body style="margin:0"><textarea id="t" autofocus rows="6" cols="60"></textarea><script>
let resizes = 0;
const t = document.getElementById('t');
const show = () => { document.title = t.value + '|' + resizes; };
t.addEventListener('input', show);
addEventListener('resize', () => { ++resizes; show(); });
t.focus();
</script></body>)");

  auto program = start_program();
  ASSERT_TRUE(item);
  testing_support::Program firefox({"firefox-esr", "--no-remote", "--profile", profile.string(), "file://" + page.string()});
  ASSERT_TRUE(firefox.started());
  // Its first start is slow on a busy machine.
  ASSERT_TRUE(eventually([] { return active_title().starts_with("|0 "); }, 180s)) << active_title();

  dictate(*program);
  EXPECT_TRUE(eventually([&] { return active_title().starts_with(pasted + "|0 "); }, 60s))
      << active_title() << "\n" << program->stderr_text();
  screenshot("firefox-dictation.png");
  std::vector<history::HistoryEntry> history;
  ASSERT_TRUE(eventually([&] { return (history = history::read_recent(data, 10)).size() == 1; }));
  EXPECT_TRUE(history[0].ok);
  EXPECT_EQ(history[0].app, "Firefox ESR");

  // The same key into a GTK field, which has no menu bar to open.
  testing_support::TextField field;
  ASSERT_TRUE(field.ready());
  dictate(*program);
  EXPECT_EQ(field.wait_for_text(pasted, 60s), pasted) << program->stderr_text();
  EXPECT_EQ(requests.load(), 2);
  quit(*program);
}

// A window that ignores the paste stroke never asks for the words: the
// user's clipboard comes back, the dictation ends as not pasted, and "Copy
// last dictation" still has the words.
TEST_F(RealKeyboardTest, APasteTheFrontWindowNeverTakesEndsAsNotPastedAndTheUsersClipComesBack) {
  auto program = start_program();
  ASSERT_TRUE(item);
  ASSERT_TRUE(run({"sh", "-c", "printf %s \"the user's clip\" | xclip -selection clipboard >/dev/null 2>&1"}));
  ASSERT_TRUE(eventually([] { return clipboard() == "the user's clip"; }));
  testing_support::Program ignoring({"xmessage", "ignores the paste"});
  ASSERT_TRUE(ignoring.started());
  ASSERT_TRUE(eventually([] { return active_title() == "xmessage"; }, 20s)) << active_title();

  dictate(*program);
  ASSERT_TRUE(eventually([&] { return clipboard() == pasted; }, 60s)) << program->stderr_text();
  std::vector<history::HistoryEntry> history;
  ASSERT_TRUE(eventually([&] { return (history = history::read_recent(data, 10)).size() == 1; }, 60s))
      << program->stderr_text();
  std::this_thread::sleep_for(400ms);  // the pill's width settles, for the picture
  screenshot("paste-not-taken.png");
  EXPECT_FALSE(history[0].ok);
  EXPECT_EQ(history[0].error, "the application did not take the paste");
  EXPECT_EQ(history[0].text, pasted);
  EXPECT_EQ(history[0].app, "Xmessage");
  EXPECT_EQ(clipboard(), "the user's clip");

  ASSERT_TRUE(click(*item, "Copy last dictation"));
  EXPECT_TRUE(eventually([&] { return clipboard() == pasted; })) << clipboard();
  quit(*program);
}

// The test desktop's US layout, with no options, back at the end of a test that changes it.
struct UsLayoutAfterwards {
  ~UsLayoutAfterwards() { (void)run({"setxkbmap", "-layout", "us", "-option", ""}); }
};

// On a German keyboard Right Alt is AltGr, and "@" is AltGr+Q: typing it
// must type the "@" and nothing else, while the key held alone still dictates.
TEST_F(RealKeyboardTest, WithAGermanLayoutAltGrTypesAndOnlyTheKeyAloneDictates) {
  ASSERT_TRUE(run({"setxkbmap", "-layout", "de"}));
  UsLayoutAfterwards restore;
  auto program = start_program();
  ASSERT_TRUE(item);
  testing_support::TextField field;
  ASSERT_TRUE(field.ready());
  RecordingStreams streams(scratch.path() / "pactl-subscribe.txt");
  ASSERT_TRUE(streams.caught_up());

  for (int i = 0; i < 3; ++i) {
    chord_q();
    std::this_thread::sleep_for(300ms);  // typed as a person types, not in one burst
  }
  EXPECT_EQ(field.wait_for_text("@@@", 10s), "@@@");
  // A tap under 300 ms would have latched a recording that is still open now.
  EXPECT_EQ(streams.opened(), 0u) << "typing opened the microphone";

  dictate(*program);
  EXPECT_EQ(field.wait_for_text("@@@" + pasted, 60s), "@@@" + pasted) << program->stderr_text();
  std::vector<history::HistoryEntry> history;
  ASSERT_TRUE(eventually([&] { return (history = history::read_recent(data, 10)).size() == 1; }));
  EXPECT_TRUE(history[0].ok);
  EXPECT_EQ(requests.load(), 1) << "only the key held alone reached the service";
  EXPECT_GE(streams.opened(), 1u) << "the dictation's capture is seen";
  screenshot("altgr-typing-then-dictation.png");
  quit(*program);
}

// With AltGr under the key (a German layout), a dictation held alone lands in
// a terminal, which takes it through Shift+Insert from both selections.
TEST_F(RealKeyboardTest, WithAGermanLayoutADictationLandsInATerminal) {
  ASSERT_TRUE(run({"setxkbmap", "-layout", "de"}));
  UsLayoutAfterwards restore;
  auto program = start_program();
  ASSERT_TRUE(item);
  // Raw, so that what the terminal is handed reaches the file as it comes.
  const auto typed = scratch.path() / "typed";
  testing_support::Program xterm({"xterm", "-title", "dictated-into", "-e", "sh", "-c", "stty raw -echo; cat > \"$0\"", typed.string()});
  ASSERT_TRUE(xterm.started());
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(typed) && active_title() == "dictated-into"; }, 20s))
      << active_title();

  dictate(*program);
  EXPECT_TRUE(eventually([&] { return testing_support::read_file(typed) == pasted; }, 60s))
      << testing_support::read_file(typed) << "\n" << program->stderr_text();
  std::vector<history::HistoryEntry> history;
  ASSERT_TRUE(eventually([&] { return (history = history::read_recent(data, 10)).size() == 1; }));
  EXPECT_TRUE(history[0].ok);
  EXPECT_EQ(history[0].app, "XTerm");
  quit(*program);
}

// The layout changes while the program runs: `setxkbmap de`, then two layouts
// and a switch to the German group. The very first AltGr chord after each
// change types its "@" and opens no capture. Before each change a chord on the
// US layout, where the key is a plain Alt, opens and drops one: the program
// last saw a layout where presses count at once.
TEST_F(RealKeyboardTest, TheFirstAltGrChordAfterALayoutOrGroupChangeIsTyping) {
  UsLayoutAfterwards restore;
  auto program = start_program();
  ASSERT_TRUE(item);
  testing_support::TextField field;
  ASSERT_TRUE(field.ready());
  RecordingStreams streams(scratch.path() / "pactl-subscribe.txt");
  ASSERT_TRUE(streams.caught_up());
  constexpr unsigned LEFT_ALT = 64, LEFT_SHIFT = 50;
  // Alt+Q on the US layout: its press began a recording, which the chord dropped.
  auto us_chord = [&] {
    const size_t before = streams.opened();
    chord_q();
    EXPECT_TRUE(eventually([&] { return streams.opened() > before; })) << "Alt+Q on the US layout opened no capture";
  };

  us_chord();
  ASSERT_TRUE(run({"setxkbmap", "-layout", "de"}));
  size_t before = streams.opened();
  chord_q();
  EXPECT_EQ(field.wait_for_text("@", 10s), "@");
  ASSERT_TRUE(streams.caught_up());
  EXPECT_EQ(streams.opened(), before) << "the first chord after setxkbmap de opened the microphone";

  ASSERT_TRUE(run({"setxkbmap", "-layout", "us,de", "-option", "", "-option", "grp:alt_shift_toggle"}));
  us_chord();
  keys.down_code(LEFT_ALT);
  keys.tap_code(LEFT_SHIFT);
  keys.up_code(LEFT_ALT);
  before = streams.opened();
  chord_q();
  EXPECT_EQ(field.wait_for_text("@@", 10s), "@@");
  ASSERT_TRUE(streams.caught_up());
  EXPECT_EQ(streams.opened(), before) << "the first chord after the switch to the German group opened the microphone";
  quit(*program);
}

}  // namespace

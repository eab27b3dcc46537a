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
#include <filesystem>
#include <fstream>
#include <iostream>
#include <atomic>
#include <mutex>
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

extern char** environ;

namespace {

using namespace std::chrono_literals;
using testing_support::click;
using testing_support::menu_entries;
using testing_support::run;
using testing_support::tray_item;
using testing_support::TrayItem;

const std::filesystem::path kArtifacts = OSTREL_E2E_ARTIFACTS;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// The program, started as a user would, with its standard error kept:
// `binary` with the data folder and `extra_env` ("NAME=value") in its
// environment. Without `name_data_dir` the program finds its data folder as
// a user's copy does (the log still goes beside `data_dir`).
class Program {
 public:
  explicit Program(const std::filesystem::path& data_dir, std::string binary = OSTREL_PROGRAM,
                   const std::vector<std::string>& extra_env = {}, bool name_data_dir = true,
                   const std::string& log_name = "stderr.txt")
      : log_(data_dir.parent_path() / log_name) {
    std::vector<std::string> env_text;
    // A variable of `extra_env` replaces the test's own.
    auto replaced = [&](std::string_view entry) {
      if (entry.starts_with("OSTREL_VOICE_DATA_DIR=")) return true;
      return std::ranges::any_of(extra_env, [&](const std::string& extra) {
        return entry.starts_with(extra.substr(0, extra.find('=') + 1));
      });
    };
    for (char** e = environ; *e; ++e) {
      if (!replaced(*e)) env_text.emplace_back(*e);
    }
    if (name_data_dir) env_text.push_back("OSTREL_VOICE_DATA_DIR=" + data_dir.string());
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char* argv[] = {binary.data(), nullptr};
    if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ > 0 && !exit_status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  bool running() {
    if (exit_status_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return false;
    }
    return true;
  }
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 20s) {
    eventually([&] { return !running(); }, limit);
    return exit_status_;
  }
  std::string stderr_text() const { return testing_support::read_file(log_); }

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
};

// Whether process `pid` runs a thread of that name.
bool has_thread(pid_t pid, const std::string& name) {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    if (testing_support::read_file(task.path() / "comm") == name + "\n") return true;
  }
  return false;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// The program's windows on the screen (X window ids) and their geometry. A
// hidden HUD stays mapped, off the screen.
std::vector<std::pair<std::string, Geometry>> visible_windows(pid_t pid) {
  std::vector<std::pair<std::string, Geometry>> out;
  auto ids = run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid), "--name", "Ostrel Voice"});
  if (!ids) return out;
  std::istringstream lines(*ids);
  for (std::string id; std::getline(lines, id);) {
    auto info = run({"xwininfo", "-id", id});
    if (!info) continue;
    Geometry g;
    std::smatch m;
    if (std::regex_search(*info, m, std::regex(R"(Absolute upper-left X:\s+(-?\d+))"))) g.x = std::stoi(m[1]);
    if (std::regex_search(*info, m, std::regex(R"(Absolute upper-left Y:\s+(-?\d+))"))) g.y = std::stoi(m[1]);
    if (std::regex_search(*info, m, std::regex(R"(Width:\s+(\d+))"))) g.width = std::stoi(m[1]);
    if (std::regex_search(*info, m, std::regex(R"(Height:\s+(\d+))"))) g.height = std::stoi(m[1]);
    const bool on_screen = g.x + g.width > 0 && g.y + g.height > 0;
    if (on_screen && std::regex_search(*info, m, std::regex(R"(Map State:\s+IsViewable)"))) out.emplace_back(id, g);
  }
  return out;
}

std::optional<std::pair<std::string, Geometry>> window_of_size(pid_t pid, int width, int height) {
  for (auto& w : visible_windows(pid)) {
    if (w.second.width == width && w.second.height == height) return w;
  }
  return std::nullopt;
}

// Whether window `id` shows something with shapes and text: a good part of
// it is not blank (black, or see-through for a window with an alpha channel)
// and it holds more than a few colours, which a blank window does not.
bool painted(const std::string& id) {
  const auto pixels = testing_support::window_pixels(std::stoul(id));
  if (pixels.empty()) return false;
  size_t shown = 0;
  std::set<uint32_t> colours;
  for (uint32_t pixel : pixels) {
    if (pixel != 0) ++shown;
    if (colours.size() < 16) colours.insert(pixel);
  }
  return shown * 10 >= pixels.size() && colours.size() >= 16;
}

// The whole screen, or one window of it.
void screenshot(const std::string& name, const std::string& window = "root") {
  std::filesystem::create_directories(kArtifacts);
  (void)run({"import", "-window", window, (kArtifacts / name).string()});
}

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
  settings::Settings s;
  s.onboarding_completed = true;
  write_settings(s);
  history::HistoryEntry last;
  last.ts_ms = 1'700'000'000'000;
  last.text = "the words of the last dictation";
  last.provider = "groq";
  last.ok = true;
  ASSERT_TRUE(history::append(data, last));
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
  const auto show_hud = [&](const std::string& picture) {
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
  };
  show_hud("hud-before-release.png");
  std::set<pid_t> second;
  ASSERT_TRUE(eventually([&] {
    second = web_processes(program.pid());
    return !second.empty() && std::ranges::none_of(second, [&](pid_t p) { return first.contains(p); });
  })) << "the web process was never ended";
  show_hud("hud-after-release.png");

  ASSERT_TRUE(click(*item, "Open Ostrel Voice"));
  std::optional<std::pair<std::string, Geometry>> main;
  ASSERT_TRUE(eventually([&] { return (main = window_of_size(program.pid(), 920, 720)).has_value(); }));
  EXPECT_TRUE(eventually([&] { return painted(main->first); })) << "the main window never painted";
  screenshot("main-after-release.png", main->first);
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
// own: a chosen one is recorded from; once it is gone the dictation says so;
// and once the last one is gone the status bar warns, until one comes back.
TEST_F(ProgramTest, TheChosenMicrophoneIsRecordedAndAMissingOneIsSaid) {
  testing_support::SoundServer server;
  ASSERT_TRUE(server.ready());
  const auto desk = server.pactl({"load-module", "module-null-sink", "sink_name=desk", "sink_properties=device.description=Desk"});
  ASSERT_TRUE(desk) << desk.error();
  const std::string desk_module = desk->substr(0, desk->find('\n'));
  settings::Settings s;
  s.onboarding_completed = true;
  s.mic_device = "Monitor of Desk";
  write_settings(s);
  // Which source the one recording of the server records from.
  const auto recorded_source = [&] {
    auto outputs = server.pactl({"list", "source-outputs"});
    std::smatch m;
    return outputs && std::regex_search(*outputs, m, std::regex(R"(Source: (\d+))")) ? m[1].str() : std::string();
  };
  const auto source_index = [&](const std::string& name) {
    auto sources = server.pactl({"list", "short", "sources"});
    std::smatch m;
    return sources && std::regex_search(*sources, m, std::regex("(\\d+)\\t" + name + "\\t")) ? m[1].str() : std::string("?");
  };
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
  EXPECT_TRUE(eventually([&] { return recorded_source() == source_index("desk.monitor"); }))
      << recorded_source() << "\n" << program.stderr_text();
  keys.tap("Escape");
  keys.up("Alt_R");
  ASSERT_TRUE(eventually([&] { return recorded_source().empty(); }));

  // The chosen microphone unplugged: the dictation cannot start, and there
  // is still a microphone, so nothing warns.
  ASSERT_TRUE(server.pactl({"unload-module", desk_module}));
  std::optional<std::pair<std::string, Geometry>> hud;
  keys.down("Alt_R");
  EXPECT_TRUE(eventually([&] { return (hud = window_of_size(program.pid(), 412, 116)).has_value(); }));
  if (hud && eventually([&] { return painted(hud->first); })) {
    std::this_thread::sleep_for(700ms);  // past the recording pill's first frames, for the picture
    screenshot("microphone-gone.png", hud->first);
  }
  EXPECT_TRUE(recorded_source().empty()) << recorded_source() << "\n" << server.pactl({"list", "short", "sources"}).value_or("") << program.stderr_text();
  keys.up("Alt_R");
  EXPECT_FALSE(warned(*item));

  // The last source gone: the watcher notices, the status bar warns.
  ASSERT_TRUE(eventually([&] { return !window_of_size(program.pid(), 412, 116); }, 20s));
  const auto unloaded = std::chrono::steady_clock::now();
  ASSERT_TRUE(server.pactl({"unload-module", "module-null-sink"}));
  EXPECT_TRUE(eventually([&] { return warned(*item); })) << program.stderr_text();
  const auto noticed = std::chrono::steady_clock::now() - unloaded;
  std::cout << "the status bar warned "
            << std::chrono::duration_cast<std::chrono::milliseconds>(noticed).count() << " ms after the last source went\n";
  s.mic_device = std::nullopt;
  write_settings(s);
  keys.down("Alt_R");
  EXPECT_TRUE(eventually([&] { return (hud = window_of_size(program.pid(), 412, 116)).has_value(); }));
  if (hud && eventually([&] { return painted(hud->first); })) {
    std::this_thread::sleep_for(700ms);  // for the picture, as above
    screenshot("no-microphone.png", hud->first);
  }
  keys.up("Alt_R");

  ASSERT_TRUE(server.pactl({"load-module", "module-null-sink", "sink_name=vsink"}));
  EXPECT_TRUE(eventually([&] { return !warned(*item) && menu_entries(*item).size() == 7; })) << program.stderr_text();

  ASSERT_TRUE(click(*item, "Quit"));
  EXPECT_EQ(program.wait_exit(), 0) << program.stderr_text();
  // One line per failure the user need not see, and no library's chatter.
  EXPECT_EQ(program.stderr_text(), "") << program.stderr_text();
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

// Where `pactl subscribe` says the sound server got a new recording stream:
// each capture the program opens, however briefly.
class RecordingStreams {
 public:
  explicit RecordingStreams(const std::filesystem::path& log) : log_(log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char* argv[] = {const_cast<char*>("pactl"), const_cast<char*>("subscribe"), nullptr};
    if (posix_spawnp(&pid_, "pactl", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~RecordingStreams() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  size_t opened() const {
    std::istringstream lines(testing_support::read_file(log_));
    size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("'new' on source-output") != std::string::npos) ++count;
    }
    return count;
  }

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
};

// On a German keyboard Right Alt is AltGr, and "@" is AltGr+Q: typing it
// must type the "@" and nothing else, while the key held alone still dictates.
TEST_F(RealKeyboardTest, WithAGermanLayoutAltGrTypesAndOnlyTheKeyAloneDictates) {
  ASSERT_TRUE(run({"setxkbmap", "-layout", "de"}));
  struct RestoreLayout {
    ~RestoreLayout() { (void)run({"setxkbmap", "-layout", "us"}); }
  } restore;
  auto program = start_program();
  ASSERT_TRUE(item);
  testing_support::TextField field;
  ASSERT_TRUE(field.ready());
  RecordingStreams streams(scratch.path() / "pactl-subscribe.txt");
  // pactl reports from the moment it has subscribed: a stream of our own shows it listening.
  ASSERT_TRUE(eventually([&] {
    (void)run({"pactl", "list", "short", "sources"});
    return testing_support::read_file(scratch.path() / "pactl-subscribe.txt").find("client") != std::string::npos;
  }));

  constexpr unsigned KEY_Q = 24;
  for (int i = 0; i < 3; ++i) {
    keys.down_code(RIGHT_ALT);
    std::this_thread::sleep_for(50ms);
    keys.tap_code(KEY_Q);
    std::this_thread::sleep_for(50ms);
    keys.up_code(RIGHT_ALT);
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

}  // namespace

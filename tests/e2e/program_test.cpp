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
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "fixtures/speech.h"
#include "history.h"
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
                   const std::vector<std::string>& extra_env = {}, bool name_data_dir = true)
      : log_(data_dir.parent_path() / "stderr.txt") {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      if (!std::string_view(*e).starts_with("OSTREL_VOICE_DATA_DIR=")) env_text.emplace_back(*e);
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
  void SetUp() override { REQUIRE_DESKTOP(); }

  void write_settings(const settings::Settings& s) { ASSERT_TRUE(settings::save(data, s)); }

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

}  // namespace

/*
 * Drives the test desktop from outside the program: short-lived Xlib connections check the
 * display, read window pixels and selection owners, and fake key presses through XTest, while
 * posix_spawn starts helper processes. Every spawn builds its argument array with argv_of, whose
 * pointers borrow the strings, so those strings must outlive the call. SoundServer owns a
 * temporary folder, the environment that points sound clients at it, and the pids it started in
 * order; start launches them and then add_microphone, and kill ends them newest first. TextField
 * speaks a line protocol to a child client over two pipes, with read_line buffering partial reads.
 */
#include "support/desktop.h"

#include <glib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#undef Status  // Xlib's macro would rename the program's own Status
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "files.h"
#include "support/eventually.h"

// Children are given this process's environment as it stands at spawn time.
extern char** environ;

#ifndef OSTREL_TEXT_FIELD_CLIENT
// With the empty default, posix_spawn of an empty path fails, so TextField leaves pid_ at -1 and
// ready() false.
#define OSTREL_TEXT_FIELD_CLIENT ""
#endif

namespace testing_support {

bool desktop_available() {
  // Both variables must be set and a display must actually open; the probe connection is closed at
  // once.
  if (std::getenv("OSTREL_TEST_DESKTOP") == nullptr || std::getenv("DISPLAY") == nullptr) return false;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XCloseDisplay(display);
  return true;
}

bool pump_main_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The loop runs as the program's does, waiting for its sources; this one wakes it now and then to look
  // at `done`, which no source announces.
  const guint tick = g_timeout_add(2, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  // Stays true unless the deadline passes while `done` is still false; `done` is checked once more
  // before each wait.
  bool met = true;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      met = false;
      break;
    }
    // Blocks until some source dispatches, at the latest the 2 ms tick, so the deadline is
    // overshot by about one wait at most.
    g_main_context_iteration(nullptr, TRUE);
  }
  // Without removal the tick would keep firing in the default context after this returns.
  g_source_remove(tick);
  return met;
}

// The display opens when the struct is built; if that fails, display stays null and every send
// does nothing, without a test failure.
struct XKeys::Connection {
  Display* display = XOpenDisplay(nullptr);
  ~Connection() {
    if (display != nullptr) XCloseDisplay(display);
  }
  void send(const std::string& name, bool down) {
    if (display == nullptr) return;
    // An unknown name gives NoSymbol, which maps to key code 0 and takes the failure branch below.
    const KeySym keysym = XStringToKeysym(name.c_str());
    const KeyCode code = XKeysymToKeycode(display, keysym);
    if (code == 0) {
      ADD_FAILURE() << "no key for " << name;
      return;
    }
    send_code(code, down);
  }
  void send_code(unsigned code, bool down) {
    if (display == nullptr) return;
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    // XSync flushes the request and waits until the server has handled it, which gives the
    // header's promise that each call waits.
    XSync(display, False);
  }
};

std::vector<uint32_t> window_pixels(unsigned long window) {
  std::vector<uint32_t> out;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return out;
  // A bad window id would otherwise end the test through Xlib's error handler.
  auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  XWindowAttributes attributes{};
  // XGetWindowAttributes returns zero on failure; an unmapped or unviewable window is skipped,
  // leaving `out` empty.
  if (XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable) {
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image != nullptr) {
      // Only a 32-bit-deep window keeps its top byte; at depth 24 a pixel read as 0xff336699
      // becomes 0x336699.
      const unsigned long mask = attributes.depth == 32 ? 0xffffffffUL : 0xffffffUL;
      out.reserve(static_cast<size_t>(attributes.width) * attributes.height);
      for (int row = 0; row < attributes.height; ++row) {
        for (int column = 0; column < attributes.width; ++column) {
          out.push_back(static_cast<uint32_t>(XGetPixel(image, column, row) & mask));
        }
      }
      XDestroyImage(image);
    }
  }
  // The sync makes any errors of these requests arrive while the silent handler is still
  // installed, before the previous one returns.
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return out;
}

XKeys::XKeys() : connection_(std::make_unique<Connection>()) {}
XKeys::~XKeys() = default;
void XKeys::down(const std::string& keysym) { connection_->send(keysym, true); }
void XKeys::up(const std::string& keysym) { connection_->send(keysym, false); }
// Each half is synced on its own, so the server sees the press before the release.
void XKeys::tap(const std::string& keysym) {
  down(keysym);
  up(keysym);
}
void XKeys::down_code(unsigned keycode) { connection_->send_code(keycode, true); }
void XKeys::up_code(unsigned keycode) { connection_->send_code(keycode, false); }
void XKeys::tap_code(unsigned keycode) {
  connection_->send_code(keycode, true);
  connection_->send_code(keycode, false);
}

namespace {

// The pointers borrow the strings of `argv`, which must stay alive and unchanged while the result
// is used; the trailing null ends the list as exec requires.
std::vector<char*> argv_of(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

Result<std::string> run(const std::vector<std::string>& argv, bool show_stderr) {
  int out[2];
  // Close-on-exec keeps both pipe ends out of the child; the dup2 onto standard output gives it a
  // descriptor 1 without that flag.
  if (pipe2(out, O_CLOEXEC) != 0) return fail("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // Without show_stderr the child's standard error goes to /dev/null; otherwise it shares this
  // process's.
  if (!show_stderr) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  auto args = argv_of(argv);
  const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end first; while it held one, read would never see end of file.
  close(out[1]);
  if (error != 0) {
    close(out[0]);
    return fail("cannot start " + argv[0]);
  }
  std::string text;
  char buffer[4096];
  // Reads until end of file or an error, draining all output before waitpid so a child filling the
  // pipe cannot stall.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // The status is waitpid's raw value, so an exit code of 1 reads as 256; death by a signal also
  // fails.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail(argv[0] + " failed with status " + std::to_string(status));
  return text;
}

bool selection_owned(const std::string& name) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  // XInternAtom with False creates the atom if absent; None from XGetSelectionOwner means nobody
  // owns it.
  const bool owned = XGetSelectionOwner(display, XInternAtom(display, name.c_str(), False)) != None;
  XCloseDisplay(display);
  return owned;
}

Program::Program(const std::vector<std::string>& argv) {
  auto args = argv_of(argv);
  // No file actions: the child shares this process's standard streams. A failed spawn leaves pid_
  // at -1, so started() is false and the destructor does nothing.
  if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
}

Program::~Program() {
  if (pid_ <= 0) return;
  // waitpid blocks until the terminated child exits and reaps it.
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

Result<std::unique_ptr<Program>> start_clipboard_manager() {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  if (config_home == nullptr) return fail("XDG_CONFIG_HOME is not set");
  const auto settings = std::filesystem::path(config_home) / "glib-2.0" / "settings";
  // The keyfile sets active=false under each listed plugin's group; the clipboard plugin is not in
  // the list.
  std::filesystem::create_directories(settings);
  std::string keyfile;
  for (const char* plugin : {"a11y-keyboard", "a11y-settings", "background", "housekeeping", "keybindings", "keyboard",
                             "media-keys", "mouse", "mpris", "rfkill", "smartcard", "sound", "typing-break", "xrandr",
                             "xrdb", "xsettings"}) {
    keyfile += "[org/mate/settings-daemon/plugins/" + std::string(plugin) + "]\nactive=false\n\n";
  }
  if (auto written = files::replace_contents(settings / "keyfile", keyfile); !written) return fail(written.error());
  std::unique_ptr<Program> manager;
  {
    // The block ends the ScopedEnv right after the spawn, so only the daemon is started under it.
    ScopedEnv backend("GSETTINGS_BACKEND", "keyfile");
    manager = std::make_unique<Program>(std::vector<std::string>{"mate-settings-daemon"});
  }
  if (!manager->started()) return fail("mate-settings-daemon did not start");
  // Polled for up to 10 seconds; a started daemon that never owns the selection is a failure too.
  if (!eventually([] { return selection_owned("CLIPBOARD_MANAGER"); }, std::chrono::seconds(10))) {
    return fail("mate-settings-daemon never took the CLIPBOARD_MANAGER selection");
  }
  return manager;
}

Status play_into_microphone(const std::filesystem::path& wav, const std::string& sink) {
  // A short latency: the null sink's default of two seconds starves the capture.
  auto played = run({"paplay", "--latency-msec=20", "-d", sink, wav.string()});
  // paplay reaches whichever server this process's environment names, so inside a live SoundServer
  // it plays there.
  if (!played) return fail(played.error());
  return {};
}

namespace {

// The source of each recording by a client, from `pactl list short
// source-outputs` (index, source, client, ...): a stream of the server's own
// has no client ("-").
std::vector<std::string> client_recordings(const std::string& listed) {
  std::vector<std::string> sources;
  std::istringstream lines(listed);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string index, source, client;
    // Lines with fewer than three fields are skipped; "42 7 13 ..." adds source "7", while "42 7 -
    // ..." adds nothing.
    if (fields >> index >> source >> client && client != "-") sources.push_back(source);
  }
  return sources;
}

// One budget for each whole start sequence and for the default-source wait in add_microphone.
constexpr auto kServerStart = std::chrono::seconds(20);

}  // namespace

bool microphone_in_use() {
  auto streams = run({"pactl", "list", "short", "source-outputs"});
  // A failed pactl also counts as not in use.
  return streams && !client_recordings(*streams).empty();
}

bool on_pipewire() {
  const char* kind = std::getenv("OSTREL_SOUND_SERVER");
  return kind != nullptr && std::string_view(kind) == "pipewire";
}

SoundServer::SoundServer(const std::string& sink) : sink_(sink), pipewire_(on_pipewire()) {
  char folder[] = "/tmp/ostrel-sound.XXXXXX";
  // mkdtemp replaces the XXXXXX in place; on failure folder_ stays empty, so start refuses and
  // ready_ stays false.
  if (mkdtemp(folder) == nullptr) return;
  folder_ = folder;
  // An explicit server keeps the client library from looking for (or
  // starting) another. PipeWire's PulseAudio interface makes its socket in
  // the runtime folder it is given, in "pulse".
  const auto pulse_folder = pipewire_ ? folder_ / "pulse" : folder_;
  std::filesystem::create_directories(pulse_folder);
  // env_ holds these for the server's life; the destructor clears them only after the processes
  // are gone.
  env_.push_back(std::make_unique<ScopedEnv>("PULSE_RUNTIME_PATH", pulse_folder.string()));
  env_.push_back(std::make_unique<ScopedEnv>("PULSE_SERVER", "unix:" + (pulse_folder / "native").string()));
  // start spawns its children with an explicit environment built from environ plus the folder's
  // paths.
  ready_ = start();
}

SoundServer::~SoundServer() {
  kill();
  env_.clear();
  std::error_code ignored;
  // The error_code overload keeps remove_all from throwing in a destructor.
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

std::vector<std::string> SoundServer::env() const {
  const auto pulse_folder = pipewire_ ? folder_ / "pulse" : folder_;
  // Repeats the paths the constructor set, for a program spawned outside this process's
  // environment.
  return {"PULSE_RUNTIME_PATH=" + pulse_folder.string(), "PULSE_SERVER=unix:" + (pulse_folder / "native").string()};
}

Result<std::string> SoundServer::pactl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"pactl"};
  // The arguments follow "pactl" unchanged; run inherits PULSE_SERVER, which points at this
  // server.
  argv.insert(argv.end(), args.begin(), args.end());
  // Its complaints while the server starts are no test's.
  return run(argv, false);
}

Status SoundServer::play(const std::string& sink, const std::filesystem::path& wav) const {
  // A short latency: the null sink's default of two seconds starves the
  // capture. Not the shortest, though: on a loaded machine a player held to
  // 20 ms runs dry now and then, and the gaps it leaves are no capture's.
  auto played = run({"paplay", "--latency-msec=100", "-d", sink, wav.string()});
  if (!played) return fail(played.error());
  return {};
}

Status SoundServer::remove_microphone() const {
  auto unloaded = pactl({"unload-module", "module-remap-source"});
  if (!unloaded) return fail(unloaded.error());
  return {};
}

void SoundServer::freeze(bool frozen) {
  // Signals every recorded pid; return values are not checked.
  for (pid_t pid : pids_) ::kill(pid, frozen ? SIGSTOP : SIGCONT);
}

std::string SoundServer::recorded_source() const {
  auto streams = pactl({"list", "short", "source-outputs"});
  // A failed pactl reads as empty output, giving no recordings and so "".
  const auto recordings = client_recordings(streams.value_or(""));
  if (recordings.empty()) return "";
  std::istringstream sources(pactl({"list", "short", "sources"}).value_or(""));
  for (std::string line; std::getline(sources, line);) {
    std::istringstream fields(line);
    std::string index, name;
    if (fields >> index >> name && index == recordings.front()) return name;
  }
  // A source index missing from the sources list comes back marked, as "?7" for index 7.
  return "?" + recordings.front();
}

void SoundServer::kill() {
  // The last started first: PipeWire's interface and session manager before the server they use.
  for (auto pid = pids_.rbegin(); pid != pids_.rend(); ++pid) {
    // A frozen server would take the signal only once it goes on.
    ::kill(*pid, SIGCONT);
    ::kill(*pid, SIGTERM);
    // Each process is reaped before the next, so none stays a zombie.
    waitpid(*pid, nullptr, 0);
  }
  // An empty pids_ is what lets start run again.
  pids_.clear();
}

bool SoundServer::spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> env_text = env;
  std::vector<char*> envp;
  // The copy gives writable char* pointers that live until the spawn is done.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  auto argv = argv_of(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both output streams go to /dev/null; only a successful spawn adds its pid to pids_.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return false;
  pids_.push_back(pid);
  return true;
}

// The test microphone over the sink's monitor, made the default.
bool SoundServer::add_microphone() {
  // The remap source reads the sink's monitor, so it hears whatever is played into the sink.
  if (!pactl({"load-module", "module-remap-source", "master=" + sink_ + ".monitor", "source_name=mic",
              "source_properties=device.description=Test-Microphone"})) {
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + kServerStart;
  // pactl prints the name with a trailing newline; the default is set again every 50 ms until it
  // sticks or the budget runs out.
  while (pactl({"get-default-source"}).value_or("") != "mic\n") {
    if (std::chrono::steady_clock::now() > deadline) return false;
    (void)pactl({"set-default-source", "mic"});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

bool SoundServer::start() {
  // Refuses without a folder or while processes from an earlier start still run.
  if (folder_.empty() || !pids_.empty()) return false;
  const auto deadline = std::chrono::steady_clock::now() + kServerStart;
  // Every wait shares the one deadline, so all steps together get kServerStart.
  const auto wait_for = [&](const std::function<bool()>& done) {
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  };
  std::vector<std::string> env_text;
  // The PulseAudio branch loads its null sink and socket on the command line.
  if (!pipewire_) {
    // Off the session bus, whose sound-server name the desktop's server holds.
    for (char** e = environ; *e != nullptr; ++e) {
      if (!std::string_view(*e).starts_with("DBUS_SESSION_BUS_ADDRESS=")) env_text.emplace_back(*e);
    }
    // Its state files stay inside the temporary folder, removed with it.
    env_text.push_back("PULSE_STATE_PATH=" + (folder_ / "state").string());
    // -n skips the default startup script, so only the two modules named here load.
    if (!spawn({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--log-level=error",
                "--load=module-native-protocol-unix", "--load=module-null-sink sink_name=" + sink_},
               env_text) ||
        !wait_for([&] { return pactl({"info"}).has_value(); })) {
      return false;
    }
    return add_microphone();
  }
  // Its sockets in this server's folder, its state (the default devices it
  // chose) as well; the session manager needs the session bus.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (!entry.starts_with("XDG_RUNTIME_DIR=") && !entry.starts_with("PIPEWIRE_RUNTIME_DIR=") &&
        !entry.starts_with("XDG_STATE_HOME=")) {
      env_text.emplace_back(entry);
    }
  }
  env_text.push_back("XDG_RUNTIME_DIR=" + folder_.string());
  env_text.push_back("PIPEWIRE_RUNTIME_DIR=" + folder_.string());
  env_text.push_back("XDG_STATE_HOME=" + (folder_ / "state").string());
  // Order matters: the pipewire-0 socket must exist before wireplumber and pipewire-pulse start;
  // processes started before a failure stay in pids_ until kill.
  if (!spawn({"pipewire"}, env_text) ||
      !wait_for([&] { return std::filesystem::exists(folder_ / "pipewire-0"); }) ||
      !spawn({"wireplumber"}, env_text) || !spawn({"pipewire-pulse"}, env_text) ||
      !wait_for([&] { return pactl({"info"}).has_value(); })) {
    return false;
  }
  // The default source is the session manager's choice: once it is the
  // microphone, wireplumber is at work.
  if (!pactl({"load-module", "module-null-sink", "sink_name=" + sink_})) return false;
  return add_microphone();
}

TextField::TextField() {
  int in[2], out[2];
  // `in` feeds the child's standard input and `out` carries its standard output back; both are
  // close-on-exec.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<std::string> argv{OSTREL_TEXT_FIELD_CLIENT};
  auto args = argv_of(argv);
  // posix_spawn does no PATH search, so the client must be given as a path.
  const int error = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends are closed here so the child sees end of input when to_ closes, and a dead
  // child gives end of file on from_.
  close(in[0]);
  close(out[1]);
  to_ = in[1];
  from_ = out[0];
  if (error != 0) {
    pid_ = -1;
    return;
  }
  // The first line must be exactly "ready" within 10 seconds.
  ready_ = read_line(std::chrono::seconds(10)) == "ready";
}

TextField::~TextField() {
  if (to_ >= 0) close(to_);  // the client ends at the end of its input
  if (pid_ > 0) {
    // Up to 100 checks 20 ms apart, about two seconds, for the client to exit by itself before
    // SIGKILL.
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (from_ >= 0) close(from_);
}

std::string TextField::read_line(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // A complete buffered line is returned first; with "a\nready\n" buffered this gives "a" and
    // keeps "ready\n".
    if (auto end = buffered_.find('\n'); end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Time-out, a poll error, end of file and a read error all give an empty string, the same as
    // an empty line.
    if (left.count() <= 0) return {};
    pollfd fd{from_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) return {};
    char buffer[1024];
    const ssize_t n = read(from_, buffer, sizeof buffer);
    if (n <= 0) return {};
    buffered_.append(buffer, static_cast<size_t>(n));
  }
}

std::string TextField::command(const std::string& line, std::chrono::milliseconds limit) {
  const std::string sent = line + "\n";
  // A partial write counts as failure and sends no read.
  if (write(to_, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) return {};
  return read_line(limit);
}

std::string TextField::wait_for_text(const std::string& want, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string now = text();
  // Polls every 50 ms; on time-out the last content is still returned, so the caller compares it
  // with `want`.
  while (now != want && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    now = text();
  }
  return now;
}

}  // namespace testing_support

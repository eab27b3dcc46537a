#pragma once
// The desktop that scripts/test-env starts (Xvfb, openbox, the accessibility
// bus, PulseAudio with the null sink "vsink"): keys pressed through XTest,
// sound played into the null sink, and the test's text-field client.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "result.h"
#include "support/temp_dir.h"

namespace testing_support {

// Whether the test desktop is there. Inside scripts/test-env it must be.
bool desktop_available();

#define REQUIRE_DESKTOP()                                                                      \
  do {                                                                                         \
    if (!::testing_support::desktop_available()) {                                             \
      if (std::getenv("OSTREL_TEST_ENV_INNER") != nullptr) FAIL() << "the test desktop is missing"; \
      GTEST_SKIP() << "needs the desktop of scripts/test-env";                                 \
    }                                                                                          \
  } while (false)

// Physical key presses as the X server sees them (XTest), by key symbol name
// ("Alt_R", "Escape", "XF86Tools"). Each call waits until the server has them.
class XKeys {
 public:
  XKeys();
  ~XKeys();
  XKeys(const XKeys&) = delete;
  XKeys& operator=(const XKeys&) = delete;
  void down(const std::string& keysym);
  void up(const std::string& keysym);
  void tap(const std::string& keysym);
  // The key with this X key code, whatever the keyboard map gives it.
  void tap_code(unsigned keycode);
  void down_code(unsigned keycode);
  void up_code(unsigned keycode);

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

// A mapped window's own pixels, row by row: 0xRRGGBB, or 0xAARRGGBB for a
// window with an alpha channel. A capture of the root window leaves such a
// window out. Empty when the window is not there or not viewable.
std::vector<uint32_t> window_pixels(unsigned long window);

// Runs `argv` without a shell and waits; its standard output, or a failure
// naming the exit status. Its standard error is this process's, or nowhere.
Result<std::string> run(const std::vector<std::string>& argv, bool show_stderr = true);

// Runs the default GLib main context on the calling thread until `done` holds
// or `limit` passes; whether `done` held.
bool pump_main_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Whether some client owns the X selection `name` now.
bool selection_owned(const std::string& name);

// Another program on the test desktop (a terminal, a clipboard manager),
// started without a shell and ended with its process when this goes.
class Program {
 public:
  explicit Program(const std::vector<std::string>& argv);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A clipboard manager that speaks the CLIPBOARD_MANAGER protocol, as the
// desktops' settings daemons do: MATE's with its clipboard plugin alone (the
// others would change the keyboard and the display settings that other suites
// rely on), running once it holds that selection. Fails saying why.
Result<std::unique_ptr<Program>> start_clipboard_manager();

// Plays a WAV file into a null sink (the one the test microphone hears), at
// real time, and waits for the end.
Status play_into_microphone(const std::filesystem::path& wav, const std::string& sink = "vsink");

// True while a client of the sound server records (has a stream on a source;
// the server's own, such as the test microphone's on the sink's monitor, do
// not count): a capture that has opened hears what is played from then on.
bool microphone_in_use();

// Which sound server the tests run on: PulseAudio, or PipeWire when
// OSTREL_SOUND_SERVER is "pipewire" (as scripts/test-env starts the desktop's).
bool on_pipewire();

// A sound server of the test's own, of the kind on_pipewire() says (PipeWire:
// pipewire, wireplumber and pipewire-pulse, as Debian 12's desktops run it),
// for tests that add and remove sources without disturbing the desktop's. It
// has the null sink `sink` and the microphone "Test-Microphone" (source
// `mic`, the default), a source of its own that hears what is played into
// the sink. While it lives, this process's clients (and the pactl and paplay
// it runs) reach it instead of the desktop's; env() gives the same to a
// program started by the test.
class SoundServer {
 public:
  explicit SoundServer(const std::string& sink = "vsink");
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  bool ready() const { return ready_; }
  std::vector<std::string> env() const;
  // pactl with these arguments, against this server.
  Result<std::string> pactl(const std::vector<std::string>& args) const;
  // Plays a WAV file into `sink`, at real time, and waits for the end.
  Status play(const std::string& sink, const std::filesystem::path& wav) const;
  // Unloads the test microphone; the sink and its monitor stay.
  Status remove_microphone() const;
  // The name of the source that the one client recording records from;
  // empty while none records.
  std::string recorded_source() const;
  // Stops the server's processes where they are (SIGSTOP), as a stalled server, or lets them go on.
  void freeze(bool frozen);
  // Starts the server again after `kill`, as a desktop's session does.
  void kill();
  bool start();

 private:
  bool spawn(const std::vector<std::string>& args, const std::vector<std::string>& env);
  bool add_microphone();

  std::filesystem::path folder_;
  std::string sink_;
  bool pipewire_ = false;
  std::vector<pid_t> pids_;  // in the order started
  bool ready_ = false;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// The text-field client (tests/clients/text_field.cpp), started focused.
class TextField {
 public:
  TextField();
  ~TextField();
  TextField(const TextField&) = delete;
  TextField& operator=(const TextField&) = delete;

  bool ready() const { return ready_; }
  // Sends one command and gives its one line of answer (empty on time-out).
  std::string command(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(5));
  std::string text() {
    const std::string line = command("text");
    return line.size() >= 5 ? line.substr(5) : std::string();
  }
  // Polls the field until it holds `want` or `limit` passes; gives the last content.
  std::string wait_for_text(const std::string& want, std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  std::string read_line(std::chrono::milliseconds limit);
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffered_;
  bool ready_ = false;
};

}  // namespace testing_support

#pragma once
// The built program under the test desktop, for the whole-program suites:
// started with a data folder of its own, its windows found through the X
// server, its recording streams seen through the sound server.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/desktop.h"

extern char** environ;

namespace e2e {

using namespace std::chrono_literals;

inline const std::filesystem::path kArtifacts = OSTREL_E2E_ARTIFACTS;

inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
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
inline bool has_thread(pid_t pid, const std::string& name) {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    if (testing_support::read_file(task.path() / "comm") == name + "\n") return true;
  }
  return false;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// The program's windows on the screen (X window ids) and their geometry: its
// own, named after it, or (`named` false) every one, its menus and status-bar
// icon too. A hidden HUD stays mapped, off the screen.
inline std::vector<std::pair<std::string, Geometry>> visible_windows(pid_t pid, bool named = true) {
  std::vector<std::pair<std::string, Geometry>> out;
  std::vector<std::string> search = {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)};
  if (named) search.insert(search.end(), {"--name", "Ostrel Voice"});
  auto ids = testing_support::run(search);
  if (!ids) return out;
  std::istringstream lines(*ids);
  for (std::string id; std::getline(lines, id);) {
    auto info = testing_support::run({"xwininfo", "-id", id});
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

inline std::optional<std::pair<std::string, Geometry>> window_of_size(pid_t pid, int width, int height) {
  for (auto& w : visible_windows(pid)) {
    if (w.second.width == width && w.second.height == height) return w;
  }
  return std::nullopt;
}

// Whether window `id` shows something with shapes and text: a good part of
// it is not blank (black, or see-through for a window with an alpha channel)
// and it holds more than a few colours, which a blank window does not.
inline bool painted(const std::string& id) {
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
inline void screenshot(const std::string& name, const std::string& window = "root") {
  std::filesystem::create_directories(kArtifacts);
  (void)testing_support::run({"import", "-window", window, (kArtifacts / name).string()});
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
  size_t opened() const { return count("'new' on source-output"); }
  // Whether pactl has told of everything the sound server did until now: it tells from the
  // moment it has subscribed, and in order, so once it tells of a client of our own made after
  // that, it has told of all before.
  bool caught_up() const {
    const size_t before = count("'new' on client");
    return eventually([&] {
      (void)testing_support::run({"pactl", "list", "short", "sources"});
      return count("'new' on client") > before;
    });
  }

 private:
  size_t count(std::string_view what) const {
    std::istringstream lines(testing_support::read_file(log_));
    size_t n = 0;
    for (std::string line; std::getline(lines, line);) n += line.find(what) != std::string::npos;
    return n;
  }

  std::filesystem::path log_;
  pid_t pid_ = -1;
};

}  // namespace e2e

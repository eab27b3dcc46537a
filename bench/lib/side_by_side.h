#pragma once
// Running a benchmark's two sides as separate processes of the benchmark itself, so that each
// gets the OpenMP environment it is measured under (libgomp reads it once, when it is loaded),
// and a background load of busy processes for the loaded rounds.
#include <fmt/format.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "openmp_policy.h"

extern char** environ;

namespace bench {

// The variables through which a user sets OpenMP's waiting and placement.
inline const std::vector<std::string>& openmp_variables() {
  static const std::vector<std::string> names{"OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "OMP_PROC_BIND",
                                              "OMP_NUM_THREADS", "OMP_PLACES"};
  return names;
}

// This process's environment with every OpenMP variable removed: the libraries at their defaults.
inline std::vector<std::string> environment_at_defaults() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool omp = false;
    for (const auto& v : openmp_variables()) omp = omp || name == v;
    if (!omp) env.push_back(entry);
  }
  return env;
}

// The environment the program runs its engines in: this one, with the program's OpenMP policy
// applied as its executable applies it (a user's own setting wins).
inline std::vector<std::string> environment_of_the_program() {
  std::map<std::string, std::optional<std::string>> saved;
  for (const char* name : {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT"}) {
    const char* v = std::getenv(name);
    saved[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  openmp_policy::apply();
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const auto& [name, value] : saved) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  return env;
}

inline std::string describe_openmp(const std::vector<std::string>& env) {
  std::string out;
  for (const auto& entry : env) {
    for (const auto& v : openmp_variables()) {
      if (entry.rfind(v + "=", 0) == 0) out += (out.empty() ? "" : " ") + entry;
    }
  }
  return out.empty() ? "no OpenMP variables" : out;
}

// Runs this executable again with `args` in `env`; what it wrote to standard output, or none
// when it did not exit cleanly within `limit` (it is killed then).
inline std::optional<std::string> run_self(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                           std::chrono::seconds limit) {
  std::vector<std::string> argv{"/proc/self/exe"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> av, ev;
  for (auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  for (auto& e : env) ev.push_back(const_cast<char*>(e.c_str()));
  av.push_back(nullptr);
  ev.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execve(av[0], av.data(), ev.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  for (char buffer[4096];;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    out.append(buffer, static_cast<size_t>(got));
  }
  close(fds[0]);
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (timed_out || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// `pairs` pairs of runs of the two sides, alternating which goes first, so that neither always
// follows the other: `run(true)` runs the program's side, `run(false)` the other.
template <typename F>
void alternate(int pairs, F&& run) {
  for (int p = 0; p < pairs; ++p) {
    for (int k = 0; k < 2; ++k) run((p + k) % 2 == 0);
  }
}

// Says that `failed` of a side's processes ran out of their time, when any did.
inline void report_unfinished(const char* side, int failed, std::chrono::seconds limit) {
  if (failed > 0) {
    fmt::print("{}: {} of its processes did not finish in {} s (counted as no faster than that)\n", side, failed,
               limit.count());
  }
}

// The physical cores, as llama.cpp's tools count them for their default thread count (one per
// set of hardware-thread siblings).
inline int physical_cores() {
  std::set<std::string> cores;
  const unsigned n = std::thread::hardware_concurrency();
  for (unsigned cpu = 0; cpu < n; ++cpu) {
    std::ifstream f(fmt::format("/sys/devices/system/cpu/cpu{}/topology/thread_siblings", cpu));
    std::string siblings;
    if (f >> siblings) cores.insert(siblings);
  }
  return cores.empty() ? static_cast<int>(n == 0 ? 4 : n) : static_cast<int>(cores.size());
}

// The machine's load average over the last minute, as /proc/loadavg gives it.
inline std::string load_average() {
  std::ifstream f("/proc/loadavg");
  std::string one;
  return f >> one ? one : "unknown";
}

// The CPUs this process may run on.
inline int affinity_size() {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  sched_getaffinity(0, sizeof mine, &mine);
  return CPU_COUNT(&mine);
}

// One busy process pinned to each core while it lives (to each of the first `most` cores this
// process may run on): the background load of a busy desktop.
class BusyLoad {
 public:
  explicit BusyLoad(size_t most = CPU_SETSIZE) {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    sched_getaffinity(0, sizeof mine, &mine);
    for (int cpu = 0; cpu < CPU_SETSIZE && pids_.size() < most; ++cpu) {
      if (!CPU_ISSET(cpu, &mine)) continue;
      const pid_t pid = fork();
      if (pid == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
        for (;;) {
          spin_ = spin_ + 1;
        }
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyLoad() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  BusyLoad(const BusyLoad&) = delete;
  BusyLoad& operator=(const BusyLoad&) = delete;
  size_t size() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
  static inline volatile unsigned long spin_ = 0;
};

}  // namespace bench

namespace bench {

// Starts this benchmark over in the program's OpenMP environment unless it already runs in it:
// a benchmark of the engines as the program runs them, whose settings libgomp read before main.
inline void run_under_the_programs_policy(char** argv) {
  if (std::getenv("OSTREL_BENCH_UNDER_POLICY") != nullptr) return;
  auto env = environment_of_the_program();
  env.emplace_back("OSTREL_BENCH_UNDER_POLICY=1");
  std::vector<char*> ev;
  for (auto& e : env) ev.push_back(e.data());
  ev.push_back(nullptr);
  execve("/proc/self/exe", argv, ev.data());
}

}  // namespace bench
